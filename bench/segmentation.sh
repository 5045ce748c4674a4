#!/usr/bin/env bash
# Benchmark (not a test): the streaming silence detector and the fallback splitter against the
# bare FFmpeg commands they wrap, on a generated 60-minute stereo MP3.
#   bench/segmentation.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSONORIVE_BENCH=ON >/dev/null
cmake --build build-bench --target segmentation_bench -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/bench.mp3"
seconds=$((minutes * 60))
echo "generating ${minutes}-minute stereo MP3 ..."
# 4 s of tone, 1 s of silence, over and over.
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=4" \
    -f lavfi -i "anullsrc=r=44100:cl=mono:d=1" -filter_complex "[0][1]concat=n=2:v=0:a=1,pan=stereo|c0=c0|c1=c0" \
    -c:a pcm_s16le "$work/unit.wav"
ffmpeg -hide_banner -loglevel error -stream_loop $((seconds / 5 - 1)) -i "$work/unit.wav" \
    -c:a libmp3lame -b:a 128k "$media"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# Each figure is the best of three runs, taken in turns, so that a busy moment on the machine
# does not count against one side only.
bare_detect="" detect="" bare_decode="" fallback=""
for _ in 1 2 3; do
    t0=$(now)
    ffmpeg -hide_banner -i "$media" -vn -af "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400" \
        -f null - </dev/null >/dev/null 2>&1
    bare_detect=$(min "$bare_detect" "$(elapsed "$t0" "$(now)")")

    detect_line=$(build-bench/bench/segmentation_bench detect "$media" "$seconds")
    detect=$(min "$detect" "$(sed -E 's/.*detect_seconds=([0-9.]+).*/\1/' <<<"$detect_line")")

    t0=$(now)
    ffmpeg -hide_banner -nostats -v error -i "$media" -vn -f wav -acodec pcm_s16le - </dev/null >/dev/null
    bare_decode=$(min "$bare_decode" "$(elapsed "$t0" "$(now)")")

    fallback_line=$(build-bench/bench/segmentation_bench fallback "$media" "$seconds")
    fallback=$(min "$fallback" "$(sed -E 's/.*fallback_seconds=([0-9.]+).*/\1/' <<<"$fallback_line")")
    fallback_rss=$(sed -E 's/.*peak_rss_kib=([0-9]+).*/\1/' <<<"$fallback_line")
done

printf 'bare silencedetect pass:   %8.2f s\n' "$bare_detect"
printf 'streaming detector:        %8.2f s   (last run: %s)\n' "$detect" "$detect_line"
printf 'ratio detector / bare:     %8.3f   (target <= 1.05)\n' "$(echo "$detect / $bare_detect" | bc -l)"
printf 'bare decode to PCM:        %8.2f s\n' "$bare_decode"
printf 'fallback splitter:         %8.2f s   (last run: %s)\n' "$fallback" "$fallback_line"
printf 'ratio fallback / decode:   %8.3f   (target <= 1.3)\n' "$(echo "$fallback / $bare_decode" | bc -l)"
printf 'fallback peak memory:      %8.1f MiB (target < 64)\n' "$(echo "$fallback_rss / 1024" | bc -l)"
