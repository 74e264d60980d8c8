#!/usr/bin/env bash
# Prepares the Windows cross builds: installs the Debian packages they need when missing
# (mingw-w64 with the posix thread model, its zlib, wine), then builds the libraries that
# Debian ships no mingw build of (SQLite, libjpeg, GoogleTest) from Debian's own sources into
# DEPS/<arch> (x86 and x64), each once: what is there already is skipped.
#
# Usage: tools/setup-windows.sh DEPS
#   DEPS/src        Debian source packages (SQLite, libjpeg-turbo), fetched with a private apt
#                   configuration
#   DEPS/x86, x64   include/ and lib/ with sqlite3.h, libsqlite3.a, jpeglib.h, libjpeg.a,
#                   gtest/, libgtest*.a
# Nothing is downloaded except from the Debian archive the machine's own apt sources name.
set -euo pipefail

deps=${1:?usage: tools/setup-windows.sh DEPS}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=${JOBS:-2}

log() { echo "setup-windows: $*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=900)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# --- Debian packages ---------------------------------------------------------------------
# wine32 is an i386 package: the 64-bit prefix runs x86 programs through it.
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
          wine wine64 wine32:i386 fonts-wine googletest tcl dpkg-dev xz-utils cmake)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
        log "missing packages (${missing[*]}); run as root to install them" >&2
        exit 1
    fi
    log "installing ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get "${apt_opts[@]}" update -qq
    $SUDO apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Debian source packages, through a private apt configuration ------------------------
# The deb-src line names the archive and suite of the system's own first Debian source; the
# system's apt configuration and lists stay untouched.
private_apt=()
private_apt_setup() {
    [ ${#private_apt[@]} -eq 0 ] || return 0
    local src=$deps/src
    mkdir -p "$src/apt/lists/partial" "$src/apt/archives/partial"
    local uri suite
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
        suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    else
        read -r uri suite < <(awk '$1 == "deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list)
    fi
    : "${uri:?no Debian archive found in the apt sources}" "${suite:?no suite found}"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
        > "$src/apt/sources.list"
    private_apt=(-o Dir::Etc::SourceList="$src/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o Dir::State::Lists="$src/apt/lists" -o Dir::Cache::Archives="$src/apt/archives"
                 -o Debug::NoLocking=1)
    log "reading the source package lists of $uri $suite"
    apt-get "${private_apt[@]}" update -qq
}

# Unpacks the source package $1 into DEPS/src/$1-VERSION (once) and prints that folder.
source_tree() {
    local package=$1 src=$deps/src tree
    mkdir -p "$src"
    tree=$(find "$src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
    if [ -z "$tree" ] || [ ! -f "$tree/.unpacked" ]; then
        private_apt_setup >&2
        log "fetching the $package source package" >&2
        rm -rf "$src/$package-"[0-9]*/
        (cd "$src" && apt-get "${private_apt[@]}" source -qq "$package" >&2)
        tree=$(find "$src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
        touch "$tree/.unpacked"
    fi
    echo "$tree"
}

sqlite_amalgamation() {
    local src=$deps/src
    if [ -f "$src/sqlite3.c" ] && [ -f "$src/sqlite3.h" ]; then return; fi
    local tree
    tree=$(source_tree sqlite3)
    log "making the SQLite amalgamation in $tree"
    mkdir -p "$tree/bld"
    (cd "$tree/bld" && ../configure --disable-tcl >/dev/null && make -j "$jobs" sqlite3.c sqlite3.h >/dev/null)
    cp "$tree/bld/sqlite3.c" "$tree/bld/sqlite3.h" "$src/"
}

# libjpeg (for the demo programs): a static build of libjpeg-turbo's libjpeg API, without
# the SIMD code (it needs nasm) and without TurboJPEG.
jpeg_for() {
    local arch=$1 triple=$2 processor=$3 tree=$4
    local out=$deps/$arch bld=$deps/$arch/obj/jpeg
    [ -f "$out/lib/libjpeg.a" ] && return
    log "compiling libjpeg for $arch"
    mkdir -p "$bld"
    cat > "$bld/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
    cmake -S "$tree" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$bld/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DWITH_SIMD=OFF \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$bld" -j 1 --target jpeg-static >/dev/null
    cp "$bld/libjpeg.a" "$out/lib/"
    cp "$tree/jpeglib.h" "$tree/jmorecfg.h" "$tree/jerror.h" "$bld/jconfig.h" "$out/include/"
}

# --- per architecture ---------------------------------------------------------------------
build_arch() {
    local arch=$1 triple=$2 processor=$3
    local out=$deps/$arch cc=${2}-gcc-posix cxx=${2}-g++-posix
    mkdir -p "$out/include" "$out/lib" "$out/obj"
    if [ ! -f "$out/lib/libsqlite3.a" ]; then
        log "compiling SQLite for $arch"
        $cc -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$deps/src/sqlite3.c" \
            -o "$out/obj/sqlite3.o"
        "$triple-ar" rcs "$out/lib/libsqlite3.a" "$out/obj/sqlite3.o"
        cp "$deps/src/sqlite3.h" "$out/include/"
    fi
    if [ ! -f "$out/lib/libgtest_main.a" ]; then
        log "compiling GoogleTest for $arch"
        local gt=/usr/src/googletest/googletest
        $cxx -std=c++17 -O2 -I "$gt/include" -I "$gt" -c "$gt/src/gtest-all.cc" -o "$out/obj/gtest-all.o"
        $cxx -std=c++17 -O2 -I "$gt/include" -I "$gt" -c "$gt/src/gtest_main.cc" -o "$out/obj/gtest_main.o"
        "$triple-ar" rcs "$out/lib/libgtest.a" "$out/obj/gtest-all.o"
        "$triple-ar" rcs "$out/lib/libgtest_main.a" "$out/obj/gtest_main.o"
        rm -rf "$out/include/gtest" && cp -r "$gt/include/gtest" "$out/include/"
    fi
    jpeg_for "$arch" "$triple" "$processor" "$jpeg_tree"
}

sqlite_amalgamation
jpeg_tree=""
if [ ! -f "$deps/x86/lib/libjpeg.a" ] || [ ! -f "$deps/x64/lib/libjpeg.a" ]; then
    jpeg_tree=$(source_tree libjpeg-turbo)
fi
# The two architectures build side by side (one compiler each on a 2-core machine).
build_arch x86 i686-w64-mingw32 x86 &
x86=$!
build_arch x64 x86_64-w64-mingw32 AMD64
wait "$x86"
log "dependencies ready in $deps"
