#!/usr/bin/env bash
# Several builds of Kervcomp (and zstd -3) timed against each other as whole
# processes, interleaved file by file in every round so that a busy spell
# on a shared machine hits them all alike; prints the median of the rounds
# in ms for each file and program.
#   bash bench/probes/kervcomp_builds.sh ROUNDS CPUS PROGRAM...
# CPUS is "all" or a taskset list ("0", "0,1"); a PROGRAM is a Kervcomp
# binary, or "zstd" for zstd -3 -q pinned the same way. The corpus is
# $KERV_CORPUS_DIR, or the setting build/ was configured with; files the format refuses are left
# out. Each binary's output is compared with the first one's. Every run
# creates its output: the one of the round before is removed, untimed.
set -euo pipefail
(($# >= 3)) || { echo "usage: bench/probes/kervcomp_builds.sh ROUNDS CPUS PROGRAM..." >&2; exit 2; }
rounds=$1 cpus=$2
shift 2
source "$(dirname "$0")/../../scripts/corpus.bash"
limit=$(kerv_max_input_size)
corpus=$(kerv_corpus "${BUILD_DIR:-$(dirname "$0")/../../build}") ||
    { echo "bench/probes/kervcomp_builds.sh: configure build/ first, or set KERV_CORPUS_DIR" >&2; exit 2; }
# The timing shell itself is pinned, so that every program runs on those
# CPUs without a taskset start (about 1.3 ms here) in each figure.
[[ $cpus == all ]] || taskset -cp "$cpus" $$ >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
for path in "$corpus"/*; do
    name=$(basename "$path")
    [[ -f $path && $name != LICENSE ]] && (($(stat -c %s "$path") < limit)) || continue
    files+=("$name")
    cp "$path" "$work/$name"
done
((${#files[@]})) || { echo "bench/probes/kervcomp_builds.sh: no corpus files in $corpus" >&2; exit 2; }

usec() {
    local t0=$EPOCHREALTIME t1
    "$@" >/dev/null 2>&1 </dev/null || { echo "bench/probes/kervcomp_builds.sh: failed: $*" >&2; exit 1; }
    t1=$EPOCHREALTIME
    echo $((${t1/./} - ${t0/./}))
}
declare -A times
for ((r = 0; r < rounds; ++r)); do
    for name in "${files[@]}"; do
        f=$work/$name
        for i in $(seq 1 $#); do
            prog=${!i}
            # Each run creates its output, as in bench/compare.sh.
            if [[ $prog == zstd ]]; then
                rm -f "$f.zst"
                times[$i/$name]+="$(usec zstd -3 -q -f "$f" -o "$f.zst") "
            else
                rm -f "$f.$i.cmp"
                times[$i/$name]+="$(usec "$prog" "$f" "$f.$i.cmp") "
            fi
        done
    done
done

for name in "${files[@]}"; do
    for i in $(seq 2 $#); do
        [[ ${!i} == zstd || ${1} == zstd ]] && continue
        cmp -s "$work/$name.1.cmp" "$work/$name.$i.cmp" ||
            { echo "bench/probes/kervcomp_builds.sh: ${!i} writes another $name.cmp than $1" >&2; exit 1; }
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '| file |'
for i in $(seq 1 $#); do printf ' %s ms |' "${!i}"; done
printf '\n|---|'
for i in $(seq 1 $#); do printf -- '---:|'; done
echo
for name in "${files[@]}"; do
    printf '| %s |' "$name"
    for i in $(seq 1 $#); do
        printf ' %s |' "$(median <<<"${times[$i/$name]}" | awk '{ printf "%.2f", $1 / 1000 }')"
    done
    echo
done
echo "Medians of $rounds rounds on CPUs $cpus; load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
