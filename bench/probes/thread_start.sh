#!/usr/bin/env bash
# A new thread's first turn behind a busy maker, each measured in a fresh
# process (bench/probes/thread_start.cpp), as Kervcomp's helpers meet it: medians
# over RUNS processes, in each one start as made and one moved off the
# maker's CPU, the kind that goes first taking turns.
#   bash bench/probes/thread_start.sh [RUNS] [CPUS]     (defaults 41 and 0,1)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-41}
cpus=${2:-0,1}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF -DKERV_BUILD_PROBES=ON >/dev/null
cmake --build "$build" -j4 --target kerv_thread_start >/dev/null
plain=()
moved=()
for ((r = 0; r < runs; r++)); do
    out=$(taskset -c "$cpus" "$build/bench/probes/kerv_thread_start" 1 $((r % 2)))
    plain+=("$(awk '/^as made/ { print $4 }' <<<"$out")")
    moved+=("$(awk '/^moved off/ { print $7 }' <<<"$out")")
    sleep 0.05 # the other CPUs go idle again, as before a Kervcomp run
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$runs fresh processes on CPUs $cpus: first turn of a new thread, median us:" \
    "as made $(median "${plain[@]}"), moved off the maker's CPU $(median "${moved[@]}")"
