#!/usr/bin/env bash
# Windows DLLs: fails when a DLL exports anything but Orvex_* under its plain name (no @N
# stdcall decoration, no leading underscore), or imports a DLL that is not part of Windows
# (a C++ runtime, winpthread or zlib DLL would have to ship beside it).
# Usage: check_dll_exports.sh OBJDUMP DLL...
set -u
objdump=$1; shift
system='^(KERNEL32|WS2_32|msvcrt|USER32|ADVAPI32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for dll in "$@"; do
    dump=$("$objdump" -p "$dll") || { echo "$dll: objdump failed"; exit 1; }
    # Export table rows: "[ordinal] name" after the "[Ordinal/Name Pointer] Table" line.
    exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
        on && /^[ \t]*\[/ {print $NF; next} on && NF == 0 {on=0}')
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
    bad=$(printf '%s\n' "$exports" | grep -v -E '^Orvex_[A-Za-z0-9_]+$' | grep -v '^$' || true)
    count=$(printf '%s\n' "$exports" | grep -c -E '^Orvex_' || true)
    foreign=$(printf '%s\n' "$imports" | grep -v -i -E "$system" | grep -v '^$' || true)
    if [ -n "$bad" ]; then echo "$dll exports names outside plain Orvex_*:"; echo "$bad"; status=1; fi
    if [ "$count" -lt 3 ]; then echo "$dll exports only $count Orvex_ names"; status=1; fi
    if [ -n "$foreign" ]; then echo "$dll imports non-system DLLs:"; echo "$foreign"; status=1; fi
    echo "$dll: $count Orvex_ exports; imports $(echo $imports)"
done
exit $status
