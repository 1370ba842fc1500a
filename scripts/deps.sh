#!/usr/bin/env bash
# Installs the Debian packages that building (`deps.sh run`) or building and
# testing (`deps.sh test`) needs, where they are missing. Needs root or sudo.
# For testing it also installs the npm packages of tests/xtermjs (npm ci)
# where its node_modules is missing.
set -euo pipefail

run_packages=(g++ cmake make pkg-config zlib1g-dev libsdl2-dev libchafa-dev libchafa0
  libwayland-dev libdrm-dev libdrm2 libegl1 libgles2 libegl-mesa0 libgl1-mesa-dri)
test_packages=("${run_packages[@]}" libgtest-dev libbenchmark-dev libvterm-dev
  clang clang-tidy libclang-rt-14-dev valgrind xvfb xdotool x11-apps groff man-db lintian dpkg-dev file python3
  xterm mlterm xfonts-base fonts-dejavu-core binutils chromium sway grim wtype foot feh imv libxdamage-dev
  konsole kitty xfce4-terminal tmux qemu-system-x86 busybox-static locales)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm for the xterm.js test: Debian's, unless a node is there
# already (it may come with an npm of its own).
if [ "${1:-run}" = test ]; then
  if ! command -v node >/dev/null; then
    missing+=(nodejs npm)
  elif ! command -v npm >/dev/null; then
    missing+=(npm)
  fi
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests of a terminal without UTF-8 run under an ISO-8859-1 locale.
if [ "${1:-run}" = test ] && ! locale -a 2>/dev/null | grep -qix 'en_US.iso88591'; then
  echo "Generating the locale en_US.ISO-8859-1"
  $sudo localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
fi

# The xterm.js test's packages, as its package-lock.json pins them.
xtermjs="$(cd "$(dirname "$0")/.." && pwd)/tests/xtermjs"
if [ "${1:-run}" = test ] && [ ! -d "$xtermjs/node_modules" ]; then
  echo "Installing the npm packages of tests/xtermjs"
  (cd "$xtermjs" && npm ci --no-audit --no-fund)
fi
