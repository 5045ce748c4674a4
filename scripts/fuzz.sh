#!/usr/bin/env bash
# The fuzz targets (fuzz/), built with clang-14's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz.
#
#   scripts/fuzz.sh [SECONDS]   fuzz every target in turn for SECONDS each (default 600), in one
#                               process each; new inputs go to build-fuzz/corpus/<target>, crashes to
#                               build-fuzz/findings/<target>; prints executions per target
#   scripts/fuzz.sh --replay    run every seed of fuzz/corpus once per target (CI)
#
# FUZZ_TARGETS="config wav_header" limits the run to those targets.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=600
case "${1:-}" in
    --replay) mode=replay ;;
    "") ;;
    *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] | --replay" >&2; exit 2 ;;
    *) seconds=$1 ;;
esac

targets=(${FUZZ_TARGETS:-doubao_answer utterance_segments config ffmpeg_lines wav_header
                          drop_payload text_decoders cli_numbers})

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONORIVE_WERROR=ON -DSONORIVE_FUZZ=ON -DSONORIVE_TESTS=OFF -DSONORIVE_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$mode" = replay ]; then
    for t in "${targets[@]}"; do
        echo "== replay $t =="
        "build-fuzz/fuzz/fuzz_$t" -runs=0 "fuzz/corpus/$t" 2>&1 | tail -n 2
        test "${PIPESTATUS[0]}" -eq 0
    done
    exit 0
fi

status=0
summary=""
for t in "${targets[@]}"; do
    work="build-fuzz/corpus/$t"
    findings="build-fuzz/findings/$t"
    mkdir -p "$work" "$findings"
    log="build-fuzz/fuzz-$t.log"
    echo "== fuzz $t for $seconds s =="
    set +e
    # New inputs go to the work folder; the seeds in the tree are only read.
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    found=$(find "$findings" -type f | wc -l)
    line="$t: ${runs:-?} executions in ${took:-?} s, exit $rc, $found finding(s) in $findings"
    echo "$line"
    summary+="$line"$'\n'
    if [ "$rc" -ne 0 ]; then
        status=1
        grep -m 5 -E "ERROR|property failed|runtime error" "$log" || true
    fi
done
echo "== summary =="
printf '%s' "$summary"
exit "$status"
