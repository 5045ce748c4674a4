#!/usr/bin/env bash
# Proves the cross-built Windows pieces under wine against Debian's own ffmpeg: versions, the Tcl
# script library found from the bin/ + lib/ layout, durations, silencedetect and volumedetect
# output, and stream-copy cuts of WAV, MP3, MP4, M4A and MKV (MKV compared by its streams, since
# its muxer writes random IDs). Runs in a wine prefix of its own that is removed afterwards.
#   scripts/check-win-deps.sh [deps folder]   (default: what scripts/build-win-deps.sh prints)
set -euo pipefail
cd "$(dirname "$0")/.."

deps=${1:-$(scripts/build-win-deps.sh | tail -n 1)}
wffmpeg=$deps/ffmpeg/bin/ffmpeg.exe
wffprobe=$deps/ffmpeg/bin/ffprobe.exe

work=$(mktemp -d)
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

# Windows programs print CR LF and CR: compare text with both removed, and without the addresses
# in the log prefixes ("[silencedetect @ 0x55d0...]").
crlf() { tr -d '\r' | sed 's/ @ [0-9a-fA-Fx]*\]/]/'; }
same_nonempty() { [ -n "$1" ] && [ "$1" = "$2" ]; }

cd "$work"
# Fixtures: tone, silence, tone (stereo), with a Chinese name with blanks for the WAV.
lavfi="sine=frequency=440:duration=1.5,apad=pad_dur=1.2[a];sine=frequency=660:duration=1.3[b];[a][b]concat=n=2:v=0:a=1,pan=stereo|c0=c0|c1=c0"
wav="测试 音频 [1].wav"
ffmpeg -v error -f lavfi -i "$lavfi" -ar 44100 -c:a pcm_s16le "$wav"
ffmpeg -v error -i "$wav" -c:a libmp3lame -b:a 128k tone.mp3
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -i "$wav" -shortest \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k clip.mp4
ffmpeg -v error -i "$wav" -c:a aac -b:a 96k tone.m4a
ffmpeg -v error -i clip.mp4 -c copy clip.mkv

# Same upstream release as Debian's ffmpeg (whose version carries the Debian revision too).
same_release() { [ -n "$1" ] && case "$2" in "$1"*) true ;; *) false ;; esac; }
for p in ffmpeg ffprobe; do
    wv=$(wine "$deps/ffmpeg/bin/$p.exe" -version | crlf | awk 'NR == 1 {print $3}')
    lv=$($p -version | awk 'NR == 1 {print $3}')
    check "$p.exe -version runs under wine ($wv; Debian's: $lv)" same_release "$wv" "$lv"
done

