#!/usr/bin/env bash
# Benchmarks: the core's throughput (trevanix-bench), then the whole converter process
# against a floor program that reads the input whole, passes over it once, writes it whole and
# syncs it to disk, and the converter on hostile shapes of input against a realistic log.
#
#   scripts/bench.sh [BUILD_DIR]     (default build-bench)
#   JOBS=N          build parallelism (default 2)
#   BENCH_ARGS=...  extra flags for trevanix-bench (e.g. --benchmark_filter=convert_stream)
#   SKIP_CORE=1     skip trevanix-bench, run only the whole-process comparison
#   RECORDS="100000 1000000"   log sizes for the whole-process comparison
#   RUNS=N          runs of each whole-process case, the median shown (default 5)
#
# The generated logs live in BUILD_DIR/bench-data and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
jobs=${JOBS:-2}
records_list=${RECORDS:-"100000 1000000"}
runs=${RUNS:-5}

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
    # The converter's log lines would bury the tables: kept aside, shown only on a failure.
    if ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$data/stderr.txt"; then
        echo "bench: failed: $*" >&2
        cat "$data/stderr.txt" "$report" >&2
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

# The median of a list of numbers, one a line.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; m = int((NR + 1) / 2);
        printf "%s\n", (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'
}

# Runs a command `runs` times; prints "median_seconds median_peak_kbytes".
measure_median() {
    local times=() peaks=() t m
    for ((run = 0; run < runs; run++)); do
        read -r t m <<<"$(measure "$@")"
        times+=("$t")
        peaks+=("$m")
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" \
        "$(printf '%s\n' "${peaks[@]}" | median)"
}

cli="$build/cli/trevanix-cli"
# As the figures in the README were taken: huge pages for malloc where the system has them.
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1

echo
echo "== Whole process against the durable floor (read whole, one pass, write whole, fsync) =="
echo "   median of $runs runs each; wall time and peak resident memory"
echo "   targets: -q --profile generic <= 1.25x the floor's time on 1,000,000 QSOs, the default"
echo "   run <= 1.5x, peak memory of both <= 1.3x the input; both <= 1.5x on 100,000 QSOs"
echo
printf '%-10s %-22s %9s %8s %9s %8s %9s\n' records run "input MB" "s" "peak MB" "x floor" "x input"

# The converter's invocations, by the name the table shows.
declare -A invocations=(
    ["-q --profile generic"]="-q --profile generic"
    ["default"]=""
    ["--repair"]="--repair"
)
realistic_per_byte=""
for records in $records_list; do
    input="$data/log-$records.adi"
    "$build/bench/gen-log" --seed 1 "$records" "$input"
    size=$(wc -c <"$input")
    read -r floor_s floor_kb <<<"$(measure_median "$build/bench/trevanix-floor" "$input" "$data/out.adi")"
    for name in floor "-q --profile generic" default "--repair"; do
        if [[ $name == floor ]]; then
            t=$floor_s
            kb=$floor_kb
        else
            # shellcheck disable=SC2086  # the invocation is a list of flags
            read -r t kb <<<"$(measure_median "$cli" ${invocations[$name]} "$input" "$data/out.adi")"
            # A converter that wrote the wrong thing fast would make the figures meaningless.
            written=$(grep -c '^<EOR>$' "$data/out.adi" || true)
            if [[ $written != "$records" ]]; then
                echo "bench: trevanix-cli $name wrote $written records instead of $records" >&2
                exit 1
            fi
        fi
        awk -v r="$records" -v name="$name" -v size="$size" -v t="$t" -v kb="$kb" \
            -v tf="$floor_s" -v big="$((records >= 1000000))" 'BEGIN {
                ratio = (tf > 0) ? t / tf : 0
                limit = (name == "-q --profile generic" && big) ? 1.25 : 1.5
                watched = (name == "-q --profile generic" || name == "default")
                mem = kb * 1024 / size
                printf "%-10s %-22s %9.1f %8.2f %9.1f %7.2fx%s %8.2fx%s\n", r, name, size / 1e6,
                    t, kb * 1024 / 1e6, ratio, (watched && ratio > limit ? "!" : " "), mem,
                    (watched && big && mem > 1.3 ? "!" : " ")
            }'
    done
    if [[ $records == 100000 ]]; then
        realistic_per_byte=$(awk -v t="$(measure_median "$cli" -q --profile generic "$input" \
            "$data/out.adi" | cut -d' ' -f1)" -v size="$size" 'BEGIN { printf "%.12f", t / size }')
    fi
    rm -f "$input" "$data/out.adi"
done

echo
echo "== Hostile shapes: trevanix-cli -q --profile generic, time per byte against the realistic"
echo "   log of 100,000 QSOs (target <= 3x) =="
echo
if [[ -z $realistic_per_byte ]]; then
    input="$data/log-100000.adi"
    "$build/bench/gen-log" --seed 1 100000 "$input"
    realistic_per_byte=$(awk -v t="$(measure_median "$cli" -q --profile generic "$input" \
        "$data/out.adi" | cut -d' ' -f1)" -v size="$(wc -c <"$input")" \
        'BEGIN { printf "%.12f", t / size }')
    rm -f "$input" "$data/out.adi"
fi
printf '%-36s %9s %8s %9s %9s\n' shape "input MB" "s" "peak MB" "x per B"
for shape in "distinct-names 1000000" "distinct-app-names 1000000" "many-tags 8000" \
    "tiny-records 10000000"; do
    read -r name count <<<"$shape"
    input="$data/$name.adi"
    "$build/bench/gen-log" --shape "$name" "$count" "$input"
    size=$(wc -c <"$input")
    read -r t kb <<<"$(measure_median "$cli" -q --profile generic "$input" "$data/out.adi")"
    awk -v name="$name ($count)" -v size="$size" -v t="$t" -v kb="$kb" \
        -v base="$realistic_per_byte" 'BEGIN {
            ratio = (base > 0) ? t / size / base : 0
            printf "%-36s %9.1f %8.2f %9.1f %8.2fx%s\n", name, size / 1e6, t, kb * 1024 / 1e6,
                ratio, (ratio > 3 ? "!" : " ")
        }'
    rm -f "$input" "$data/out.adi"
done
echo
echo "('!' marks a figure past its target; wall times are noisy while others use the machine)"
