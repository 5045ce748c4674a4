#!/usr/bin/env bash
# Benchmark (not a test): the extra cost of the longest-clip rule against one bare decode of the
# file, on a generated 60-minute stereo MP3 in which a third of the voice segments are longer than
# the longest clip (10 s). The extra cost is the first detection pass with the file's levels and
# the cutting, less the plain first pass. The target: at most half a bare decode.
#   bench/clip_length.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSONORIVE_BENCH=ON >/dev/null
cmake --build build-bench --target clip_length_bench -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/bench.mp3"
seconds=$((minutes * 60))
echo "generating ${minutes}-minute stereo MP3 ..."
# 29 s a unit: stretches of 6 s and 6 s and one of 14 s that turns quieter now and then (as speech
# does between words), each followed by 1 s of silence.
ffmpeg -hide_banner -loglevel error \
    -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=6" \
    -f lavfi -i "anullsrc=r=44100:cl=mono:d=1" \
    -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=14" \
    -filter_complex "[2]volume='if(lt(mod(t,2.3),0.2),0.2,1)':eval=frame[long];[0]asplit[a][b];[1]asplit=3[s1][s2][s3];[a][s1][b][s2][long][s3]concat=n=6:v=0:a=1,pan=stereo|c0=c0|c1=c0" \
    -c:a pcm_s16le "$work/unit.wav"
ffmpeg -hide_banner -loglevel error -stream_loop $((seconds / 29)) -i "$work/unit.wav" -t "$seconds" \
    -c:a libmp3lame -b:a 128k "$media"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# Best of three runs, taken in turns, so that a busy moment does not count against one side only.
bare_decode="" plain="" lengths=""
for _ in 1 2 3; do
    t0=$(now)
    ffmpeg -hide_banner -nostats -v error -i "$media" -vn -f null - </dev/null
    bare_decode=$(min "$bare_decode" "$(elapsed "$t0" "$(now)")")

    line=$(build-bench/bench/clip_length_bench plain "$media" "$seconds" 10)
    plain=$(min "$plain" "$(sed -E 's/.*plain_seconds=([0-9.]+).*/\1/' <<<"$line")")

    line=$(build-bench/bench/clip_length_bench lengths "$media" "$seconds" 10)
    lengths=$(min "$lengths" "$(sed -E 's/.*lengths_seconds=([0-9.]+).*/\1/' <<<"$line")")
done

extra=$(echo "$lengths - $plain" | bc -l)
printf 'bare decode (-f null):       %8.2f s\n' "$bare_decode"
printf 'first pass alone:            %8.2f s\n' "$plain"
printf 'with levels and cutting:     %8.2f s   (last run: %s)\n' "$lengths" "$line"
printf 'extra cost / bare decode:    %8.3f   (target <= 0.5)\n' "$(echo "$extra / $bare_decode" | bc -l)"
