#!/usr/bin/env bash
# Installs, builds and runs every test: a plain build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of the
# libFuzzer targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# Formatting first: it takes a second.
(cd "$here" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)
"$here/scripts/build.sh" "$here/build/release"
ctest --test-dir "$here/build/release" --output-on-failure -j"$(nproc)"
"$here/scripts/build.sh" "$here/build/sanitize" -DQUORVIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_BUILD_BENCH=OFF
# Qt's own plug-ins leak a little at exit; leaks are not what this run looks for.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$here/build/sanitize" --output-on-failure -j"$(nproc)"
# A short run of each libFuzzer target on its seed corpus.
"$here/fuzz/run.sh" 20000
