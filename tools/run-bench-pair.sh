#!/usr/bin/env bash
# Runs the benchmarks of two builds (x86-64 and i686) in one go, one after the other on the
# same machine, and prints the micro-benchmarks side by side, then each build's two-process
# table. Figures on a shared machine are noisy: compare ratios, not single values.
# Usage: tools/run-bench-pair.sh BUILD_A BUILD_B [MIN_TIME]   (MIN_TIME in s, default 0.05)
set -euo pipefail
a=$1
b=$2
min_time=${3:-0.05}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for prog in "$a"/bin/bench_*; do
    name=$(basename "$prog")
    [ "$name" = bench_two_process ] && continue
    if [ ! -x "$b/bin/$name" ]; then echo "== $name: not in $b" >&2; continue; fi
    for side in a b; do
        dir=${!side}
        "$dir/bin/$name" --benchmark_min_time="$min_time" --benchmark_format=csv \
            >"$tmp/$side.csv" 2>/dev/null
    done
    echo "== $name (real time per iteration; B/A > 1: B slower)"
    awk -F, -v A="$(basename "$(realpath "$a")")" -v B="$(basename "$(realpath "$b")")" '
        function unit(v, u) { return u == "ns" ? v : u == "us" ? v * 1e3 : u == "ms" ? v * 1e6 : v * 1e9 }
        FNR == 1 { next }   # the header line of each file
        NR == FNR { ta[$1] = unit($3, $5); order[++n] = $1; next }
        { tb[$1] = unit($3, $5) }
        END {
            printf "%-58s %14s %14s %7s\n", "benchmark", A " ns", B " ns", "B/A"
            for (i = 1; i <= n; ++i) {
                k = order[i]
                if (!(k in tb)) continue
                printf "%-58s %14.0f %14.0f %7.2f\n", substr(k, 1, 58), ta[k], tb[k], ta[k] > 0 ? tb[k] / ta[k] : 0
            }
        }' "$tmp/a.csv" "$tmp/b.csv"
done

for dir in "$a" "$b"; do
    if [ -x "$dir/bin/bench_two_process" ]; then
        echo "== bench_two_process --quick ($dir)"
        "$dir/bin/bench_two_process" --quick
    fi
done
