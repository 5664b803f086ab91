#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) in build-fuzz and
# runs each one for a number of executions on a copy of its seed corpus, one
# target at a time, in one process. Fails on the first target that finds a
# crash, a leak, a timeout or a broken check; the input that did it is kept in
# build-fuzz/artifacts/.
#
#   fuzz/run.sh [runs]          runs defaults to 20000 (the CI smoke run)
#   FUZZ_TARGETS="receive script" fuzz/run.sh 1000000
#
# The committed corpus is never grown: each run works on a temporary copy.
set -euo pipefail

runs=${1:-20000}
if ! [[ $runs =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [runs]" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-fuzz"
targets=${FUZZ_TARGETS:-receive script profile regfile pdu}

CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_FUZZ=ON -DQUORVIN_SANITIZE=ON \
    -DQUORVIN_BUILD_TESTS=OFF -DQUORVIN_BUILD_BENCH=OFF >/dev/null
build_targets=()
for t in $targets; do build_targets+=("${t}_fuzz"); done
cmake --build "$build" --target "${build_targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

for t in $targets; do
    mkdir -p "$work/$t"
    cp "$repo/fuzz/corpus/$t/"* "$work/$t/"
    echo "== ${t}_fuzz: $runs runs"
    # halt_on_error: a sanitizer report must end the run, not scroll past.
    if ! ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/fuzz/${t}_fuzz" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/${t}-" "$work/$t" >"$work/$t.log" 2>&1; then
        tail -n 60 "$work/$t.log"
        echo "FAILED: ${t}_fuzz (inputs kept in $build/artifacts/)" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^Done' "$work/$t.log" || true
done
echo "all fuzz targets passed"
