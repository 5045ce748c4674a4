#!/usr/bin/env bash
# Benchmark (not a test): speaker grouping on a generated 60-minute file of two voices (espeak-ng,
# a low male and a high female one, alternating sentences with pauses). The segments come from
# silence detection first (not timed); then the audio extraction and the grouping after it
# (features and clustering, on one core, in a process of its own so that its peak memory is its
# own) are timed apart, best of three runs taken in turns.
#   bench/speaker.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSONORIVE_BENCH=ON >/dev/null
cmake --build build-bench --target speaker_bench -j "$(nproc)" >/dev/null
bench=build-bench/bench/speaker_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media="$work/bench.mp3"

echo "generating a ${minutes}-minute MP3 of two voices ..."
sentences=(
    "The birch canoe slid on the smooth planks." "Glue the sheet to the dark blue background."
    "It is easy to tell the depth of a well." "These days a chicken leg is a rare dish."
    "Rice is often served in round bowls." "The juice of lemons makes fine punch."
    "The box was thrown beside the parked truck." "The hogs were fed chopped corn and garbage."
    "Four hours of steady work faced us." "A large size in stockings is hard to sell."
    "The boy was there when the sun rose." "A rod is used to catch pink salmon."
    "The source of the huge river is the clear spring." "Kick the ball straight and follow through."
    "Help the woman get back to her feet." "A pot of tea helps to pass the evening."
    "Smoky fires lack flame and heat." "The soft cushion broke the man's fall."
    "The salt breeze came across from the sea." "The girl at the booth sold fifty bonds."
    "The small pup gnawed a hole in the sock." "The fish twisted and turned on the bent hook."
    "Press the pants and sew a button on the vest." "The swan dive was far short of perfect."
)
# One round: every sentence in the low voice and in the high one, in turn, each followed by a
# pause; the rounds differ in speaking rate, so that no two stretches of the hour are the same.
list="$work/list.txt"
: >"$list"
total=0
speech_bytes=0
round=0
while [ "$total" -lt $((minutes * 60)) ]; do
    rate=$((150 + (round * 7) % 40))
    for i in "${!sentences[@]}"; do
        for voice in "en+m3 20" "en+f4 80"; do
            read -r v p <<<"$voice"
            f="$work/s-$round-$i-${v/+/_}.wav"
            espeak-ng -v "$v" -p "$p" -s "$rate" -w "$f" "${sentences[$i]}"
            speech_bytes=$((speech_bytes + $(stat -c %s "$f")))
            echo "file '$f'" >>"$list"
            echo "file '$work/pause.wav'" >>"$list"
        done
    done
    round=$((round + 1))
    # espeak-ng writes 22050 Hz mono: 44100 bytes a second.
    total=$((speech_bytes / 44100 + $(wc -l <"$list") / 2))
done
ffmpeg -v error -f lavfi -i "anullsrc=r=22050:cl=mono" -t 1 -c:a pcm_s16le "$work/pause.wav"
ffmpeg -v error -f concat -safe 0 -i "$list" -t $((minutes * 60)) -af "aresample=44100,pan=stereo|c0=c0|c1=c0" \
    -c:a libmp3lame -b:a 128k "$media"
rm -f "$work"/s-*.wav

$bench segments "$media" "$work/segments.txt"
audio_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$media")

min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
field() { sed -E "s/.*$1=([^ ]+).*/\1/" <<<"$2"; }

extract="" group="" rss=""
for _ in 1 2 3; do
    line=$($bench extract "$media" "$work/audio_16k_mono.wav")
    extract=$(min "$extract" "$(field extract_seconds "$line")")
    group_line=$(taskset -c 0 $bench group "$work/audio_16k_mono.wav" "$work/segments.txt" | head -n 1)
    group=$(min "$group" "$(field group_seconds "$group_line")")
    rss=$(min "$rss" "$(field peak_rss_kib "$group_line")")
done

printf 'audio:                      %8.1f s, %s segments\n' "$audio_seconds" "$(field segments "$group_line")"
printf 'extraction (ffmpeg):        %8.2f s   (%.0fx real time)\n' "$extract" "$(echo "$audio_seconds / $extract" | bc -l)"
printf 'grouping after extraction:  %8.2f s   (%.0fx real time on one core, target >= 500x)\n' \
    "$group" "$(echo "$audio_seconds / $group" | bc -l)"
printf 'grouping peak memory:       %8.1f MiB (whole process, target < 64 MB)\n' "$(echo "$rss / 1024" | bc -l)"
printf 'speakers found:             %8s     (group sizes %s; silhouette for 2, 3, 4: %s)\n' \
    "$(field speakers "$group_line")" "$(field group_sizes "$group_line")" \
    "$(field scores_k2_to_k4 "$group_line")"
