#!/usr/bin/env bash
# Installs the Debian packages that building (`deps.sh run`) or building and
# testing (`deps.sh test`) needs, where they are missing. Needs root or sudo.
set -euo pipefail

run_packages=(g++ cmake make pkg-config zlib1g-dev libsdl2-dev libchafa-dev libchafa0)
test_packages=("${run_packages[@]}" libgtest-dev libbenchmark-dev libvterm-dev
  clang clang-tidy libclang-rt-14-dev valgrind xvfb xdotool x11-apps groff man-db lintian dpkg-dev file python3
  xterm mlterm xfonts-base fonts-dejavu-core binutils
  konsole kitty xfce4-terminal)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
