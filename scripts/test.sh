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
deps_log=$(mktemp)
deps_pid=""
trap '[ -z "$deps_pid" ] || kill "$deps_pid" 2>/dev/null; rm -rf "$media" "$deps_log"' EXIT
started=$SECONDS
leg() { echo "== $* == (at $((SECONDS - started)) s)"; }

# The Windows pieces cross-built from source (a cache outside the repository keeps them) are
# independent of the Linux legs: built beside them at a low priority, they take the processors
# those leave idle while their tests wait.
scripts/build-win-deps.sh >"$deps_log" 2>&1 &
deps_pid=$!

leg "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSONORIVE_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
SONORIVE_TEST_MEDIA=$media scripts/run-ctest.sh build

leg "a Slurm job array on a throw-away one-node cluster"
# The daemons run as root.
if [ "$(id -u)" -eq 0 ]; then
    scripts/try-slurm.sh build/src/cli/sonorive-cli
else
    sudo scripts/try-slurm.sh build/src/cli/sonorive-cli
fi

leg "build without speaker grouping"
scripts/test-without-speaker.sh build-nospk

leg "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSONORIVE_WERROR=ON -DSONORIVE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    scripts/run-ctest.sh build-asan

leg "windows build under wine"
deps_status=0
wait "$deps_pid" || deps_status=$?
deps_pid=""
if [ "$deps_status" -ne 0 ]; then
    tail -n 40 "$deps_log" >&2
    exit 1
fi
scripts/test-windows.sh build/src/cli/sonorive-cli "$media"
leg "done"
