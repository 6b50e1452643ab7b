#!/usr/bin/env bash
# The batch of bench/batch.sh run by the kerv of several revisions against
# each other: round after round, each build on a fresh copy of the set
# (written out first), at its default threads and with -T1, so that a busy
# spell of a shared machine falls on every build alike. Prints, for each
# revision and thread setting, the median wall time and the median CPU time
# (perf's task-clock, where perf runs; else "-").
#   bash bench/probes/batch_ab.sh [--rounds=N] REV...    (default 7 rounds)
# REV may be "" for the working tree. Each revision is built from `git
# archive` in a temporary directory (Release, no tests).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=7
if [[ ${1:-} == --rounds=* ]]; then
    rounds=${1#--rounds=}
    shift
fi
[[ $# -ge 1 ]] || { echo "usage: bash bench/probes/batch_ab.sh [--rounds=N] REV..." >&2; exit 2; }
for tool in git python3 cmake; do
    command -v "$tool" >/dev/null || { echo "bench/probes/batch_ab.sh: $tool is needed" >&2; exit 2; }
done
source scripts/corpus.bash
corpus=$(kerv_corpus "${BUILD_DIR:-build}") ||
    { echo "bench/probes/batch_ab.sh: configure build/ (or BUILD_DIR) first, or set KERV_CORPUS_DIR" >&2; exit 2; }
count=${KERV_BATCH_FILES:-2000}
[[ -d $corpus ]] || { echo "bench/probes/batch_ab.sh: no corpus at $corpus" >&2; exit 2; }
perf_runs=0
perf stat -x, -e task-clock -o /dev/null true 2>/dev/null && perf_runs=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
revs=("$@")
for i in "${!revs[@]}"; do
    src=$work/src$i
    mkdir -p "$src"
    if [[ -n ${revs[i]} ]]; then
        git archive "${revs[i]}" | tar -x -C "$src"
    else
        git ls-files -z | tar -c --null -T - | tar -x -C "$src"
    fi
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$src/build" -j4 --target kerv_command >/dev/null
done
python3 bench/batch_files.py "$corpus" "$work/set" "$count"
mapfile -t names < <(cd "$work/set" && ls)

: >"$work/times"
for ((round = 0; round < rounds; round++)); do
    for i in "${!revs[@]}"; do
        for threads in 0 1; do
            rm -rf "$work/run" && cp -r "$work/set" "$work/run" && sync && cd "$work/run"
            measure=()
            ((perf_runs)) && measure=(perf stat -x, -e task-clock -o "$work/perf")
            t0=$EPOCHREALTIME
            status=0
            "${measure[@]}" "$work/src$i/build/programs/kerv" -q -T"$threads" -- "${names[@]}" \
                >/dev/null 2>&1 </dev/null || status=$?
            t1=$EPOCHREALTIME
            cd - >/dev/null
            # Most inputs lose a tail: 2 is the batch's usual status.
            ((status == 0 || status == 2)) || { echo "bench/probes/batch_ab.sh: rev ${revs[i]:-tree} failed ($status)" >&2; exit 1; }
            cpu=-
            ((perf_runs)) && cpu=$(grep task-clock "$work/perf" | cut -d, -f1)
            echo "$i $threads $((${t1/./} - ${t0/./})) $cpu" >>"$work/times"
        done
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "| revision | threads | wall ms | CPU ms |"
echo "|---|---|---:|---:|"
for i in "${!revs[@]}"; do
    for threads in 0 1; do
        wall=$(awk -v i="$i" -v t="$threads" '$1 == i && $2 == t { print $3 / 1000 }' "$work/times" | median)
        cpu=-
        ((perf_runs)) && cpu=$(awk -v i="$i" -v t="$threads" '$1 == i && $2 == t { print $4 }' "$work/times" | median)
        label=$([[ $threads == 0 ]] && echo "default ($(nproc))" || echo 1)
        printf '| %s | %s | %.1f | %s |\n' "${revs[i]:-working tree}" "$label" "$wall" \
            "$([[ $cpu == - ]] && echo - || printf '%.1f' "$cpu")"
    done
done
echo
echo "- $count files; medians of $rounds rounds; load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
