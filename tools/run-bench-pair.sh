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
        "$dir/bin/$name" --benchmark_min_time="$min_time" --benchmark_color=false \
            >"$tmp/$side.txt" 2>/dev/null || echo "== $name failed in $dir" >&2
    done
    if ! grep -qE '^[^ ]+ +[0-9.e+-]+ (ns|us|ms|s) ' "$tmp/a.txt"; then
        # A program that prints its own report rather than a benchmark table.
        for side in a b; do
            echo "== $name (${!side})"
            cat "$tmp/$side.txt"
        done
        continue
    fi
    echo "== $name (real time per iteration; B/A > 1: B slower)"
    # Console lines: name, real time, unit, CPU time, unit, iterations, counters.
    awk -v A="$(basename "$(realpath "$a")")" -v B="$(basename "$(realpath "$b")")" '
        function ns(v, u) { return u == "ns" ? v : u == "us" ? v * 1e3 : u == "ms" ? v * 1e6 : v * 1e9 }
        $2 !~ /^[0-9.e+-]+$/ || $3 !~ /^(ns|us|ms|s)$/ { next }
        NR == FNR { ta[$1] = ns($2, $3); order[++n] = $1; next }
        { tb[$1] = ns($2, $3) }
        END {
            printf "%-62s %13s %13s %6s\n", "benchmark", A " ns", B " ns", "B/A"
            for (i = 1; i <= n; ++i) {
                k = order[i]
                if (!(k in tb)) continue
                printf "%-62s %13.0f %13.0f %6.2f\n", substr(k, 1, 62), ta[k], tb[k], (ta[k] > 0 ? tb[k] / ta[k] : 0)
            }
        }' "$tmp/a.txt" "$tmp/b.txt"
done

for dir in "$a" "$b"; do
    if [ -x "$dir/bin/bench_two_process" ]; then
        echo "== bench_two_process --quick ($dir)"
        "$dir/bin/bench_two_process" --quick
    fi
done
