#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures and builds Quorvin.
# QUORVIN_TARGETS, when set, names the only targets to build (blank-separated).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${QUORVIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
