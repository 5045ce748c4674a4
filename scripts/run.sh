#!/usr/bin/env bash
# Installs what is missing and builds the program. Given files or folders, it then splits them
# with sonorive-cli; options of `sonorive-cli split` may come first:
#   scripts/run.sh talk.mp3 meeting.mp4
#   scripts/run.sh --preset meeting -o out recordings/
set -euo pipefail
here="$PWD"
cd "$(dirname "$0")/.."
root="$PWD"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ $# -gt 0 ]; then
    cd "$here"
    exec "$root/build/src/cli/sonorive-cli" split "$@"
fi
