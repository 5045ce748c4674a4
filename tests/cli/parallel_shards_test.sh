#!/usr/bin/env bash
# GNU parallel runs three shares of one list of files side by side, each into the default output
# folder that the whole list gives. Together they must write exactly what one run of the whole
# list writes: the same folders, names for repeated base names included, with the same bytes.
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/媒体 一" "$work/two"

# Tone and pause: `period` seconds a cycle, the first second sounding.
tone() {
    ffmpeg -v error -y -f lavfi \
        -i "aevalsrc=0.4*sin(2*PI*$3*t)*lt(mod(t\,$2)\,1):d=$4:s=44100" "$1"
}
tone "$work/媒体 一/talk.mp3" 2 440 6
tone "$work/媒体 一/第 2 集.wav" 2.5 330 7
tone "$work/two/talk.mp3" 1.8 550 5
tone "$work/two/Talk.wav" 2.2 660 6
tone "$work/媒体 一/intro [x].mp3" 3 220 8
tone "$work/two/outro.wav" 2 440 4
tone "$work/媒体 一/talk_2.mp3" 2 500 5
list="$work/files.txt"
printf '%s\n' "$work/媒体 一/talk.mp3" "$work/媒体 一/第 2 集.wav" "$work/two/talk.mp3" \
    "$work/two/Talk.wav" "" "$work/媒体 一/intro [x].mp3" "$work/two/outro.wav" \
    "$work/媒体 一/talk_2.mp3" > "$list"

"$cli" split --files-from "$list" -o "$work/whole" > "$work/whole.log"

parallel --will-cite --halt now,fail=1 -q "$cli" split --files-from "$list" --shard {}/3 --jobs 2 \
    --skip-done --report "$work/report-{}.jsonl" ::: 0 1 2 > "$work/shards.log"

shared="$work/媒体 一/分割输出_批处理"
diff -r "$work/whole" "$shared"
if [ -e "${shared}_2" ]; then
    echo "a share made a folder of its own: ${shared}_2" >&2
    exit 1
fi
for name in talk talk_2 Talk_3 talk_2_2; do
    test -s "$shared/$name/segments_meta.json"
done
lines=$(cat "$work"/report-*.jsonl | grep -c '"status":"done"')
if [ "$lines" -ne 7 ]; then
    echo "expected 7 done lines in the reports, found $lines" >&2
    exit 1
fi
echo "three shares under GNU parallel equal the whole run"
