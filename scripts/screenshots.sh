#!/usr/bin/env bash
# Shows the window as a person sees it: builds the program and takes five screenshots on a
# virtual display (start-up, during a run of two generated files, the recognition settings
# dialog open, the output options dialog open, the box of a run whose files failed for long
# reasons) into the given folder
# (default: screenshots/).
#   scripts/screenshots.sh [OUTPUT_FOLDER] [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshots}")
build=${2:-build}
scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target screenshot_tour -j "$(nproc)"
scripts/test-session.sh "$build/tests/app/screenshot_tour" "$out"
