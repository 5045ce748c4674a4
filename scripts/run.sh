#!/usr/bin/env bash
# Installs what is missing, builds the program and opens the window. Given files or folders, it
# splits them with sonorive-cli instead; options of `sonorive-cli split` may come first:
#   scripts/run.sh talk.mp3 meeting.mp4
#   scripts/run.sh --preset meeting -o out recordings/
set -euo pipefail
here="$PWD"
cd "$(dirname "$0")/.."
root="$PWD"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
cd "$here"
if [ $# -gt 0 ]; then
    exec "$root/build/src/cli/sonorive-cli" split "$@"
fi
exec "$root/build/src/app/sonorive"
