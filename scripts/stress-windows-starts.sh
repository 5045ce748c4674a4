#!/usr/bin/env bash
# Starts the Windows FFmpeg many times in a row from a window program under wine, with the
# processors kept busy, and prints how the starts ended. Under such load wine's process start
# fails now and then ("Internal error."); the process runner tries such starts again, so every
# start should end with exit code 0. Needs the cross build scripts/test.sh leaves (build-win-full).
#   scripts/stress-windows-starts.sh [count]   (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-2000}
deps=$(scripts/build-win-deps.sh | tail -n 1)
stress=build-win-full/tests/media/start_stress.exe
[ -f "$stress" ] || {
    echo "stress-windows-starts: $stress is missing (cmake --build build-win-full --target start_stress)" >&2
    exit 1
}
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
load=()
cleanup() {
    kill "${load[@]}" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    load+=($!)
done
start=$(date +%s)
status=0
wine "$stress" "$(winepath -w "$deps/ffmpeg/bin/ffmpeg.exe")" "$count" | tr -d '\r' || status=$?
echo "$count starts in $(($(date +%s) - start)) s"
exit "$status"
