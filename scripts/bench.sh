#!/usr/bin/env bash
# Benchmarks: the core's throughput (trevanix-bench), then the whole converter process
# against a floor program that only reads the input whole and writes it out again.
#
#   scripts/bench.sh [BUILD_DIR]     (default build-bench)
#   JOBS=N          build parallelism (default 2)
#   BENCH_ARGS=...  extra flags for trevanix-bench (e.g. --benchmark_filter=convert_stream)
#   SKIP_CORE=1     skip trevanix-bench, run only the whole-process comparison
#   RECORDS="100000 1000000"   log sizes for the whole-process comparison
#
# The generated logs live in BUILD_DIR/bench-data and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
jobs=${JOBS:-2}
records_list=${RECORDS:-"100000 1000000"}
runs=3

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [[ ! -x /usr/bin/time ]]; then
    echo "bench: /usr/bin/time is missing (Debian package 'time')" >&2
    exit 2
fi

cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DTREVANIX_BENCH=ON -DTREVANIX_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target trevanix-bench gen-log trevanix-floor trevanix-cli

echo
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
if [[ -z ${SKIP_CORE:-} ]]; then
    echo
    echo "== Core throughput (trevanix-bench) =="
    # shellcheck disable=SC2086  # BENCH_ARGS is a list of flags
    "$build/bench/trevanix-bench" ${BENCH_ARGS:-}
fi

data="$build/bench-data"
rm -rf "$data"
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT

# Runs a command under /usr/bin/time -v; prints "seconds peak_kbytes".
measure() {
    local report="$data/time.txt"
    if ! /usr/bin/time -v -o "$report" "$@" >/dev/null; then
        echo "bench: failed: $*" >&2
        cat "$report" >&2
        exit 1
    fi
    awk -F': ' '
        /Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0
            for (i = 1; i <= n; i++) s = s * 60 + p[i]
        }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.3f %d\n", s, rss }' "$report"
}

echo
echo "== Whole process: trevanix-cli -q --profile generic IN OUT against the read/write floor =="
echo "   best of $runs runs each, taken in turn; wall time and peak resident memory"
echo "   targets: CLI time <= 1.5x the floor's, CLI peak memory < 2.5x the input size"
echo
printf '%-10s %9s | %8s %9s | %8s %9s | %10s %10s %10s\n' \
    records "input MB" "floor s" "floor MB" "cli s" "cli MB" "time x" "floor/in" "cli/in"

for records in $records_list; do
    input="$data/log-$records.adi"
    "$build/bench/gen-log" --seed 1 "$records" "$input"
    size=$(wc -c <"$input")
    best_floor="" best_cli="" peak_floor="" peak_cli=""
    for ((run = 0; run < runs; run++)); do
        result=$(measure "$build/bench/trevanix-floor" "$input" "$data/floor.adi")
        read -r t m <<<"$result"
        if [[ -z $best_floor ]] || awk -v a="$t" -v b="$best_floor" 'BEGIN{exit !(a < b)}'; then
            best_floor=$t
        fi
        if [[ -z $peak_floor || $m -lt $peak_floor ]]; then peak_floor=$m; fi
        result=$(measure "$build/cli/trevanix-cli" -q --profile generic "$input" "$data/cli.adi")
        read -r t m <<<"$result"
        if [[ -z $best_cli ]] || awk -v a="$t" -v b="$best_cli" 'BEGIN{exit !(a < b)}'; then
            best_cli=$t
        fi
        if [[ -z $peak_cli || $m -lt $peak_cli ]]; then peak_cli=$m; fi
        # A converter that wrote the wrong thing fast would make the figures meaningless.
        if ((run == 0)); then
            written=$(grep -c '^<EOR>$' "$data/cli.adi" || true)
            if [[ $written != "$records" ]]; then
                echo "bench: trevanix-cli wrote $written records instead of $records" >&2
                exit 1
            fi
        fi
        rm -f "$data/floor.adi" "$data/cli.adi"
    done
    awk -v r="$records" -v size="$size" -v tf="$best_floor" -v mf="$peak_floor" \
        -v tc="$best_cli" -v mc="$peak_cli" 'BEGIN {
            mb = size / 1e6
            ratio = (tf > 0) ? tc / tf : 0
            printf "%-10s %9.1f | %8.2f %9.1f | %8.2f %9.1f | %9.2fx%s %9.2fx %9.2fx%s\n",
                r, mb, tf, mf * 1024 / 1e6, tc, mc * 1024 / 1e6,
                ratio, (ratio <= 1.5 ? " " : "!"),
                mf * 1024 / size, mc * 1024 / size, (mc * 1024 / size < 2.5 ? " " : "!")
        }'
    rm -f "$input"
done
echo "('!' marks a figure past its target; wall times are noisy while others use the machine)"
