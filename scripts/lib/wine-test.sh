# Set-up shared by the scripts that run the packaged Windows programs under wine. Sourced after
# the caller has set $build (the Windows build folder) and $deps (scripts/build-win-deps.sh's
# folder); gives $work (a scratch folder), $portable (the packaged folder in it) and $in (a folder
# for input files), the check helpers, and a wine prefix: the caller's $WINEPREFIX, or one of its
# own. Everything made here is removed at exit; a function `on_exit`, when the caller defines
# one, runs first.

# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

work=$(mktemp -d)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix=$(mktemp -d)
    export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_test_cleanup() {
    if declare -F on_exit >/dev/null; then
        on_exit || true
    fi
    if [ -n "$own_prefix" ]; then
        wineserver -k 2>/dev/null || true
        rm -rf "$own_prefix"
    fi
    rm -rf "$work"
}
trap wine_test_cleanup EXIT
if [ -n "$own_prefix" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi

portable=$(scripts/package-win.sh "$build" "$work/portable" "$deps" | tail -n 1)
in=$work/in
mkdir -p "$in"

# make_three_tones PATH: a stereo 16-bit WAV of three stretches of tone between silences, made
# the same on every run: three clips.
make_three_tones() {
    local graph="sine=frequency=440:sample_rate=44100:duration=1.5,apad=pad_dur=1.0[a];"
    graph+="sine=frequency=550:sample_rate=44100:duration=1.2,apad=pad_dur=0.9[b];"
    graph+="sine=frequency=660:sample_rate=44100:duration=1.4[c];"
    graph+="[a][b][c]concat=n=3:v=0:a=1,pan=stereo|c0=c0|c1=c0"
    ffmpeg -v error -f lavfi -i "$graph" -map_metadata -1 -fflags +bitexact -c:a pcm_s16le "$1"
}

# split_on_linux OUTPUT INPUT...: the Linux build's sonorive-cli ($linux_cli) with Debian's
# ffmpeg from PATH; its output is shown when it fails.
split_on_linux() {
    local out=$1
    shift
    "$linux_cli" split -o "$out" -- "$@" >"$work/linux.log" 2>&1 || {
        cat "$work/linux.log"
        echo "the Linux split failed" >&2
        exit 1
    }
}

# Folder contents as one comparable text: the relative paths of its files, sorted.
listing() { (cd "$1" && find . -type f | LC_ALL=C sort); }
# Everything below a folder with its size, for the report of a failed test.
show_folder() { (cd "$1" && find . -printf '%p %s\n' 2>/dev/null | LC_ALL=C sort) || true; }
# A text file with LF line breaks given CR LF ones, as the Windows build writes it.
crlf_of() { perl -pe 's/\n/\r\n/' "$1"; }
