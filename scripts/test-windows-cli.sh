#!/usr/bin/env bash
# Splits the same generated WAV and MP3 files (one with a Chinese name with blanks, one of forty
# clips that several FFmpeg runs cut in batches at once) with the packaged sonorive-cli.exe under
# wine, its FFmpeg found in bin/ffbin beside it, and with the Linux build's sonorive-cli; the clips
# must be byte-identical and segments_meta.json the same apart from its CR LF line breaks. The
# same with speaker grouping on a file of two voices, and in recognition mode against the loopback
# stand-in for the service (SONORIVE_TEST_DOUBAO_SERVICE, its folder as a Windows path; started
# here when unset).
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

# Many files in the Windows folder: the same three files from a list (Windows paths, CR LF), two
# at a time with a report, write what one at a time wrote; a rerun with --skip-done passes over
# all three.
printf '%s\r\n' "$(winepath -w "$in/$wav")" "$(winepath -w "$in/talk.mp3")" \
    "$(winepath -w "$in/many.mp3")" >"$work/list.txt"
many_status=0
timeout 600 wine "$portable/bin/sonorive-cli.exe" split --jobs 2 --files-from \
    "$(winepath -w "$work/list.txt")" --report "$(winepath -w "$work/report.jsonl")" \
    -o "$(winepath -w "$work/out-win-jobs")" >"$work/win-jobs.log" 2>&1 || many_status=$?
check "sonorive-cli.exe split --jobs 2 exits 0" [ "$many_status" -eq 0 ]
check "--jobs 2 writes what one at a time wrote" diff -r "$work/out-win" "$work/out-win-jobs"
check "the report has a done line per file" [ "$(grep -c '"status":"done"' "$work/report.jsonl")" -eq 3 ]
skip_status=0
timeout 600 wine "$portable/bin/sonorive-cli.exe" split --skip-done --files-from \
    "$(winepath -w "$work/list.txt")" -o "$(winepath -w "$work/out-win-jobs")" \
    >"$work/win-skip.log" 2>&1 || skip_status=$?
check "a rerun with --skip-done exits 0" [ "$skip_status" -eq 0 ]
check "a rerun with --skip-done passes over all three" grep -q "跳过 3 个" "$work/win-skip.log"

# Speaker grouping in the Windows folder: two voices in turn (a low male and a high female one,
# eight sentences with pauses), split with --speakers on both systems; the same clips must land in
# the same speaker folders, with the same description apart from the separator in "chunk".
make_two_voices() { # output WAV
    local sentences=("The birch canoe slid on the smooth planks."
        "Glue the sheet to the dark blue background." "It is easy to tell the depth of a well."
        "These days a chicken leg is a rare dish." "Rice is often served in round bowls."
        "The juice of lemons makes fine punch." "The box was thrown beside the parked truck."
        "The hogs were fed chopped corn and garbage.")
    local i args=() graph="" voice
    for i in "${!sentences[@]}"; do
        voice=(-v en+m3 -p 20)
        [ $((i % 2)) -eq 1 ] && voice=(-v en+f4 -p 80)
        espeak-ng "${voice[@]}" -w "$work/voice-$i.wav" "${sentences[$i]}"
        args+=(-i "$work/voice-$i.wav")
        graph+="[$i:a]aresample=44100,apad=pad_dur=1[s$i];"
    done
    for i in "${!sentences[@]}"; do graph+="[s$i]"; done
    graph+="concat=n=${#sentences[@]}:v=0:a=1"
    ffmpeg -v error "${args[@]}" -filter_complex "$graph" -map_metadata -1 -fflags +bitexact \
        -c:a pcm_s16le "$1"
}
voices="两个 声音"
make_two_voices "$in/$voices.wav"
"$linux_cli" split --speakers -o "$work/spk-linux" -- "$in/$voices.wav" >"$work/spk-linux.log" 2>&1 || {
    cat "$work/spk-linux.log"
    echo "the Linux split --speakers failed" >&2
    exit 1
}
spk_status=0
timeout 600 wine "$portable/bin/sonorive-cli.exe" split --speakers -o "$(winepath -w "$work/spk-win")" \
    -- "$(winepath -w "$in/$voices.wav")" >"$work/spk-win.log" 2>&1 || spk_status=$?
