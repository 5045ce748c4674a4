#!/usr/bin/env bash
# Cross-builds the Windows pieces the portable folder and its tests need, from Debian's source
# packages: Tcl/Tk 8.6 (DLLs, script libraries, headers, import libraries), a minimal static
# FFmpeg (ffmpeg.exe, ffprobe.exe) that is the Windows test fixture and the folder's ffbin,
# kissfft (a static library, for speaker grouping) and a static libcurl with Schannel (HTTPS for
# the recognition service).
#
# Each component is cached outside the repository, keyed by its source versions, the cross compiler
# and its recipe, and rebuilt only when its folder is missing. Prints the path of a folder that
# links every component as the last line of stdout; everything else goes to stderr:
#   deps=$(scripts/build-win-deps.sh | tail -n 1)
#   $deps/tcltk/{bin,lib,include}   tcl86.dll tk86.dll zlib1.dll, lib/tcl8.6 lib/tk8.6, import libs
#   $deps/ffmpeg/bin                ffmpeg.exe ffprobe.exe
#   $deps/kissfft/{lib,include}     libkissfft-float.a (static) with its CMake package files
#   $deps/curl/{include,lib}        curl/curl.h, libcurl.a, lib/cmake/CURL (CURL::libcurl)
set -euo pipefail

log() { echo "build-win-deps: $*" >&2; }
die() {
    log "error: $*"
    exit 1
}

cache_root=${SONORIVE_CACHE:-$HOME/.cache/sonorive}
jobs=${SONORIVE_DEPS_JOBS:-2}
host=x86_64-w64-mingw32
cross_cc=$host-gcc-posix
src_list=/etc/apt/sources.list.d/sonorive-deb-src.sources

for tool in "$cross_cc" "$host-g++-posix" "$host-windres" "$host-objdump" apt-get apt-cache dpkg-source \
    tclsh8.6 make cmake; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

# The version apt would fetch now (the candidate), or the installed one when there is none.
pkg_version() {
    local v
    v=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}')
    if [ -z "$v" ] || [ "$v" = "(none)" ]; then
        v=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)
    fi
    [ -n "$v" ] || die "no version known for package $1"
    echo "$v"
}

# Each component is built into a cache folder of its own, keyed by the versions of its source
# packages, the cross toolchain and the text of the functions that build it, so that changing
# one component's recipe rebuilds only that component.
components=(tcltk ffmpeg kissfft curl)
packages_tcltk="tcl8.6 tk8.6"
packages_ffmpeg="ffmpeg"
# A binary package of the source package kissfft: apt-get source fetches the source it comes from.
packages_kissfft="libkissfft-dev"
packages_curl="curl"

toolchain_text=""
compute_toolchain() {
    toolchain_text=$(
        for p in gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64; do
            echo "$p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo none)"
        done
        echo "$cross_cc $("$cross_cc" -dumpfullversion)"
    )
}

declare -A version key_text key
compute_key() { # component
    local c=$1 p pkgs_var="packages_$1" text=""
    for p in ${!pkgs_var}; do
        version[$p]=$(pkg_version "$p")
        text+="$p ${version[$p]}"$'\n'
    done
    text+="$toolchain_text"$'\n'
    text+="recipe $(declare -f "build_$c" "files_$c" fetch_source run_logged | sha256sum | cut -d' ' -f1)"
    key_text[$c]=$text
    key[$c]=$(echo "$text" | sha256sum | cut -c1-16)
}

