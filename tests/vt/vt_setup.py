#!/usr/bin/env python3
"""Prepares the real Linux console the vt cases boot under qemu, in BUILD/vt:

- Debian's kernel (the package linux-image-amd64 depends on), fetched with
  apt-get download and unpacked with dpkg-deb -x, nothing installed; its
  vmlinuz and the modules the guest loads kept in BUILD/vt/kernel-PACKAGE,
  fetched again only when the package changes;
- the guest's own programs (vtstate, typein, holdmaster), built static;
- the expected chart of 40 and 75 (chart.ppm), from the build's chart_png;
- the initramfs: busybox, the build's barchart and EGAVGA.DRV with the
  libraries it loads as an install of its Debian package without the
  recommended ones has them (the libraries it links, and of those it loads
  itself only the ones of a package it depends on), the DRM and virtio
  modules (uncompressed, in the order their dependencies ask for) and
  tests/vt/guest/init.

  vt_setup.py --build BUILD
"""
import argparse
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# The modules each console configuration loads, named by what it needs; their
# dependencies are found in the modules themselves. virtio_pci carries both
# the virtio console and virtio-gpu.
MODULE_SETS = {
    "base": ["virtio_pci", "virtio_console"],
    "bochs": ["bochs"],
    "virtio": ["virtio_gpu"],
}
# Libraries the program loads with dlopen on the console (beside what ldd
# lists): libdrm for the DRM display, zlib. Each is in the guest only where
# the package depends on the Debian package that holds it.
LOADED_LIBRARIES = ["libdrm.so.2", "libz.so.1"]


def fail(message):
    print(f"vt_setup: {message}", file=sys.stderr)
    sys.exit(1)


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail(f"{' '.join(map(str, args))} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def kernel_package():
    """The kernel package linux-image-amd64 depends on; apt's lists brought
    up to date first where they do not know it (as root)."""
    for attempt in range(2):
        result = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True)
        found = re.findall(r"Depends: (linux-image-[0-9][^\s]*-amd64)\b", result.stdout)
        if found:
            return found[0]
        if attempt == 0 and os.geteuid() == 0:
            run(["apt-get", "update", "-qq"])
    fail("apt-cache depends linux-image-amd64 names no kernel package (apt-get update?):\n"
         + result.stdout + result.stderr)


def fetch_kernel(vt):
    """The kernel's folder in the cache: its vmlinuz and, in modules/, the
    modules of every set with a list of each set in load order. Fetched and
    unpacked where the cache is not of this package and these sets; only
    what the guest uses is kept (the whole tree is 400 MB)."""
    package = kernel_package()
    root = vt / f"kernel-{package}"
    stamp = f"{package} {sorted(MODULE_SETS.items())}\n"
    if (root / "done").exists() and (root / "done").read_text() == stamp:
        return root
    shutil.rmtree(root, ignore_errors=True)
    (root / "modules").mkdir(parents=True)
    # apt-get download runs as the _apt user: a folder it may write.
    with tempfile.TemporaryDirectory(prefix="barchart-kernel-") as tmp:
        os.chmod(tmp, 0o777)
        run(["apt-get", "download", "-q", package], cwd=tmp)
        debs = list(pathlib.Path(tmp).glob("*.deb"))
        if len(debs) != 1:
            fail(f"apt-get download {package} left {len(debs)} packages")
        tree = pathlib.Path(tmp) / "tree"
        tree.mkdir()
        run(["dpkg-deb", "-x", str(debs[0]), str(tree)])
        vmlinuz = list((tree / "boot").glob("vmlinuz-*"))
        if len(vmlinuz) != 1:
            fail(f"no single vmlinuz in {package}")
        shutil.copy(vmlinuz[0], root / "vmlinuz")
        for name, wanted in MODULE_SETS.items():
            order = module_order(tree, wanted)
            for ko in order:
                shutil.copy(ko, root / "modules" / ko.name)
            (root / "modules" / f"{name}.list").write_text("".join(ko.name + "\n" for ko in order))
    (root / "done").write_text(stamp)
    return root


def modinfo_depends(ko):
    """The depends= entry of a module's .modinfo section (an ELF64 file)."""
    data = ko.read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        fail(f"{ko} is not an uncompressed 64-bit module")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def section(i):
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        return name, offset, size

    _, str_offset, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        end = data.index(b"\0", str_offset + name)
        if data[str_offset + name:end] == b".modinfo":
            for entry in data[offset:offset + size].split(b"\0"):
                if entry.startswith(b"depends="):
                    return [d for d in entry[8:].decode().split(",") if d]
            return []
    fail(f"{ko} has no .modinfo section")


