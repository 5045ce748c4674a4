#!/usr/bin/env bash
# Lays out the portable Windows folder from a cross build and the cross-built Tcl/Tk and FFmpeg:
#   bin/sonorive.exe bin/sonorive-cli.exe bin/tcl86.dll bin/tk86.dll bin/zlib1.dll bin/ffbin/
#   lib/tcl8 lib/tcl8.6 lib/tk8.6   (Tcl_Init looks for its scripts in <exe dir>/../lib/tcl8.6)
#   scripts/package-win.sh <build folder> <output folder> [deps folder]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?build folder}
out=${2:?output folder}
deps=${3:-$(scripts/build-win-deps.sh | tail -n 1)}

rm -rf "$out"
mkdir -p "$out/bin/ffbin" "$out/lib"
for exe in src/app/sonorive.exe src/cli/sonorive-cli.exe; do
    [ -f "$build/$exe" ] || {
        echo "package-win: $build/$exe is missing" >&2
        exit 1
    }
    x86_64-w64-mingw32-strip -o "$out/bin/$(basename "$exe")" "$build/$exe"
done
cp "$deps"/tcltk/bin/{tcl86.dll,tk86.dll,zlib1.dll} "$out/bin/"
# tcl8/ holds the modules Tk loads (msgcat among them); tk8.6/msgs the Chinese texts of Tk's
# dialogs and box buttons, which the window selects whatever the system language.
for needed in tcl8/8.5 tk8.6/msgs/zh_cn.msg; do
    [ -e "$deps/tcltk/lib/$needed" ] || {
        echo "package-win: $deps/tcltk/lib/$needed is missing" >&2
        exit 1
    }
done
cp -r "$deps/tcltk/lib/tcl8" "$deps/tcltk/lib/tcl8.6" "$deps/tcltk/lib/tk8.6" "$out/lib/"
cp "$deps"/ffmpeg/bin/{ffmpeg.exe,ffprobe.exe} "$out/bin/ffbin/"
echo "$out"