for f in "$wav" tone.mp3 clip.mp4 tone.m4a clip.mkv; do
    probe=(-v quiet -print_format json -show_entries format=duration)
    lin=$(ffprobe "${probe[@]}" "file:$f" | crlf)
    win=$(wine "$wffprobe" "${probe[@]}" "file:$f" | crlf)
    check "duration of $f ($(echo "$lin" | grep -o '"duration": "[^"]*"'))" same_nonempty "$lin" "$win"

    filter="pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.500"
    lin=$(ffmpeg -hide_banner -nostats -i "file:$f" -vn -af "$filter" -f null - 2>&1 | crlf | grep silence_ || true)
    win=$(wine "$wffmpeg" -hide_banner -nostats -i "file:$f" -vn -af "$filter" -f null - 2>&1 | crlf | grep silence_ || true)
    check "silencedetect on $f ($(echo "$lin" | grep -c silence_) lines)" same_nonempty "$lin" "$win"

    filter="pan=mono|c0<c0+c1,volumedetect"
    lin=$(ffmpeg -hide_banner -nostats -i "file:$f" -vn -af "$filter" -f null - 2>&1 | crlf | grep -E 'mean_volume|max_volume' || true)
    win=$(wine "$wffmpeg" -hide_banner -nostats -i "file:$f" -vn -af "$filter" -f null - 2>&1 | crlf | grep -E 'mean_volume|max_volume' || true)
    check "volumedetect on $f ($(echo "$lin" | grep -o 'mean_volume: .*'))" same_nonempty "$lin" "$win"

    ext=${f##*.}
    cut=(-y -ss 0.800 -i "file:$f" -t 2.100 -c copy -map 0 -avoid_negative_ts 1 -reset_timestamps 1)
    ffmpeg -v error "${cut[@]}" "file:lin-cut.$ext"
    wine "$wffmpeg" -v error "${cut[@]}" "file:win-cut.$ext"
    if [ "$ext" = mkv ]; then
        streams=(-v quiet -print_format json -show_entries stream=codec_name,nb_read_packets:format=duration -count_packets)
        check "stream-copy cut of $f has the same streams and packets" \
            [ "$(ffprobe "${streams[@]}" "lin-cut.$ext")" = "$(ffprobe "${streams[@]}" "win-cut.$ext")" ]
    else
        check "stream-copy cut of $f is byte-identical" cmp -s "lin-cut.$ext" "win-cut.$ext"
    fi
done

# Decoding to 16 kHz mono WAV (the extraction; the fallback splitter's PCM pipe is the same
# decoding): byte-identical from PCM; from MP3 Debian's SIMD float decoder may differ by 1 LSB.
within_one_lsb() {
    local start
    start=$(($(grep -obUa data "$1" | head -n 1 | cut -d: -f1) + 8))
    cmp -s -n "$start" "$1" "$2" && [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] &&
        paste <(od -An -v -w2 -t d2 -j "$start" "$1") <(od -An -v -w2 -t d2 -j "$start" "$2") |
        awk '{ d = $1 - $2; if (d < -1 || d > 1) bad = 1 } END { exit bad }'
}
for f in "$wav" tone.mp3; do
    ffmpeg -v error -y -i "file:$f" -ac 1 -ar 16000 -vn -f wav lin-16k.wav
    wine "$wffmpeg" -v error -y -i "file:$f" -ac 1 -ar 16000 -vn -f wav file:win-16k.wav
    if [ "$f" = tone.mp3 ]; then
        check "16 kHz mono extraction of $f within 1 LSB" within_one_lsb lin-16k.wav win-16k.wav
    else
        check "16 kHz mono extraction of $f is byte-identical" cmp -s lin-16k.wav win-16k.wav
    fi
done

# Tcl finds its script library beside the DLLs through the bin/ + lib/ layout.
printf 'puts [info patchlevel]\nputs [file tail [info library]]\nputs [encoding system]\n' >info.tcl
tcl_out=$(wine "$(ls "$deps"/tcltk/bin/tclsh86*.exe | head -n 1)" info.tcl | crlf)
echo "$tcl_out"
check "tclsh86.exe finds lib/tcl8.6" [ "$(echo "$tcl_out" | sed -n 2p)" = tcl8.6 ]

# Tk opens a window on a virtual display and finds lib/tk8.6. A wineserver started without a
# display keeps a desktop without one, on which Tk cannot create its windows ("Failed to create the
# menu window"): the window's run starts a wineserver of its own.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
printf 'set f [open tk-out.txt w]\nputs $f "[package require Tk] [winfo exists .] [file tail $tk_library]"\nclose $f\nexit\n' >tk.tcl
timeout 120 xvfb-run -a wine "$(ls "$deps"/tcltk/bin/wish86*.exe | head -n 1)" tk.tcl </dev/null || true
tk_out=$(crlf <tk-out.txt 2>/dev/null || true)
echo "wish86.exe: $tk_out"
check "wish86.exe opens Tk 8.6 with lib/tk8.6" grep -qx '8\.6\.[0-9]* 1 tk8\.6' <<<"$tk_out"

echo "win-deps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