def module_order(tree, wanted):
    """Paths (relative to tree) of the wanted modules and their dependencies,
    each after what it depends on."""
    modules = {}
    for ko in (tree / "lib/modules").rglob("*.ko"):
        modules[ko.stem.replace("-", "_")] = ko
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in modules:
            fail(f"no module {name} in {tree} (compressed modules are not read)")
        for dep in modinfo_depends(modules[name]):
            visit(dep)
        order.append(modules[name])

    for name in wanted:
        visit(name)
    return order


def package_depends(build, vt):
    """The packages the build's Debian package depends on: what an install
    without the recommended ones brings."""
    out = vt / "deb"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    run(["cpack", "-G", "DEB", "-B", str(out)], cwd=build)
    debs = sorted(out.glob("*.deb"))
    if not debs:
        fail("cpack made no package")
    depends = run(["dpkg-deb", "-f", str(debs[0]), "Depends"])
    return {re.split(r"[\s(:|]", d.strip())[0] for d in depends.split(",") if d.strip()}


def owners(name):
    """The Debian packages that hold a library of that name."""
    result = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
    return {line.split(":")[0] for line in result.stdout.splitlines() if line.endswith("/" + name)}


def library_paths(program, depends):
    """The program's libraries (ldd), the ones it loads itself that a
    package it depends on holds, and the loader: real paths, each with the
    name it is found by."""
    out = run(["ldd", str(program)])
    paths = re.findall(r"(/\S+) \(0x", out)
    for name in LOADED_LIBRARIES:
        if not owners(name) & depends:
            print(f"vt_setup: {name} left out: the package depends on none of {sorted(owners(name))}")
            continue
        found = re.search(r"\s(/\S+/" + re.escape(name) + r")\s*$", run(["/sbin/ldconfig", "-p"]), re.M)
        if not found:
            fail(f"{name} is not installed (scripts/deps.sh test installs it)")
        paths.append(found.group(1))
        paths += re.findall(r"(/\S+) \(0x", run(["ldd", found.group(1)]))
    return sorted(set(paths))


def build_guest_programs(out):
    gcc = shutil.which("gcc")
    if gcc is None:
        fail("gcc is not installed")
    for name, extra in (("vtstate", []), ("typein", []), ("holdmaster", ["-I/usr/include/libdrm"])):
        run([gcc, "-static", "-O2", "-Wall", "-Werror", *extra, "-o", str(out / name), str(HERE / "guest" / f"{name}.c")])


def make_initramfs(build, vt, kernel, depends):
    root = vt / "initramfs"
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "tmp", "etc", "barchart", "modules"):
        (root / d).mkdir(parents=True)
    busybox = shutil.which("busybox") or "/bin/busybox"
    if run(["file", "-L", busybox]).find("statically linked") < 0:
        fail(f"{busybox} is not the static busybox (busybox-static)")
    shutil.copy(busybox, root / "bin/busybox")
    os.symlink("busybox", root / "bin/sh")
    shutil.copy(HERE / "guest/init", root / "init")
    os.chmod(root / "init", 0o755)
    build_guest_programs(root / "bin")
    (root / "etc/passwd").write_text("root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n")
    (root / "etc/group").write_text("root:x:0:\nvideo:x:44:\nnogroup:x:65534:\n")
    program = build / "barchart"
    for f in (program, build / "EGAVGA.DRV"):
        if not f.exists():
            fail(f"{f} is missing: build the program first")
        shutil.copy(f, root / "barchart" / f.name)
    for lib in library_paths(program, depends):
        dest = root / lib.lstrip("/")
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(lib, dest)  # follows the link: the file under its name
    shutil.copytree(kernel / "modules", root / "modules", dirs_exist_ok=True)
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    cpio = subprocess.run([busybox, "cpio", "-o", "-H", "newc"], cwd=root, input=files, capture_output=True)
    if cpio.returncode != 0:
        fail("cpio failed: " + cpio.stderr.decode())
    (vt / "initrd").write_bytes(cpio.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=pathlib.Path)
    build = parser.parse_args().build.resolve()
    vt = build / "vt"
    vt.mkdir(exist_ok=True)
    kernel = fetch_kernel(vt)
    shutil.copy(kernel / "vmlinuz", vt / "vmlinuz")
    make_initramfs(build, vt, kernel, package_depends(build, vt))
    run([str(build / "tests/chart_png"), str(vt / "chart.ppm"), "40", "75"], cwd=build)
    print(f"vt_setup: {kernel.name}, initrd of {(vt / 'initrd').stat().st_size // 1024} KiB in {vt}")


if __name__ == "__main__":
    main()
