#!/usr/bin/env bash
# package.sh [--with-tests]: builds the Debian package in build/package. Only
# the programs the package holds are built; the test suites and benchmarks
# (most of a full build) only with --with-tests, which also runs the tests
# before packaging.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build/package"
tests=OFF
if [ "${1:-}" = --with-tests ]; then tests=ON; fi
"$here/scripts/build.sh" "$dir" -DQUORVIN_BUILD_TESTS=$tests -DQUORVIN_BUILD_BENCH=$tests
if [ $tests = ON ]; then ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure; fi
cmake --build "$dir" --target package
ls "$dir"/quorvin_*.deb
