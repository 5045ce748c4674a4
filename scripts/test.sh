#!/usr/bin/env bash
# Builds everything and runs every test: a release build with warnings as errors (and a Slurm job
# array over its sonorive-cli on a throw-away one-node cluster), a small build
# configured without speaker grouping, the same tests under AddressSanitizer +
# UndefinedBehaviorSanitizer (every fuzz target's seeds replayed once among them), and
# the whole program cross-built for
# Windows, its tests (with the media the release tests made) and the packaged sonorive-cli.exe and
# sonorive.exe run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
# The media the release tests generate, for the Windows tests, which cannot make their own.
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT

echo "== release build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONORIVE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
SONORIVE_TEST_MEDIA=$media scripts/run-ctest.sh build

echo "== a Slurm job array on a throw-away one-node cluster =="
# The daemons run as root.
if [ "$(id -u)" -eq 0 ]; then
    scripts/try-slurm.sh build/src/cli/sonorive-cli
else
    sudo scripts/try-slurm.sh build/src/cli/sonorive-cli
fi

echo "== build without speaker grouping =="
scripts/test-without-speaker.sh build-nospk

echo "== sanitizer build =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSONORIVE_WERROR=ON -DSONORIVE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    scripts/run-ctest.sh build-asan

echo "== windows build under wine =="
scripts/test-windows.sh build/src/cli/sonorive-cli "$media"