check "sonorive-cli.exe split --speakers exits 0" [ "$spk_status" -eq 0 ]
check "the Linux build found two speakers" grep -qxF "说话人分组：检测到 2 人" "$work/spk-linux.log"
check "both runs write the same speaker folders and clips" \
    [ "$(listing "$work/spk-linux")" = "$(listing "$work/spk-win")" ]
for clip in "$work/spk-linux/$voices"/speaker_0*/chunk_*.wav; do
    rel=${clip#"$work/spk-linux/"}
    check "$rel is byte-identical" cmp -s "$clip" "$work/spk-win/$rel"
done
check "$voices/segments_meta.json is the Linux one with CR LF and backslashes in \"chunk\"" \
    cmp -s <(perl -pe 's{("chunk": "speaker_\d+)/}{$1\\\\}; s/\n/\r\n/' \
        "$work/spk-linux/$voices/segments_meta.json") "$work/spk-win/$voices/segments_meta.json"

# Recognition mode against the loopback stand-in for the service (a Linux process), reached
# through SONORIVE_DOUBAO_HOST and SONORIVE_DOUBAO_CA_FILE with the token from the environment;
# both builds get the same answers and must write the same clips and descriptions.
if [ -n "${SONORIVE_TEST_DOUBAO_SERVICE:-}" ]; then
    service=$(winepath -u "$SONORIVE_TEST_DOUBAO_SERVICE")
else
    service=$work/service
    scripts/lib/fake-doubao-service.sh start "$service" \
        "$(dirname "$(dirname "$(dirname "$linux_cli")")")/tests/asr/fake_doubao_service"
    on_exit() { scripts/lib/fake-doubao-service.sh stop "$service"; }
fi
token="wine-token-$RANDOM$RANDOM-secret"
answer='{"result":{"utterances":[{"start_time":100,"end_time":1400,"text":"第一句"},'
answer+='{"start_time":2600,"end_time":3600,"text":"第二句"},'
answer+='{"start_time":4700,"end_time":5900,"text":"第三句"}]}}'
answer=${answer//\"/\\\"}
asr_run() { # who (linux or win): prepares the working folder and the service's script
    local who=$1 key="cli-$1-$RANDOM$RANDOM"
    mkdir -p "$work/cwd-$who"
    printf '{"doubao_app_id": "%s"}' "$key" >"$work/cwd-$who/cloud_asr_config.json"
    printf '[{"status":200,"headers":{"X-Api-Status-Code":"20000000"},"body":"%s"}]' "$answer" \
        >"$service/script/$(printf '%s' "$key" | od -An -v -tx1 | tr -d ' \n').json"
}
asr_run linux
asr_run win
linux_asr=0
(cd "$work/cwd-linux" && SONORIVE_DOUBAO_HOST=$(cat "$service/host") \
    SONORIVE_DOUBAO_CA_FILE=$service/ca.pem SONORIVE_DOUBAO_ACCESS_TOKEN=$token \
    "$linux_cli" split --mode asr -o "$work/asr-linux" -- "$in/$wav" "$in/talk.mp3") \
    >"$work/asr-linux.log" 2>&1 || linux_asr=$?
win_asr=0
(cd "$work/cwd-win" && SONORIVE_DOUBAO_HOST=$(cat "$service/host") \
    SONORIVE_DOUBAO_CA_FILE=$(winepath -w "$service/ca.pem") SONORIVE_DOUBAO_ACCESS_TOKEN=$token \
    timeout 600 wine "$portable/bin/sonorive-cli.exe" split --mode asr \
    -o "$(winepath -w "$work/asr-win")" -- "$(winepath -w "$in/$wav")" \
    "$(winepath -w "$in/talk.mp3")") >"$work/asr-win.log" 2>&1 || win_asr=$?
check "sonorive-cli split --mode asr exits 0 on Linux" [ "$linux_asr" -eq 0 ]
check "sonorive-cli.exe split --mode asr exits 0" [ "$win_asr" -eq 0 ]
check "recognition: both runs write the same files" \
    [ "$(listing "$work/asr-linux")" = "$(listing "$work/asr-win")" ]
for name in "会议 录音 一" talk; do
    lin=$work/asr-linux/$name
    win=$work/asr-win/$name
    check "recognition: $name has three clips with their texts" \
        grep -q '"text": "第三句"' "$lin/segments_meta.json"
    for clip in "$lin"/chunk_*; do
        check "recognition: $name/$(basename "$clip") is byte-identical" \
            cmp -s "$clip" "$win/$(basename "$clip")"
    done
    check "recognition: $name/segments_meta.json is the Linux one with CR LF line breaks" \
        cmp -s <(crlf_of "$lin/segments_meta.json") "$win/segments_meta.json"
done
check "recognition: no temporary WAV is left" \
    [ -z "$(find "$work/asr-linux" "$work/asr-win" -name '__doubao_*')" ]
check "recognition: the token appears in no output and no file" \
    [ -z "$(grep -rlF -- "$token" "$work/asr-linux.log" "$work/asr-win.log" "$work/asr-linux" \
        "$work/asr-win" "$work/cwd-linux" "$work/cwd-win")" ]

# WAV clips with their lists and subtitles: a WAV source at its own rate, so that both builds'
# decodes hold the same samples; the clips must be byte-identical, the CSV the same apart from the
# source's path, the subtitles the same apart from their CR LF line breaks, and the list must name
# the clips by Windows paths.
wav_status=0
"$linux_cli" split --format wav --export list,csv,srt -o "$work/wav-linux" -- "$in/$wav" \
    >"$work/wav-linux.log" 2>&1 || wav_status=$?
check "sonorive-cli split --format wav exits 0 on Linux" [ "$wav_status" -eq 0 ]
win_wav=0
timeout 600 wine "$portable/bin/sonorive-cli.exe" split --format wav --export list,csv,srt \
    -o "$(winepath -w "$work/wav-win")" -- "$(winepath -w "$in/$wav")" >"$work/wav-win.log" 2>&1 ||
    win_wav=$?
check "sonorive-cli.exe split --format wav exits 0" [ "$win_wav" -eq 0 ]
check "WAV: both runs write the same files" [ "$(listing "$work/wav-linux")" = "$(listing "$work/wav-win")" ]
name="会议 录音 一"
for clip in "$work/wav-linux/$name"/chunk_*.wav; do
    check "WAV: $name/$(basename "$clip") is byte-identical" \
        cmp -s "$clip" "$work/wav-win/$name/$(basename "$clip")"
done
check "WAV: clips.csv is the same apart from the source's path" \
    cmp -s <(cut -d, -f2- "$work/wav-linux/clips.csv") <(cut -d, -f2- "$work/wav-win/clips.csv")
check "WAV: the subtitles are the Linux ones with CR LF line breaks" \
    cmp -s <(crlf_of "$work/wav-linux/$name/$name.srt") "$work/wav-win/$name/$name.srt"
check "WAV: clips.list names the clips by Windows paths" \
    grep -qE '^[A-Za-z]:\\.*\\chunk_00001\.wav\|会议 录音 一\|ZH\|'$'\r''$' "$work/wav-win/clips.list"

# Without bin/ffbin nothing else offers an FFmpeg: the run above used the packaged one.
mv "$portable/bin/ffbin" "$portable/bin/ffbin-away"
no_ff_status=0
timeout 300 wine "$portable/bin/sonorive-cli.exe" split -o "$(winepath -w "$work/out-none")" -- \
    "$(winepath -w "$in/talk.mp3")" >"$work/none.log" 2>&1 || no_ff_status=$?
check "without bin/ffbin sonorive-cli.exe stops with status 2 (no FFmpeg found)" \
    [ "$no_ff_status" -eq 2 ]

if [ "$failed" -ne 0 ]; then
    echo "exit statuses: split $win_status, --speakers $spk_status, --mode asr $linux_asr (Linux)" \
        "/ $win_asr, without FFmpeg $no_ff_status"
    for run in win none spk-linux spk-win asr-linux asr-win wav-linux wav-win; do
        echo "--- what the run printed ($run.log):"
        cat "$work/$run.log" 2>/dev/null || true
    done
    for folder in out-linux out-win spk-linux spk-win asr-linux asr-win wav-linux wav-win; do
        echo "--- the output folder $folder:"
        show_folder "$work/$folder"
    done
fi
echo "windows cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
