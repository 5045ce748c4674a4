#!/usr/bin/env bash
# Runs the CTest suite of one build folder.
set -euo pipefail
build=$1
cd "$build"
ctest --output-on-failure -j "$(nproc)"
