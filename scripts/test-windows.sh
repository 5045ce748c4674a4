#!/usr/bin/env bash
# Cross-builds the whole program for Windows against Tcl/Tk and a minimal FFmpeg cross-built from
# Debian's sources (cached outside the repository, see scripts/build-win-deps.sh), runs every test
# program under wine (ctest, with wine as the cross-compiling emulator) and then
# scripts/test-windows-cli.sh against the Linux build's sonorive-cli and scripts/test-windows-gui.sh
# with the window (its screenshots stay in build-win-full/screenshots). The wine part runs under one
# virtual display (Tk needs the wineserver to start with one) in a wine prefix of its own that is
# removed afterwards. The recognition tests reach a loopback stand-in for the service, a Linux
# process started here (scripts/lib/fake-doubao-service.sh), through SONORIVE_TEST_DOUBAO_SERVICE.
#   scripts/test-windows.sh [linux sonorive-cli] [shared test media folder]
# The Linux sonorive-cli defaults to build/src/cli/sonorive-cli. Without a folder of test media
# made by the Linux tests (SONORIVE_TEST_MEDIA, see tests/support/fixtures.h), the tests that need
# generated media skip.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --under-display ]; then
    build=$2 deps=$3 linux_cli=$4 media=$5 service_program=$6
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    service=$(mktemp -d)
    cleanup() {
        scripts/lib/fake-doubao-service.sh stop "$service"
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX" "$service"
    }
    trap cleanup EXIT
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # The recognition tests talk to a Linux process on the loopback interface.
    scripts/lib/fake-doubao-service.sh start "$service" "$service_program"
    SONORIVE_TEST_DOUBAO_SERVICE=$(winepath -w "$service")
    export SONORIVE_TEST_DOUBAO_SERVICE
    # Tcl/Tk's DLLs for the tests that load them; the Windows FFmpeg for the tests that run it.
    WINEPATH=$(winepath -w "$deps/tcltk/bin")
    SONORIVE_FFMPEG=$(winepath -w "$deps/ffmpeg/bin/ffmpeg.exe")
    SONORIVE_FFPROBE=$(winepath -w "$deps/ffmpeg/bin/ffprobe.exe")
    export WINEPATH SONORIVE_FFMPEG SONORIVE_FFPROBE
    if [ -n "$media" ]; then
        SONORIVE_TEST_MEDIA=$(winepath -w "$media")
        export SONORIVE_TEST_MEDIA
    else
        unset SONORIVE_TEST_MEDIA
    fi

    tests_status=0
    # Two at a time: a test that waits for wine or for FFmpeg leaves the other processor idle.
    ctest --test-dir "$build" --output-on-failure -j 2 || tests_status=$?

    cli_status=0
    scripts/test-windows-cli.sh "$build" "$linux_cli" "$deps" || cli_status=$?

    gui_status=0
    scripts/test-windows-gui.sh "$build" "$linux_cli" "$deps" "$build/screenshots" ||
        gui_status=$?
    [ "$tests_status" -eq 0 ] && [ "$cli_status" -eq 0 ] && [ "$gui_status" -eq 0 ]
    exit
fi

linux_cli=$(readlink -f "${1:-build/src/cli/sonorive-cli}")
media=""
[ -n "${2:-}" ] && media=$(readlink -f "$2")
build=build-win-full
# The loopback stand-in for the recognition service, built with the Linux tests.
service_program=$(dirname "$(dirname "$(dirname "$linux_cli")")")/tests/asr/fake_doubao_service
[ -x "$service_program" ] || {
    echo "test-windows: no $service_program (build the Linux tests first)" >&2
    exit 1
}
# Configuring builds (or finds) the cross-built dependencies and names their folder last.
deps=$(scripts/configure-win-full.sh "$build" | tail -n 1)
cmake --build "$build" -j "$(nproc)"
xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --under-display "$(pwd)/$build" "$deps" "$linux_cli" \
    "$media" "$service_program"
