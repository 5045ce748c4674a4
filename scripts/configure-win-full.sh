#!/usr/bin/env bash
# Configures the cross build of the whole program for Windows (window, command line and tests)
# against the cross-built Tcl/Tk of scripts/build-win-deps.sh.
#   scripts/configure-win-full.sh [build folder] [extra cmake arguments...]
# The header-only libraries (nlohmann-json, CLI11, Eigen) come from Debian's packages through a
# folder of their own with links to exactly their include folders, so that no other host header can
# reach the cross compiler; kissfft is cross-built like Tcl/Tk.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${1:-build-win-full}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)

deps=$(scripts/build-win-deps.sh | tail -n 1)
tcltk=$deps/tcltk
x=$build/xprefix
rm -rf "$x"
mkdir -p "$x/include" "$x/lib/cmake/nlohmann_json" "$x/lib/cmake/CLI11" "$x/lib/cmake/Eigen3" \
    "$x/lib/pkgconfig"
ln -s /usr/include/nlohmann "$x/include/nlohmann"
ln -s /usr/include/CLI "$x/include/CLI"
ln -s /usr/include/eigen3/Eigen "$x/include/Eigen"

pkg_version() { sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$1"; }
json_version=$(pkg_version /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
cli11_version=$(pkg_version /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
eigen_version=$(pkg_version /usr/share/eigen3/cmake/Eigen3ConfigVersion.cmake)

# Package files of the header-only libraries: an interface target on the linked headers.
write_header_package() { # name, version, target
    local name=$1 version=$2 target=$3
    cat >"$x/lib/cmake/$name/${name}Config.cmake" <<EOF
if(NOT TARGET $target)
    add_library($target INTERFACE IMPORTED)
    set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$x/include")
endif()
EOF
    cat >"$x/lib/cmake/$name/${name}ConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
    if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
        set(PACKAGE_VERSION_EXACT TRUE)
    endif()
endif()
EOF
}
write_header_package nlohmann_json "$json_version" nlohmann_json::nlohmann_json
write_header_package CLI11 "$cli11_version" CLI11::CLI11
write_header_package Eigen3 "$eigen_version" Eigen3::Eigen

# pkg-config files for the Windows Tcl/Tk; the libraries are found by CMake as full paths.
tcl_patch=$(sed -n "s/^TCL_PATCH_LEVEL='\(.*\)'$/\1/p" "$tcltk/lib/tclConfig.sh")
tk_patch=$(sed -n "s/^TK_PATCH_LEVEL='\(.*\)'$/\1/p" "$tcltk/lib/tkConfig.sh")
cat >"$x/lib/pkgconfig/tcl.pc" <<EOF
Name: Tcl
Description: Tcl for Windows, cross-built
Version: 8.6${tcl_patch}
Libs: -L$tcltk/lib -ltcl86
Cflags: -I$tcltk/include
EOF
cat >"$x/lib/pkgconfig/tk.pc" <<EOF
Name: Tk
Description: Tk for Windows, cross-built
Version: 8.6${tk_patch}
Requires: tcl >= 8.6
Libs: -L$tcltk/lib -ltk86
Cflags: -I$tcltk/include
EOF

cat >"$build/toolchain.cmake" <<EOF
# Written by scripts/configure-win-full.sh.
include("$repo/cmake/mingw-w64.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH "$x" "$tcltk" "$deps/kissfft" "$deps/curl")
set(ENV{PKG_CONFIG_LIBDIR} "$x/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(SONORIVE_WIN_DEPS "$deps")
# ctest runs the test programs under wine (scripts/test-windows.sh provides the prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
EOF

# -O2 as in the Linux build: at -O3 GCC 12 gives false -Wrestrict warnings on std::string concatenation.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" -DSONORIVE_WERROR=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
echo "$deps"
