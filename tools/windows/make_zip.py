#!/usr/bin/env python3
"""Packs the Windows programs of both cross builds into one zip for users:
sorvanel-convert.exe and the desktop program sorvanel.exe for 64-bit and for
32-bit Windows (stripped), the neural analysis' model, the README and the
licences of everything linked into them.

Usage: make_zip.py [--builds ROOT] [--out FOLDER]

ROOT holds build-mingw-x86_64 and build-mingw-i686 (default: the top of the
repository); the zip goes to FOLDER (default ROOT/build-windows-zip). Refuses
a program that needs a DLL other than Windows' own, so that each runs
alone. The same inputs give the same bytes: the entries are sorted and dated
by the last commit (or SOURCE_DATE_EPOCH). Prints the zip's path.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
ARCHES = {"x86_64": "64-bit", "i686": "32-bit"}
# The DLLs that every Windows has; a static build imports only these.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ws2_32.dll", "ole32.dll", "gdi32.dll", "comdlg32.dll", "winmm.dll"}
# Each architecture's programs: where the build puts them, the name in the zip.
PROGRAMS = (("cli/sorvanel-convert.exe", "sorvanel-convert.exe"),
            ("winapp/sorvanel.exe", "sorvanel.exe"))
LICENCES_README = """\
The licences of what sorvanel-convert.exe and sorvanel.exe are made of

The programs link these statically (sorvanel.exe all but libsndfile and
libsoxr); each file here is the licence as the
Debian package it was built from gives it.

- libsndfile {sndfile} (LGPL 2.1): libsndfile-COPYING.txt. Built from
  Debian's source package of that version, without its external codecs.
  The LGPL asks that the program can be relinked with a changed libsndfile:
  Sorvanel's cross build (tools/windows/README.md in its sources) makes the
  objects to do it with.
