#!/usr/bin/env bash
# Runs the packaged sonorive.exe under wine on the current display, as a person uses it: the
# window opens with its title, a generated WAV file with a Chinese name with blanks is dropped on
# the file list (through the window's own drop target), "开始分割" is clicked and the run goes to
# its end; the clips and segments_meta.json must be those of the Linux build's sonorive-cli for
# the same file (the sidecar with CR LF line breaks). Closing the window ends the program with
# status 0. The screenshots stay in the given folder.
#   scripts/test-windows-gui.sh [windows build folder] [linux sonorive-cli] [deps folder]
#                               [screenshot folder]
# Needs $DISPLAY; uses $WINEPREFIX when one is set (scripts/test-windows.sh runs it inside its
# own), otherwise a wine prefix of its own that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win-full}
linux_cli=$(readlink -f "${2:-build/src/cli/sonorive-cli}")
deps=${3:-$(scripts/build-win-deps.sh | tail -n 1)}
shots=$(realpath -m "${4:-$build/screenshots}")
driver=$build/tests/app/window_driver.exe
for needed in "$linux_cli" "$driver"; do
    [ -f "$needed" ] || {
        echo "test-windows-gui: $needed is missing" >&2
        exit 1
    }
done
[ -n "${DISPLAY:-}" ] || {
    echo "test-windows-gui: no display" >&2
    exit 1
}

app_pid=""
on_exit() { [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null; }
# shellcheck source=scripts/lib/wine-test.sh
source scripts/lib/wine-test.sh

mkdir -p "$shots"
shot() { import -window root "$shots/$1.png"; }

name="会议 录音 一"
make_three_tones "$in/$name.wav"
unset SONORIVE_FFMPEG SONORIVE_FFPROBE
split_on_linux "$work/out-linux" "$in/$name.wav"

# The program keeps its settings file in its working folder. What it showed goes to a message log
# (status lines and message boxes), what it printed to app.log; both are shown when a check fails.
mkdir -p "$work/cwd"
messages=$work/messages.log
: >"$messages"
(cd "$work/cwd" && SONORIVE_MESSAGE_LOG=$(winepath -w "$messages") exec wine \
    "$portable/bin/sonorive.exe") >"$work/app.log" 2>&1 &
app_pid=$!
out=$in/分割输出/$name
report() {
    echo "--- the window's messages ($messages):"
    cat "$messages"
    echo "--- its standard output and error:"
    cat "$work/app.log"
    echo "--- the output folder $in/分割输出:"
    show_folder "$in/分割输出"
}

drive() { wine "$driver" "$@"; }
wait_for() { # seconds, command...: polls once a second until the command succeeds
    local limit=$1
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 1
    done
    return 1
}

check "the window titled Sonorive opens" wait_for 90 drive find
if [ "$failed" -ne 0 ]; then
    shot sonorive-wine-report
    report
    exit 1
fi
sleep 1
shot sonorive-wine-start

check "the file is dropped on the file list" drive drop "$(winepath -w "$in/$name.wav")"
sleep 1
check "开始分割 is clicked" drive click-start
# The run's last message says how it ended.
check "the run ends" wait_for 300 grep -qE 'status=(处理完成|已停止)' "$messages"
check "the file is finished" grep -qF "status=完成: $name.wav" "$messages"
check "no file failed" bash -c "! grep -qE 'status=处理失败|^\[[0-9.]*\] box ' '$messages'"
check "the run wrote segments_meta.json" test -f "$out/segments_meta.json"
# The poll shows "处理完成" within its interval.
sleep 1
shot sonorive-wine-finished

check "the window wrote the files the Linux command line does" \
    [ "$(listing "$work/out-linux/$name")" = "$(listing "$out")" ]
for clip in "$work/out-linux/$name"/chunk_*.wav; do
    check "$(basename "$clip") is byte-identical" cmp -s "$clip" "$out/$(basename "$clip")"
done
check "segments_meta.json is the Linux one with CR LF line breaks" \
    cmp -s <(crlf_of "$work/out-linux/$name/segments_meta.json") \
    "$out/segments_meta.json"

# The window as it was when a check failed, while it is still open.
[ "$failed" -eq 0 ] || shot sonorive-wine-report
check "the close box is used" drive close
app_status=0
wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || true
wait "$app_pid" || app_status=$?
app_pid=""
check "closing the window ends the program with status 0" [ "$app_status" -eq 0 ]

[ "$failed" -eq 0 ] || report
echo "windows window: $passed passed, $failed failed (screenshots in $shots)"
[ "$failed" -eq 0 ]
