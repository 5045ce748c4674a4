#!/usr/bin/env bash
# Builds the portable Windows folder in one step: installs what is missing, cross-builds Tcl/Tk and
# the test FFmpeg when they are not cached yet, cross-builds sonorive.exe and sonorive-cli.exe and
# lays out the folder.
#   scripts/build-windows.sh [output folder]   (default: dist/sonorive-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist/sonorive-windows}
scripts/setup.sh
deps=$(scripts/configure-win-full.sh build-win-full | tail -n 1)
cmake --build build-win-full -j "$(nproc)" --target sonorive sonorive-cli
scripts/package-win.sh build-win-full "$out" "$deps"