- cairo {cairo} (LGPL 2.1 or MPL 1.1, at the user's choice), for the picture
  of an analysis: cairo-COPYING*.txt. Built from Debian's source package of
  that version, with its image, Win32 and SVG surfaces and Windows' fonts;
  relinking as for libsndfile. What it links:
  - pixman {pixman} (MIT): pixman-COPYING.txt;
  - libpng {libpng} (the libpng licence): libpng1.6-LICENSE.txt;
  - zlib {zlib} (the zlib licence): zlib-LICENSE.txt.
- nlohmann-json (MIT): nlohmann-json-copyright.txt.
- The GCC runtime (libgcc, libstdc++: GPL 3 with the GCC Runtime Library
  Exception): gcc-runtime-copyright.txt.
- The mingw-w64 runtime and winpthreads (ZPL 2.1, MIT and others):
  mingw-w64-copyright.txt.
"""


def dll_imports(objdump, exe):
    listing = subprocess.run([objdump, "-p", str(exe)], check=True, capture_output=True,
                             text=True).stdout
    return sorted(set(re.findall(r"DLL Name: (\S+)", listing)))


def version_of(build):
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache, re.M)
    if not found:
        sys.exit(f"no project version in {build}/CMakeCache.txt")
    return found.group(1)


def package_version(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}\n", package],
                          capture_output=True, text=True)
    return (done.stdout.splitlines() or ["unknown"])[0]


def deps_prefix(build):
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    found = re.search(r"^SORVANEL_MINGW_DEPS:\w+=(.+)$", cache, re.M)
    if not found:
        sys.exit(f"{build} is no cross build (no SORVANEL_MINGW_DEPS)")
    return Path(found.group(1))


def built_versions(licences):
    """The Debian versions that build_deps.sh built the picture's libraries
    from, by source package."""
    listing = licences / "versions.txt"
    if not listing.is_file():
        sys.exit(f"no {listing}: the cross build's libraries predate the picture")
    return dict(line.split(" ", 1) for line in listing.read_text().splitlines() if " " in line)


def entry_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        done = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                              capture_output=True, text=True)
        epoch = done.stdout.strip() or "315532800"  # zip's earliest date, 1980
    return time.gmtime(max(int(epoch), 315532800))[:6]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--builds", type=Path, default=ROOT)
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    out = args.out or args.builds / "build-windows-zip"

    builds = {arch: args.builds / f"build-mingw-{arch}" for arch in ARCHES}
    for arch, build in builds.items():
        for built, _ in PROGRAMS:
            if not (build / built).exists():
                sys.exit(f"no {build}/{built}: run tools/windows/cross_build.sh {arch} first")
    version = version_of(builds["x86_64"])
    top = f"sorvanel-convert-{version}-windows"
    deps = deps_prefix(builds["x86_64"]) / "share" / "licenses"
    built = built_versions(deps)
    files = {  # name in the zip -> (bytes, executable)
        "README.md": ((ROOT / "README.md").read_bytes(), False),
        "licences/README.txt": (LICENCES_README.format(
            sndfile=package_version("libsndfile1"), cairo=built["cairo"],
            pixman=built["pixman"], libpng=built["libpng1.6"],
            zlib=built["zlib"]).encode(), False),
        "licences/libsndfile-COPYING.txt": ((deps / "libsndfile" / "COPYING").read_bytes(), False),
        "licences/nlohmann-json-copyright.txt": (
            (deps / "nlohmann-json" / "copyright").read_bytes(), False),
        "licences/gcc-runtime-copyright.txt": (
            Path("/usr/share/doc/gcc-mingw-w64-base/copyright").read_bytes(), False),
        "licences/mingw-w64-copyright.txt": (
            Path("/usr/share/doc/mingw-w64-common/copyright").read_bytes(), False),
    }
    for library in ("libsoxr", "cairo", "pixman", "libpng1.6", "zlib"):
        folder = deps / library
        for licence in sorted(folder.glob("*")) if folder.is_dir() else []:
            files[f"licences/{library}-{licence.name}.txt"] = (licence.read_bytes(), False)
    # The neural analysis' models with their licences, beside both
    # converters' folders, where they look for them: ours, the default, and
    # basic-pitch's own (when the set-up step has fetched it).
    ours = ROOT / "models" / "sorvanel"
    for name in ("model.json", "group1-shard1of1.bin", "onset_reach.json", "LICENSE", "NOTICE",
                 "MODEL_CARD.md"):
        if (ours / name).is_file():
            files[f"model/{name}"] = ((ours / name).read_bytes(), False)
    basic_pitch = ROOT / "deps" / "basic-pitch" / "model"
    if (basic_pitch / "model.json").is_file():
        for name in ("model.json", "group1-shard1of1.bin", "LICENSE"):
            files[f"basic-pitch/{name}"] = ((basic_pitch / name).read_bytes(), False)
    with tempfile.TemporaryDirectory() as scratch:
        for arch, folder in ARCHES.items():
            for built, name in PROGRAMS:
                exe = builds[arch] / built
                stripped = Path(scratch) / f"{arch}-{name}"
                subprocess.run([f"{arch}-w64-mingw32-strip", "-o", str(stripped), str(exe)],
                               check=True)
                foreign = [d for d in dll_imports(f"{arch}-w64-mingw32-objdump", stripped)
                           if d.lower() not in SYSTEM_DLLS]
                if foreign:
                    sys.exit(f"{exe} needs DLLs that Windows does not have: "
                             f"{', '.join(foreign)}")
                files[f"{folder}/{name}"] = (stripped.read_bytes(), True)

    out.mkdir(parents=True, exist_ok=True)
    target = out / f"{top}.zip"
    when = entry_time()
    partial = target.with_suffix(".zip.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in sorted(files):
            data, executable = files[name]
            info = zipfile.ZipInfo(f"{top}/{name}", date_time=when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            z.writestr(info, data)
    partial.replace(target)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
