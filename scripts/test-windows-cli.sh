#!/usr/bin/env bash
# Splits the same generated WAV and MP3 files (one with a Chinese name with blanks, one of forty
# clips that several FFmpeg runs cut in batches at once) with the packaged sonorive-cli.exe under
# wine, its FFmpeg found in bin/ffbin beside it, and with the Linux build's sonorive-cli; the clips
# must be byte-identical and segments_meta.json the same apart from its CR LF line breaks.
#   scripts/test-windows-cli.sh [windows build folder] [linux sonorive-cli] [deps folder]
# Uses $WINEPREFIX when one is set (scripts/test-windows.sh runs it inside its own); otherwise a
# wine prefix of its own that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win-full}
linux_cli=$(readlink -f "${2:-build/src/cli/sonorive-cli}")
deps=${3:-$(scripts/build-win-deps.sh | tail -n 1)}
[ -x "$linux_cli" ] || {
    echo "test-windows-cli: no Linux sonorive-cli at $linux_cli" >&2
    exit 1
}

# shellcheck source=scripts/lib/wine-test.sh
source scripts/lib/wine-test.sh

wav="会议 录音 一.wav"
make_three_tones "$in/$wav"
ffmpeg -v error -i "$in/$wav" -map_metadata -1 -fflags +bitexact -c:a libmp3lame -b:a 128k \
    "$in/talk.mp3"
# Forty short stretches of tone: enough clips for several batches.
ffmpeg -v error -f lavfi -i "sine=frequency=500:sample_rate=44100:duration=0.3,apad=pad_dur=0.5" \
    -c:a pcm_s16le "$work/unit.wav"
ffmpeg -v error -stream_loop 39 -i "$work/unit.wav" -map_metadata -1 -fflags +bitexact \
    -c:a libmp3lame -b:a 128k "$in/many.mp3"

# The Linux build finds Debian's ffmpeg on PATH; the Windows one only its own bin/ffbin (wine's
# PATH holds no FFmpeg, and the variables below would otherwise come first).
unset SONORIVE_FFMPEG SONORIVE_FFPROBE
split_on_linux "$work/out-linux" "$in/$wav" "$in/talk.mp3" "$in/many.mp3"
win_status=0
timeout 600 wine "$portable/bin/sonorive-cli.exe" split -o "$(winepath -w "$work/out-win")" -- \
    "$(winepath -w "$in/$wav")" "$(winepath -w "$in/talk.mp3")" "$(winepath -w "$in/many.mp3")" \
    >"$work/win.log" 2>&1 ||
    win_status=$?
check "sonorive-cli.exe split exits 0" [ "$win_status" -eq 0 ]
[ "$win_status" -eq 0 ] || cat "$work/win.log"

check "both runs write the same files" [ "$(listing "$work/out-linux")" = "$(listing "$work/out-win")" ]

for name in "会议 录音 一" talk many; do
    lin=$work/out-linux/$name
    win=$work/out-win/$name
    ext=wav expected=3
    [ "$name" = talk ] && ext=mp3
    [ "$name" = many ] && ext=mp3 expected=40
    clips=$(find "$lin" -name "chunk_*.$ext" | wc -l)
    check "$name: the Linux build cut $expected clips" [ "$clips" -eq "$expected" ]
    for clip in "$lin"/chunk_*."$ext"; do
        check "$name/$(basename "$clip") is byte-identical" cmp -s "$clip" "$win/$(basename "$clip")"
    done
    check "$name/segments_meta.json is the Linux one with CR LF line breaks" \
        cmp -s <(crlf_of "$lin/segments_meta.json") "$win/segments_meta.json"
done

# Without bin/ffbin nothing else offers an FFmpeg: the run above used the packaged one.
mv "$portable/bin/ffbin" "$portable/bin/ffbin-away"
no_ff_status=0
timeout 300 wine "$portable/bin/sonorive-cli.exe" split -o "$(winepath -w "$work/out-none")" -- \
    "$(winepath -w "$in/talk.mp3")" >"$work/none.log" 2>&1 || no_ff_status=$?
check "without bin/ffbin sonorive-cli.exe stops with status 2 (no FFmpeg found)" \
    [ "$no_ff_status" -eq 2 ]

echo "windows cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
