#!/usr/bin/env bash
# Runs the CTest suite of one build folder inside the private test session.
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."
root=$(pwd)
cd "$build"
"$root/scripts/test-session.sh" ctest --output-on-failure -j "$(nproc)"
