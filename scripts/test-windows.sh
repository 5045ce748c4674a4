#!/usr/bin/env bash
# Cross-builds the platform layer with mingw-w64 and runs its tests under wine, in a wine prefix
# of its own that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DSONORIVE_PLATFORM_ONLY=ON \
    -DSONORIVE_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j "$(nproc)"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

passed=0
failed=0
for t in $(find build-win/tests -name '*_test.exe' | sort); do
    echo "-- wine $t"
    if wine "$t"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $t"
    fi
done
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
