#!/usr/bin/env bash
# Runs every CLI suite (tests/cli/*.sh) once with each program call under
# valgrind's memcheck: any invalid read or write, use of uninitialised
# memory or definite leak fails that run, and with it the suite.
#   bash scripts/valgrind.sh [SUITE...]      (default: every suite)
# Not part of CI: it takes minutes. Builds unsanitized, with debug info, into
# $BUILD_DIR (default build-valgrind). The damaged-file suite runs
# $KERV_FLIPS flipped files (default here 300, not 10,000) so that the whole
# pass stays within a few minutes; suites run side by side.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-valgrind}
command -v valgrind >/dev/null || { echo "scripts/valgrind.sh: valgrind is not installed" >&2; exit 2; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERV_BUILD_TESTS=ON \
    -DKERV_BUILD_BENCH=OFF -DKERV_STATIC_PROGRAMS=OFF >/dev/null || exit 2
cmake --build "$build" -j"$(nproc)" --target Kervcomp Kervdec kerv_command >/dev/null || exit 2
source scripts/corpus.bash
corpus=$(kerv_corpus "$build")

# Only definite leaks are shown: blocks that the C library keeps for threads
# (their stacks, cached for reuse) may count as possibly lost.
export KERV_WRAP="valgrind --error-exitcode=99 -q --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite"
export KERV_FLIPS=${KERV_FLIPS:-300}
export KERV_BUILD_DIR=$PWD/$build

if (($#)); then
    suites=("$@")
else
    suites=(tests/cli/*.sh)
fi
logs=$build/valgrind-logs
mkdir -p "$logs"
pids=()
for suite in "${suites[@]}"; do
    name=$(basename "$suite" .sh)
    bash "$suite" "$build/programs/Kervcomp" "$build/programs/Kervdec" "$corpus" \
        "$build/programs/kerv" </dev/null >"$logs/$name.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!suites[@]}"; do
    wait "${pids[$i]}"
    rc=$?
    name=$(basename "${suites[$i]}" .sh)
    cases=$(grep -c -E '^(ok|FAIL|skip):' "$logs/$name.log")
    bad=$(grep -c -E '^FAIL:' "$logs/$name.log")
    case $rc in
        0) if ((cases)); then
               echo "ok:   $name ($cases cases)"
           else # a suite with its own summary line
               echo "ok:   $(tail -n 1 "$logs/$name.log")"
           fi ;;
        77) echo "skip: $name ($(tail -n 1 "$logs/$name.log"))" ;;
        *) echo "FAIL: $name (status $rc, $bad of $cases cases failed; log: $logs/$name.log)"
           failed=1 ;;
    esac
done
exit $failed
