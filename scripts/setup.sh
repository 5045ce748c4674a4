#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake pkgconf make clang-format bc
    # fuzz targets: clang with libFuzzer and the sanitizers' runtime
    clang-14 libclang-rt-14-dev
    # media tools and speech fixtures; python3 runs the benchmark scripts
    ffmpeg espeak-ng python3
    # GNU parallel, for the test that shares one list of files among three runs
    parallel
    # Slurm and munge, for the one-node cluster that scripts/try-slurm.sh starts
    slurmctld slurmd slurm-client munge
    # libraries
    libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
    libsecret-1-dev libglib2.0-dev
    # speaker grouping: FFT and linear algebra
    libkissfft-dev libeigen3-dev
    # HTTPS for the recognition service; cpp-httplib, OpenSSL and its tool for the loopback test
    # service and its throw-away certificates
    libcurl4-openssl-dev ca-certificates libcpp-httplib-dev libssl-dev openssl
    # private keyring session for the credential tests
    dbus dbus-daemon gnome-keyring
    # the window: Tk, drag and drop, a CJK font, a virtual display and screenshots for its tests
    tk8.6-dev tkdnd fonts-wqy-microhei xvfb xauth imagemagick
    # Windows cross build and its tests
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
    # Tcl/Tk and FFmpeg for Windows from source packages (scripts/build-win-deps.sh): dpkg-source,
    # a host tclsh for the install step
    dpkg-dev xz-utils tcl8.6
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
