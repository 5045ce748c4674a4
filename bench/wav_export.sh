#!/usr/bin/env bash
# Benchmark (not a test): the WAV export of a generated 60-minute stereo MP3 against the
# stream-copy split of the same file, both through sonorive-cli, and against one bare decode
# taken in the same moment. The target: the WAV export costs at most two bare decodes more than
# the stream-copy split.
#   bench/wav_export.sh [MINUTES] [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
build=${2:-build-bench}

if [ ! -x "$build/src/cli/sonorive-cli" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target sonorive-cli -j "$(nproc)" >/dev/null
fi
cli="$build/src/cli/sonorive-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/bench.mp3"
seconds=$((minutes * 60))
echo "generating ${minutes}-minute stereo MP3 ..."
# 29 s a unit: stretches of 6 s, 6 s and 14 s, each followed by 1 s of silence.
ffmpeg -hide_banner -loglevel error \
    -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=6" \
    -f lavfi -i "anullsrc=r=44100:cl=mono:d=1" \
    -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=14" \
    -filter_complex "[0]asplit[a][b];[1]asplit=3[s1][s2][s3];[a][s1][b][s2][2][s3]concat=n=6:v=0:a=1,pan=stereo|c0=c0|c1=c0" \
    -c:a pcm_s16le "$work/unit.wav"
ffmpeg -hide_banner -loglevel error -stream_loop $((seconds / 29)) -i "$work/unit.wav" -t "$seconds" \
    -c:a libmp3lame -b:a 128k "$media"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
split() {
    rm -rf "$work/out"
    local t0
    t0=$(now)
    "$cli" split -o "$work/out" "$@" "$media" >/dev/null 2>&1
    elapsed "$t0" "$(now)"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
# Best of three runs, taken in turns, so that a busy moment does not count against one side only.
bare="" copy="" wav="" wav16=""
for _ in 1 2 3; do
    t0=$(now)
    ffmpeg -hide_banner -nostats -v error -i "$media" -vn -f null - </dev/null
    bare=$(min "$bare" "$(elapsed "$t0" "$(now)")")
    copy=$(min "$copy" "$(split)")
    wav=$(min "$wav" "$(split --format wav --export list,csv,srt)")
    clips=$(find "$work/out" -name '*.wav' | wc -l)
    wav16=$(min "$wav16" "$(split --format wav --sample-rate 16000 --mono)")
done

printf 'load average before / after:  %s / %s\n' "$load" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'bare decode (-f null):        %8.2f s\n' "$bare"
printf 'stream-copy split:            %8.2f s\n' "$copy"
printf 'WAV export (+list,csv,srt):   %8.2f s   (%s clips)\n' "$wav" "$clips"
printf 'WAV 16 kHz mono:              %8.2f s\n' "$wav16"
printf 'WAV - copy, in bare decodes:  %8.3f   (target <= 2)\n' "$(echo "($wav - $copy) / $bare" | bc -l)"
printf 'WAV 16k - copy, bare decodes: %8.3f\n' "$(echo "($wav16 - $copy) / $bare" | bc -l)"
