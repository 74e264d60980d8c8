#!/usr/bin/env bash
# The Windows demo programs under wine, against each other over 127.0.0.1 on a free port.
#   wine_demos.sh headless BIN_DIR
#       slave_demo --headless, both master_demo variants --headless and stream_test --verbose
#   wine_demos.sh windows BIN_DIR OUT_DIR
#       the same with real (Win32) windows on a virtual X screen (Xvfb) in a wine virtual
#       desktop; a screenshot of the screen while each window is up goes to OUT_DIR; the
#       programs are closed with SIGINT, which wine delivers as Ctrl+C (the programs then
#       close their windows as the close box would)
# The programs load ..\Include\Windows\Orvex.dll beside BIN_DIR, as they do by default.
# Exit 77 (skipped) only when Xvfb is not installed.
set -u
mode=$1 bin=$2 out=${3:-}
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:-fixme-all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [ -n "${display:-}" ]; then rm -f "/tmp/.X$display-lock" "/tmp/.X11-unix/X$display"; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

# Waits up to $2 tenths of a second for process $1 to end; its status in $status.
wait_end() {
    local pid=$1 tenths=$2
    for ((i = 0; i < tenths; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; return 0; fi
        sleep 0.1
    done
    return 1
}

# Waits up to $3 tenths of a second for the text $2 in the file $1.
wait_text() {
    for ((i = 0; i < $3; i++)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The wine services must not inherit a pipe of this script's caller (see run-wine-tests.sh).
wineserver -p </dev/null >/dev/null 2>&1 || true
"$wine" wineboot </dev/null >/dev/null 2>&1

if [ "$mode" = windows ]; then
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "SKIPPED: Xvfb is not installed (tools/install-deps.sh gui installs it)"
        exit 77
    fi
    display=""
    for n in $(seq 141 190); do
        if [ -e "/tmp/.X$n-lock" ]; then
            owner=$(tr -dc '0-9' <"/tmp/.X$n-lock" 2>/dev/null)
            if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
                rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
            fi
        fi
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
    done
    [ -n "$display" ] || fail "no free display number"
    Xvfb ":$display" -screen 0 800x600x24 -fbdir "$work" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 100; i++)); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    [ -S "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start"
    export DISPLAY=":$display"
    mkdir -p "$out"
    # The demo programs open their windows in the wine virtual desktop "orvex", which draws
    # the window frames (Xvfb has no window manager); other programs of the prefix do not.
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v orvex /d 800x600 /f \
        </dev/null >/dev/null 2>&1 || fail "cannot set up the virtual desktop"
    for program in master_demo slave_demo stream_test logo_slave; do
        "$wine" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program.exe\\Explorer" \
            /v Desktop /d orvex /f </dev/null >/dev/null 2>&1 ||
            fail "cannot set up the virtual desktop"
    done
fi

run() {
    local program=$1
    shift
    exec "$wine" "$bin/$program.exe" "$@"
}

shot() {
    sleep "$2"
    python3 "$(dirname "$0")/xwd_to_png.py" "$work/Xvfb_screen0" "$out/$1.png" ||
        fail "no screenshot $1"
    echo "screenshot $out/$1.png"
}


# The slave demo on a free high port (another port when the first is taken).
slave=""
for ((try = 0; try < 5; try++)); do
    port=$((20000 + RANDOM % 40000))
    mkfifo "$work/slave.in.$try"
    if [ "$mode" = windows ]; then
        (run slave_demo --port "$port") <"$work/slave.in.$try" >"$work/slave.log" 2>&1 &
    else
        (run slave_demo --headless --port "$port") <"$work/slave.in.$try" >"$work/slave.log" 2>&1 &
    fi
    slave=$!
    pids+=("$slave")
    exec {slave_in}>"$work/slave.in.$try"
    if [ "$mode" = windows ]; then
        sleep 4
        kill -0 "$slave" 2>/dev/null && break
    else
        wait_text "$work/slave.log" 'window "Slave Demo' 200 && break
    fi
    exec {slave_in}>&-
    wait_end "$slave" 50
    slave=""
done
[ -n "$slave" ] || fail "slave_demo did not start"
[ "$mode" = windows ] && shot slave_demo 1

for variant in callback polling; do
    flag=""
    [ "$variant" = polling ] && flag="--polling"
    if [ "$mode" = windows ]; then
        (run master_demo $flag --port "$port") </dev/null >"$work/master_$variant.log" 2>&1 &
        master=$!
        pids+=("$master")
        shot "master_demo_$variant" 4
        kill -0 "$master" 2>/dev/null || fail "master_demo ($variant) ended by itself"
        kill -INT "$master"
        wait_end "$master" 150 || fail "master_demo ($variant) did not close"
        [ "$status" -eq 0 ] || fail "master_demo ($variant) ended with $status"
    else
        (run master_demo --headless $flag --checks 2 --text "Grüße" --port "$port") \
            </dev/null >"$work/master_$variant.log" 2>&1 &
        master=$!
        pids+=("$master")
        wait_end "$master" 600 || fail "master_demo ($variant) did not end"
        [ "$status" -eq 0 ] || fail "master_demo ($variant) ended with $status"
        grep -q "check 2 of 2: local and slave values agree" "$work/master_$variant.log" ||
            fail "master_demo ($variant): the values do not agree"
    fi
done

(run stream_test --verbose --port "$port") </dev/null >"$work/stream.log" 2>&1 &
stream=$!
pids+=("$stream")
wait_end "$stream" 600 || fail "stream_test did not end"
[ "$status" -eq 0 ] || fail "stream_test ended with $status"
grep -q "1024 of 1048576 bytes acknowledged" "$work/stream.log" || fail "stream_test: no progress"
grep -q "stream canceled by callback" "$work/stream.log" || fail "stream_test: not canceled"

if [ "$mode" = windows ]; then
    # The callback variant once more, against a slave that serves it the logo.
    port2=$((port + 1))
    mkfifo "$work/logo.in"
    (exec "$wine" "$bin/logo_slave.exe" "$port2") <"$work/logo.in" >"$work/logo_slave.log" 2>&1 &
    logo=$!
    pids+=("$logo")
    exec {logo_in}>"$work/logo.in"
    wait_text "$work/logo_slave.log" ready 200 || fail "logo_slave did not start"
    (run master_demo --port "$port2") </dev/null >"$work/master_logo.log" 2>&1 &
    master=$!
    pids+=("$master")
    shot master_demo_logo 4
    kill -INT "$master"
    wait_end "$master" 150 || fail "master_demo (logo) did not close"
    [ "$status" -eq 0 ] || fail "master_demo (logo) ended with $status"
    exec {logo_in}>&-
    wait_end "$logo" 100 || fail "logo_slave did not end"

    shot slave_demo_after_clients 1
    kill -INT "$slave"
else
    grep -q "Connect: Master:1 IP: 127.0.0.1" "$work/slave.log" || fail "slave_demo: no connect line"
    echo close >&"$slave_in"
fi
wait_end "$slave" 150 || fail "slave_demo did not close"
[ "$status" -eq 0 ] || fail "slave_demo ended with $status"
exec {slave_in}>&-
for f in "$work"/master_*.log "$work/stream.log"; do echo "--- $(basename "$f")"; tr -d '\r' <"$f"; done
echo "passed"
