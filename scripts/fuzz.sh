#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, the core instrumented for coverage)
# and runs each over its seeds for a bounded time. Exits non-zero when any fuzzer fails;
# the failing input is left in BUILD_DIR/fuzz-artifacts.
#
#   scripts/fuzz.sh [BUILD_DIR]      (default build-fuzz)
#   FUZZ_SECONDS=N   time per fuzzer (default 75); 0 only replays the seeds
#   JOBS=N           build parallelism (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-75}
jobs=${JOBS:-2}
fuzzers=(fuzz_convert fuzz_text fuzz_repair fuzz_values)

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

if [[ -f "$build/CMakeCache.txt" ]] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
    echo "fuzz: $build was configured with another compiler; remove it or pick another directory" >&2
    exit 2
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DTREVANIX_FUZZ=ON -DTREVANIX_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${fuzzers[@]}"

# Seeds. fuzz_text takes any bytes; fuzz_convert reads its options from the first byte, so
# each ADI seed is also given with a few option bytes in front (see fuzz_convert.cpp).
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds/adi" "$seeds/convert" "$seeds/repair" "$seeds/values"
cp fuzz/seeds/adi/* fuzz/seeds/repair/* "$seeds/adi/"
if [[ -d ../shared/corpus ]]; then
    # The team's corpus of real exports, when it sits next to the checkout: the small files.
    find ../shared/corpus -maxdepth 1 -type f -size -16k \( -iname '*.adi' -o -iname '*.adif' \) \
        -exec cp {} "$seeds/adi/" \;
fi
for f in "$seeds"/adi/*; do
    for b in 00 41 82 0a e6 03; do
        { printf "\\x$b"; cat "$f"; } >"$seeds/convert/$b-$(basename "$f")"
    done
    # fuzz_repair: detected or named code page (bits 0-2), output text (bits 3-4).
    for b in 00 18 19 1a 1b 0c 16; do
        { printf "\\x$b"; cat "$f"; } >"$seeds/repair/$b-$(basename "$f")"
    done
    # fuzz_values: the day order (unknown, day first, month first).
    for b in 00 01 02; do
        { printf "\\x$b"; cat "$f"; } >"$seeds/values/$b-$(basename "$f")"
    done
done

declare -A seed_dirs=(
    [fuzz_convert]="fuzz/seeds/convert $seeds/convert"
    [fuzz_text]="fuzz/seeds/adi $seeds/adi fuzz/seeds/convert"
    [fuzz_repair]="$seeds/repair"
    [fuzz_values]="fuzz/seeds/values $seeds/values"
)

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
failed=()
for fuzzer in "${fuzzers[@]}"; do
    corpus="$build/fuzz-corpus/$fuzzer"
    log="$build/fuzz-logs/$fuzzer.log"
    mkdir -p "$corpus"
    if ((seconds > 0)); then
        limit=(-max_total_time="$seconds")
        echo "fuzz: $fuzzer for ${seconds}s"
    else
        limit=(-runs=0)
        echo "fuzz: $fuzzer over its seeds"
    fi
    # shellcheck disable=SC2086  # the seed directory lists are meant to split
    if "$build/fuzz/$fuzzer" "${limit[@]}" -rss_limit_mb=2048 -timeout=10 -max_len=16384 \
        -dict=fuzz/adi.dict -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$fuzzer-" \
        "$corpus" ${seed_dirs[$fuzzer]} >"$log" 2>&1; then
        grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' "$log" |
            sed 's/^/  /'
    else
        failed+=("$fuzzer")
        echo "fuzz: $fuzzer FAILED; log $log" >&2
        grep -E -A 30 'invariant violated|ERROR:|runtime error' "$log" | head -60 >&2 || tail -40 "$log" >&2
    fi
done

if ((${#failed[@]} > 0)); then
    echo "fuzz: failures in ${failed[*]}; inputs in $build/fuzz-artifacts" >&2
    exit 1
fi
echo "fuzz: no failures"