# Source entries derived from the machine's own Debian binary entries (deb822 and one-line
# formats), so that no archive address lives in the repository.
ensure_deb_src() {
    local tmp
    tmp=$(mktemp)
    {
        echo "# Written by sonorive's scripts/build-win-deps.sh: the binary entries below, as sources."
        shopt -s nullglob
        for f in /etc/apt/sources.list.d/*.sources; do
            [ "$f" = "$src_list" ] && continue
            # One stanza per paragraph; keep the enabled Debian ones (signed by Debian's keyring, or
            # unsigned with a Debian address) whose types include "deb".
            awk '
                function flush() {
                    if (n > 0 && is_deb && !disabled && (signed_debian || (!signed && debian_uri))) {
                        for (i = 1; i <= n; i++) print lines[i]
                        print ""
                    }
                    n = 0; is_deb = 0; disabled = 0; signed = 0; signed_debian = 0; debian_uri = 0
                }
                /^[ \t]*$/ { flush(); next }
                /^#/ { next }
                tolower($1) == "types:" {
                    for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
                    lines[++n] = "Types: deb-src"; next
                }
                tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
                tolower($1) == "signed-by:" { signed = 1 }
                tolower($1) == "signed-by:" && /debian-archive-keyring/ { signed_debian = 1 }
                tolower($1) == "uris:" && /debian/ { debian_uri = 1 }
                { lines[++n] = $0 }
                END { flush() }
            ' "$f"
        done
    } >"$tmp"
    # One-line entries cannot go into a .sources file; they get a .list of their own.
    local list_tmp
    list_tmp=$(mktemp)
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        [ "$f" = "${src_list%.sources}.list" ] && continue
        awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$f" >>"$list_tmp"
    done
    if ! grep -q '^Types: deb-src' "$tmp" && ! [ -s "$list_tmp" ]; then
        rm -f "$tmp" "$list_tmp"
        die "no Debian binary entries found to derive source entries from"
    fi
    if grep -q '^Types: deb-src' "$tmp"; then
        install -m 644 "$tmp" "$src_list"
    fi
    if [ -s "$list_tmp" ]; then
        install -m 644 "$list_tmp" "${src_list%.sources}.list"
    fi
    rm -f "$tmp" "$list_tmp"
    log "apt-get update (with the derived source entries)"
    apt-get update -qq >&2
}

run_logged() { # name, command...: runs niced, output to a log that is shown when it fails
    local name=$1
    shift
    if ! nice -n 10 "$@" >"$work/log/$name.log" 2>&1; then
        tail -n 40 "$work/log/$name.log" >&2
        die "$name failed (log: $work/log/$name.log)"
    fi
}

fetch_source() { # package, version, destination folder
    local pkg=$1 ver=$2 dest=$3 dsc
    mkdir -p "$work/dl/$pkg"
    (cd "$work/dl/$pkg" && apt-get source -qq --download-only -o APT::Sandbox::User=root \
        "$pkg=$ver" >&2) || die "apt-get source $pkg=$ver failed"
    dsc=$(ls "$work/dl/$pkg"/*.dsc | head -n 1)
    mkdir -p "$(dirname "$dest")"
    dpkg-source --no-copy -x "$dsc" "$dest" >"$work/log/$pkg-extract.log" 2>&1 ||
        die "dpkg-source -x $dsc failed"
}

# build_<component> OUT WORK: builds into OUT, using WORK for sources and logs ($work/log).
# files_<component>: the files that must exist in OUT afterwards.
files_tcltk() {
    echo bin/tcl86.dll bin/tk86.dll bin/zlib1.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl \
        include/tcl.h include/tk.h lib/libtcl86.dll.a lib/libtk86.dll.a
}
build_tcltk() {
    local prefix=$1
    fetch_source tcl8.6 "${version[tcl8.6]}" "$work/src/tcl"
    fetch_source tk8.6 "${version[tk8.6]}" "$work/src/tk"
    log "Tcl: configure, make -j$jobs, install"
    (
        cd "$work/src/tcl/win"
        run_logged tcl-configure env CC="$cross_cc" ./configure --host=$host --enable-64bit \
            --enable-threads --prefix="$prefix"
        run_logged tcl-make make -j"$jobs"
        run_logged tcl-install make install TCL_EXE=tclsh8.6
    )
    log "Tk: configure, make -j$jobs, install"
    (
        cd "$work/src/tk/win"
        run_logged tk-configure env CC="$cross_cc" ./configure --host=$host --enable-64bit \
            --enable-threads --prefix="$prefix" --with-tcl="$work/src/tcl/win"
        run_logged tk-make make -j"$jobs"
        run_logged tk-install make install TCL_EXE=tclsh8.6
    )
}

files_ffmpeg() {
    echo bin/ffmpeg.exe bin/ffprobe.exe
}
build_ffmpeg() {
    local prefix=$1
    fetch_source ffmpeg "${version[ffmpeg]}" "$work/src/ffmpeg"
    log "FFmpeg: configure, make -j$jobs"
    (
        cd "$work/src/ffmpeg"
        run_logged ffmpeg-configure ./configure --enable-cross-compile --arch=x86_64 \
            --target-os=mingw32 --cross-prefix=$host- --cc="$cross_cc" \
            --disable-everything --disable-doc --disable-network --disable-autodetect \
            --enable-w32threads --disable-x86asm --disable-avdevice --disable-postproc \
            --disable-ffplay --enable-static --disable-shared --extra-ldflags=-static \
            --enable-protocol=file,pipe \
            --enable-demuxer=wav,mp3,mov,matroska \
            --enable-muxer=wav,mp3,mp4,ipod,matroska,null,segment,framemd5 \
            --enable-muxer=pcm_s16le,pcm_s32le,pcm_f32le,pcm_f64le,framecrc \
            --enable-decoder=pcm_s16le,mp3float,aac,h264 \
            --enable-encoder=pcm_s16le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_u8 \
            --enable-parser=mpegaudio,aac,h264 \
            --enable-bsf=aac_adtstoasc \
            --enable-filter=pan,volumedetect,silencedetect,aresample,aformat,anull,asplit,ametadata,anullsink
        run_logged ffmpeg-make make -j"$jobs" ffmpeg.exe ffprobe.exe
    )
    mkdir -p "$prefix/bin"
    cp "$work/src/ffmpeg/ffmpeg.exe" "$work/src/ffmpeg/ffprobe.exe" "$prefix/bin/"
}

files_kissfft() {
    echo lib/libkissfft-float.a include/kissfft/kiss_fftr.h lib/cmake/kissfft/kissfft-config.cmake
}
build_kissfft() {
    local prefix=$1
    fetch_source libkissfft-dev "${version[libkissfft-dev]}" "$work/src/kissfft"
    log "kissfft: configure, make -j$jobs, install"
    # The float real transform as a static library, with the package's own CMake build (and its
    # flags, as Debian builds it); nothing but the library.
    run_logged kissfft-configure cmake -S "$work/src/kissfft" -B "$work/build/kissfft" \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cross_cc" \
        -DCMAKE_CXX_COMPILER="$host-g++-posix" -DCMAKE_BUILD_TYPE=Release \
        -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF \
        -DKISSFFT_PKGCONFIG=OFF -DKISSFFT_OPENMP=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
    run_logged kissfft-make cmake --build "$work/build/kissfft" -j"$jobs"
    run_logged kissfft-install cmake --install "$work/build/kissfft"
}

files_curl() {
    echo include/curl/curl.h lib/libcurl.a lib/cmake/CURL/CURLConfig.cmake
}
# Static, so that the two programs carry it and the portable folder needs no further DLL. HTTP(S)
# only, TLS by Schannel (the system's certificate store, or the trust anchors a program gives it),
# no other optional library: the recognition client needs nothing else.
build_curl() {
    local prefix=$1
    fetch_source curl "${version[curl]}" "$work/src/curl"
    log "curl: configure (Schannel, static), make -j$jobs, install"
    run_logged curl-configure cmake -S "$work/src/curl" -B "$work/build/curl" \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
        -DCMAKE_C_COMPILER="$cross_cc" -DCMAKE_RC_COMPILER=$host-windres \
        -DCMAKE_FIND_ROOT_PATH=/usr/$host -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
        -DCURL_USE_OPENSSL=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
        -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DPICKY_COMPILER=OFF
    run_logged curl-make make -C "$work/build/curl" -j"$jobs"
    run_logged curl-install make -C "$work/build/curl" install
}

# Checks one component's shape: its files are there, and nothing needs a MinGW runtime DLL
# (libgcc_s, libwinpthread, libstdc++), which the portable folder does not carry.
verify() { # component, folder
    local c=$1 d=$2 f dll
    for f in $("files_$c"); do
        [ -e "$d/$f" ] || die "missing after the build: $d/$f"
    done
    shopt -s nullglob
    for f in "$d"/bin/*.dll "$d"/bin/*.exe; do
        for dll in $("$host-objdump" -p "$f" | awk '/DLL Name:/ {print tolower($3)}'); do
            case "$dll" in
            lib*) die "$f needs $dll" ;;
            esac
        done
    done
    shopt -u nullglob
}

component_dir() { echo "$cache_root/win-${1}-${key[$1]}"; }

compute_toolchain
for c in "${components[@]}"; do
    compute_key "$c"
done
missing=()
for c in "${components[@]}"; do
    [ -e "$(component_dir "$c")/.complete" ] || missing+=("$c")
done
if [ ${#missing[@]} -gt 0 ]; then
    mkdir -p "$cache_root"
    exec 9>"$cache_root/win-deps.lock"
    flock 9
    # Fetch fresh indexes (binary and source together), then key on what will be fetched.
    ensure_deb_src
    for c in "${components[@]}"; do
        compute_key "$c"
        dir=$(component_dir "$c")
        [ -e "$dir/.complete" ] && continue
        # Installed straight into the cache folder, so that installed files that name their own
        # place (tclConfig.sh) name the right one; it counts only once ".complete" is written.
        log "building $c into $dir"
        start=$(date +%s)
        work=$cache_root/work-$c-${key[$c]}
        rm -rf "$work" "$dir"
        mkdir -p "$work/log" "$dir"
        "build_$c" "$dir"
        echo "${key_text[$c]}" >"$dir/key.txt"
        verify "$c" "$dir"
        cp -r "$work/log" "$dir/log"
        rm -rf "$work"
        touch "$dir/.complete"
        log "built $c in $(($(date +%s) - start)) s"
    done
    flock -u 9
fi

# One folder naming every component, as the callers expect it: $deps/<component>.
all_key=$(for c in "${components[@]}"; do echo "$c ${key[$c]}"; done | sha256sum | cut -c1-16)
deps=$cache_root/win-deps-$all_key
for c in "${components[@]}"; do
    verify "$c" "$(component_dir "$c")"
done
if [ ! -e "$deps/.complete" ]; then
    tmp=$(mktemp -d "$cache_root/win-deps-tmp.XXXXXX")
    for c in "${components[@]}"; do
        ln -s "$(component_dir "$c")" "$tmp/$c"
    done
    touch "$tmp/.complete"
    rm -rf "$deps"
    mv -T "$tmp" "$deps" 2>/dev/null || rm -rf "$tmp"
fi
log "ready: $deps"
echo "$deps"
