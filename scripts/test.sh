#!/usr/bin/env bash
# Builds everything and runs the whole test suite (unit tests and the CLI
# suites). This is the command README.md gives.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
# Each skipped test is listed at the end with the reason it printed (and the
# package that would let it run), which ctest keeps in its log only.
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 | tee "$build/ctest-output.log" || status=$?
bash scripts/skip-reasons.sh "$build/ctest-output.log" "$build/Testing/Temporary/LastTest.log"
exit $status
