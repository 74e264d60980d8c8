#!/usr/bin/env bash
# make install into temporary places, then a C consumer built against the installed files,
# once through find_package(Orvex) and once through pkg-config, each for both builds.
# Usage: check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

echo "== make install PREFIX=$work/prefix"
make -s -C "$source_dir" install BUILD="$build_dir" PREFIX="$work/prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "make install failed"; }
prefix=$work/prefix
libdir=$(cd "$prefix" && ls -d lib*/libOrvex.so | xargs dirname)
for file in include/Orvex.h bin/orvex bin/orvex-unicode share/man/man1/orvex.1 \
            "$libdir/libOrvex.so" "$libdir/libOrvex.so.1" "$libdir/libOrvex.so.1.0.3" \
            "$libdir/libOrvexUnicode.so.1.0.3" "$libdir/pkgconfig/orvex.pc" \
            "$libdir/pkgconfig/orvex-unicode.pc" "$libdir/cmake/Orvex/OrvexConfig.cmake" \
            "$libdir/cmake/Orvex/OrvexConfigVersion.cmake"; do
    [ -e "$prefix/$file" ] || fail "missing $file"
done
for build in Orvex OrvexUnicode; do
    soname=$(objdump -p "$prefix/$libdir/lib$build.so.1.0.3" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "lib$build.so.1" ] || fail "lib$build.so.1.0.3 has the SONAME '$soname'"
done
# The installed programs find their libraries relative to themselves.
env -u LD_LIBRARY_PATH "$prefix/bin/orvex" --help >/dev/null || fail "the installed orvex does not start"
env -u LD_LIBRARY_PATH "$prefix/bin/orvex" --unicode --help >/dev/null ||
    fail "the installed orvex --unicode does not start"
man -l "$prefix/share/man/man1/orvex.1" >/dev/null 2>&1 || ! command -v man >/dev/null ||
    fail "man cannot read orvex.1"

echo "== make install PREFIX=/opt/orvex DESTDIR=$work/stage"
make -s -C "$source_dir" install BUILD="$build_dir" PREFIX=/opt/orvex DESTDIR="$work/stage" >"$work/stage.log" ||
    { cat "$work/stage.log"; fail "make install with DESTDIR failed"; }
[ -e "$work/stage/opt/orvex/include/Orvex.h" ] && [ -e "$work/stage/opt/orvex/bin/orvex" ] ||
    fail "DESTDIR/PREFIX not honoured"

echo "== find_package(Orvex)"
cmake -S "$source_dir/tests/install" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" || { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
"$work/consumer/consumer" 47300
"$work/consumer/consumer_unicode" 47500

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion orvex)" = "1.0.3.2" ] || fail "pkg-config --modversion orvex"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -o "$work/pc_consumer" "$source_dir/tests/install/consumer.c" \
    $(pkg-config --cflags --libs orvex)
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -o "$work/pc_consumer_unicode" "$source_dir/tests/install/consumer.c" \
    $(pkg-config --cflags --libs orvex-unicode)
LD_LIBRARY_PATH="$prefix/$libdir" "$work/pc_consumer" 47700
LD_LIBRARY_PATH="$prefix/$libdir" "$work/pc_consumer_unicode" 47900
echo "check_install: passed"
