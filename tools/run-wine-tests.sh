#!/usr/bin/env bash
# Runs the Windows builds' test suites under wine.
# Usage: tools/run-wine-tests.sh WIN_BUILD JOBS ARCH... [-- CTEST_ARGUMENTS...]
#   ARCH: a build folder under WIN_BUILD; arguments after -- go to every ctest run
#
# One wine prefix in WIN_BUILD/wineprefix runs both architectures. wine's background
# services inherit the standard output of the wine process that starts them, and ctest
# would wait for that pipe to close after every test: they are started here first, with
# their output on /dev/null, and stopped at the end.
set -euo pipefail
win_build=$(cd "${1:?usage: run-wine-tests.sh WIN_BUILD JOBS ARCH...}" && pwd)
jobs=${2:?}
shift 2
arches=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do arches+=("$1"); shift; done
[ $# -gt 0 ] && shift  # the --

export WINEPREFIX=$win_build/wineprefix
export WINEDEBUG=fixme-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$WINEPREFIX"

trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may run already
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "run-wine-tests: creating the wine prefix $WINEPREFIX (once, 15-20 s)"
fi
wine wineboot </dev/null >/dev/null 2>&1

status=0
for arch in "${arches[@]}"; do
    echo "== Windows $arch under wine"
    # A program that fails is run once more: wine now and then fails to start a process
    # ("failed to map the shared user data"), and the few tests with millisecond bounds
    # see the wine server's delays on a loaded machine. A second failure counts.
    (cd "$win_build/$arch" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2 "$@") || status=1
done
exit $status
