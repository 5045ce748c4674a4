#!/usr/bin/env bash
# Benchmark (not a test): the extra cost of the longest-clip rule against one bare decode of the
# file, on a generated 60-minute stereo MP3 in which a third of the voice segments are longer than
# the longest clip (10 s). The extra cost is the first detection pass with the file's levels and
# the cutting, less the plain first pass. The target: at most half a bare decode.
#   taskset -c 8,9 bench/clip_length.sh [MINUTES]
# Pin it to processors nothing else uses: the program and FFmpeg run on the processors their
# affinity allows, and the figures model a machine with that many.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }; }
build cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSONORIVE_BENCH=ON
build cmake --build build-bench --target clip_length_bench -j "$(nproc)"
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

# The processors this script may run on, one number a line ("8-9,11" -> 8 9 11).
allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
cpus=$(tr ',' '\n' <<<"$allowed" | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
ncpus=$(wc -l <<<"$cpus")
# Busy clock ticks of those processors so far (all but idle and iowait), for anyone's work.
busy_ticks() {
    local pattern
    pattern=$(sed 's/^/^cpu/; s/$/ /' <<<"$cpus" | paste -sd'|')
    grep -E "$pattern" /proc/stat | awk '{ busy += $2 + $3 + $4 + $7 + $8 + $9 } END { print busy }'
}
ticks_per_second=$(getconf CLK_TCK)

now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }

# One timed run of a command: sets wall, cpu (user + system of it and its children) and peak_kib
# (the largest single process among them), and keeps its standard output in $out.
run() {
    local t0
    t0=$(now)
    out=$(/usr/bin/time -f '%U %S %M' -o "$work/rusage" "$@" </dev/null)
    wall=$(calc "$(now) - $t0")
    read -r user sys peak_kib <"$work/rusage"
    cpu=$(calc "$user + $sys")
    our_cpu=$(calc "$our_cpu + $cpu")
}
field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$2"; }

declare -A best_wall best_cpu best_peak best_line
keep_best() {
    if [ -z "${best_wall[$1]:-}" ] || [ "$(calc "$wall < ${best_wall[$1]}")" = 1 ]; then
        best_wall[$1]=$wall best_cpu[$1]=$cpu best_peak[$1]=$peak_kib best_line[$1]=$out
    fi
    printf '  %-8s %6.2f s wall  %6.2f s cpu  %s\n' "$1" "$wall" "$cpu" "$out"
}

echo "processors: $allowed ($ncpus); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
our_cpu=0
busy0=$(busy_ticks)
t_start=$(now)
# Three rounds, the three commands in turns, so that a busy moment does not count against one
# side only; each figure is the best of its three runs.
for round in 1 2 3; do
    echo "round $round:"
    run ffmpeg -hide_banner -nostats -v error -i "$media" -vn -f null -
    keep_best bare
    run build-bench/bench/clip_length_bench plain "$media" "$seconds" 10
    keep_best plain
    run build-bench/bench/clip_length_bench lengths "$media" "$seconds" 10
    keep_best lengths
done
span=$(calc "$(now) - $t_start")
others=$(calc "(($(busy_ticks) - $busy0) / $ticks_per_second - $our_cpu) / ($span * $ncpus) * 100")

extra=$(calc "${best_wall[lengths]} - ${best_wall[plain]}")
echo
printf 'bare decode (-f null):       %8.2f s   %6.2f s cpu\n' "${best_wall[bare]}" "${best_cpu[bare]}"
printf 'first pass alone:            %8.2f s   %6.2f s cpu\n' "${best_wall[plain]}" "${best_cpu[plain]}"
printf 'with levels and cutting:     %8.2f s   %6.2f s cpu\n' "${best_wall[lengths]}" "${best_cpu[lengths]}"
printf '  %s\n' "${best_line[lengths]}"
printf '  of its cpu, the program itself (reading the levels, cutting): %s s, FFmpeg the rest\n' \
    "$(field self_cpu_seconds "${best_line[lengths]}")"
printf 'peak memory, largest process of the levels run: %.1f MiB\n' \
    "$(calc "${best_peak[lengths]} / 1024")"
printf 'extra cost / bare decode:    %8.3f   (target <= 0.5)\n' "$(calc "$extra / ${best_wall[bare]}")"
printf 'extra cpu / bare decode cpu: %8.3f\n' \
    "$(calc "(${best_cpu[lengths]} - ${best_cpu[plain]}) / ${best_cpu[bare]}")"
printf 'load average after: %s; other work on these processors during the runs: %.0f%%\n' \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$others"
