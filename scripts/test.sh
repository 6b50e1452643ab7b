#!/usr/bin/env bash
# Builds everything and runs the whole test suite (unit tests and the CLI
# suites). This is the command README.md gives.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
# The configuration says what it leaves out (GoogleTest, Google Benchmark,
# a peer library missing); those lines are shown, the rest is not.
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >"$configure_log" ||
    { cat "$configure_log" >&2; exit 1; }
grep -E 'not found|skipped|not built|leaves it out' "$configure_log" | grep -v 'Check for working' |
    sed 's/^-- //' || true
cmake --build "$build" -j"$(nproc)"
# Each skipped test is listed at the end with the reason it printed (and the
# package that would let it run), which ctest keeps in its log only.
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 | tee "$build/ctest-output.log" || status=$?
bash scripts/skip-reasons.sh "$build/ctest-output.log" "$build/Testing/Temporary/LastTest.log"
exit $status
