#!/usr/bin/env bash
# Runs interop_peer as a slave (SLAVE_PROGRAM) and as a master (MASTER_PROGRAM) against it
# over 127.0.0.1; the two may come from different builds (32-bit and 64-bit x86, Linux and
# Windows). A Windows program (NAME.exe) runs under wine.
# Usage: run_peers.sh SLAVE_PROGRAM MASTER_PROGRAM
set -euo pipefail
slave_program=$1
master_program=$2

runner() { case $1 in *.exe) echo "exec ${WINE:-wine}" ;; *) echo exec ;; esac; }
slave_runner=$(runner "$slave_program")
master_runner=$(runner "$master_program")
master_runner=${master_runner#exec}

coproc SLAVE { $slave_runner "$slave_program" slave; }
slave_pid=$SLAVE_PID
trap 'kill "$slave_pid" 2>/dev/null || true' EXIT
if ! read -r -t 20 word port <&"${SLAVE[0]}" || [ "$word" != ready ]; then
    echo "run_peers: the slave did not start" >&2
    exit 1
fi
port=${port%$'\r'}  # a Windows program ends its lines with CR LF
status=0
timeout 60 $master_runner "$master_program" master "$port" || status=$?
# Closing its standard input ends the slave.
exec {SLAVE[1]}>&-
wait "$slave_pid" || status=1
trap - EXIT
exit $status
