#!/usr/bin/env bash
# Soak runs of sonorive-cli split, with figures:
#   bench/soak.sh many [COUNT]    COUNT short files (default 1000) in silence mode: resident memory,
#                                 open file descriptors and threads of the process sampled after
#                                 file 100 and after the last file (flat means no leak)
#   bench/soak.sh long [HOURS]    one file of HOURS hours (default 3) in silence mode with speaker
#                                 grouping: the process's peak resident memory
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-many}

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target sonorive-cli >/dev/null
cli=$PWD/build/src/cli/sonorive-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# The process's resident memory (kB), open descriptors and threads: the smallest of ten readings
# over half a second, so that the pipes of an FFmpeg child running at that moment do not count.
sample() { # pid
    local rss="" fds="" threads="" r f t
    for _ in $(seq 10); do
        r=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null) || return 0
        t=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || return 0
        f=$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
        [ -z "$r" ] && return 0
        if [ -z "$rss" ] || [ "$r" -lt "$rss" ]; then rss=$r; fi
        if [ -z "$fds" ] || [ "$f" -lt "$fds" ]; then fds=$f; fi
        if [ -z "$threads" ] || [ "$t" -lt "$threads" ]; then threads=$t; fi
        sleep 0.05
    done
    echo "rss=${rss}kB fds=$fds threads=$threads"
}

if [ "$what" = many ]; then
    count=${2:-1000}
    mkdir -p "$work/in"
    # Two tones apart: two clips a file. Hard links: one file on disk, COUNT names.
    ffmpeg -v error -f lavfi -i "sine=f=440:d=0.6,apad=pad_dur=0.8[a];sine=f=660:d=0.6[b];[a][b]concat=v=0:a=1" \
        -ar 16000 -ac 1 "$work/one.wav"
    for i in $(seq -w 1 "$count"); do
        ln "$work/one.wav" "$work/in/f$i.wav"
    done
    "$cli" split "$work/in" -o "$work/out" >"$work/log" 2>&1 &
    pid=$!
    done_files() { { find "$work/out" -name segments_meta.json 2>/dev/null || true; } | wc -l; }
    at100=""
    last=""
    while kill -0 "$pid" 2>/dev/null; do
        n=$(done_files)
        if [ -z "$at100" ] && [ "$n" -ge 100 ]; then
            at100="after $n files: $(sample "$pid")"
            echo "$at100"
        fi
        # Near the end but before the process winds down.
        if [ -z "$last" ] && [ "$n" -ge $((count - 5)) ]; then
            last="after $n files: $(sample "$pid")"
        fi
        sleep 0.05
    done
    wait "$pid" || true
    echo "$last"
    echo "finished: $(done_files) of $count files; $(tail -n 1 "$work/log")"
elif [ "$what" = long ]; then
    hours=${2:-3}
    seconds=$((hours * 3600))
    # Speech-like turns: 4 s of one tone, 1 s of silence, 4 s of another, 1 s of silence.
    ffmpeg -v error -f lavfi -i "aevalsrc='if(lt(mod(t,10),4),sin(2*PI*220*t)*0.5,if(lt(mod(t,10),5),0,if(lt(mod(t,10),9),sin(2*PI*880*t)*0.5,0)))':s=16000:d=$seconds" \
        -c:a libmp3lame -b:a 32k "$work/long.mp3"
    started=$(date +%s)
    "$cli" split "$work/long.mp3" -o "$work/out" --speakers >"$work/log" 2>&1 &
    pid=$!
    peak=0
    # The kernel keeps the process's peak (VmHWM); the last reading before it ends is the figure.
    while kill -0 "$pid" 2>/dev/null; do
        hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
        [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
        sleep 0.2
    done
    wait "$pid" || true
    echo "$hours h file: peak resident memory of sonorive-cli ${peak} kB ($((peak / 1024)) MB)," \
        "$(( $(date +%s) - started )) s"
    echo "clips: $(find "$work/out" -name 'chunk_*' | wc -l), speaker folders:" \
        "$(find "$work/out" -mindepth 2 -maxdepth 2 -type d | wc -l); $(tail -n 1 "$work/log")"
else
    echo "usage: bench/soak.sh many [COUNT] | long [HOURS]" >&2
    exit 2
fi
