#!/usr/bin/env bash
# The build configured without the speaker-grouping components (SONORIVE_SPEAKER=OFF): it must
# build, run and answer the speaker option with the hint that grouping is absent. Builds only what
# that takes: sonorive-cli and the one test of the option.
#   scripts/test-without-speaker.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

build=${1:-build-nospk}
# Unoptimised (no build type): it checks that the build without grouping holds together and
# answers the option, and optimising would double its compile.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE= -DSONORIVE_WERROR=ON \
    -DSONORIVE_SPEAKER=OFF -DSONORIVE_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target sonorive-cli speaker_option_test

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

test_status=0
"$build/tests/batch/speaker_option_test" >"$work/test.log" 2>&1 || test_status=$?
check "speaker_option_test passes without grouping" [ "$test_status" -eq 0 ]
[ "$test_status" -eq 0 ] || cat "$work/test.log"

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1,apad=pad_dur=1[a];sine=frequency=660:duration=1[b];[a][b]concat=n=2:v=0:a=1" \
    "$work/pair.wav"
cli_status=0
"$build/src/cli/sonorive-cli" split --speakers -o "$work/out" "$work/pair.wav" >"$work/cli.log" 2>&1 ||
    cli_status=$?
check "sonorive-cli split --speakers exits 0" [ "$cli_status" -eq 0 ]
check "sonorive-cli sends the hint" \
    grep -qxF "提示：未检测到说话人分离依赖（Eigen / k-means / MFCC）。将按普通方式输出。" "$work/cli.log"
check "the clips lie in the file's folder" [ -e "$work/out/pair/chunk_00002.wav" ]
[ "$cli_status" -eq 0 ] || cat "$work/cli.log"

echo "without speaker grouping: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
