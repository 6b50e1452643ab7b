#!/usr/bin/env bash
# The whole Kervdec process beside gzip -d, both on one CPU: wall time of
# each run (start-up, reading the input, decoding, writing the output), the
# minor page faults of one run, and with --instructions the instructions of
# the whole process (valgrind --tool=callgrind). Every corpus file the format
# can describe is packed by Kervcomp and by gzip -6 first; each round then
# runs every program on every file once, file by file, so that a busy spell
# on a shared machine hits them all alike. Each figure is the median of the
# rounds.
#   bash bench/kervdec_process.sh [--instructions] [KERVDEC...]
# Several Kervdec builds (of different commits, say) are timed in the same
# rounds; the last line gives the floor under every figure, the time of a
# process that does nothing. Each run writes a new output, as a first
# decode does: with OVER_EXISTING=1 every run replaces the output of the one
# before instead
# (Kervdec's rename over an existing file costs more on ext4, which starts
# writing the new file's data at once). Environment: ROUNDS (21), CPU (5),
# OVER_EXISTING, BUILD_DIR (build-bench: its Kervcomp packs the files, and
# its Kervdec is the default one).
set -euo pipefail
cd "$(dirname "$0")/.."
instructions=0
if [[ ${1-} == --instructions ]]; then
    instructions=1
    shift
fi
rounds=${ROUNDS:-21}
cpu=${CPU:-5}
build=${BUILD_DIR:-build-bench}

for tool in gzip /usr/bin/time taskset; do
    command -v "$tool" >/dev/null || { echo "bench/kervdec_process.sh: $tool is needed" >&2; exit 2; }
done
if ((instructions)) && ! command -v valgrind >/dev/null; then
    echo "bench/kervdec_process.sh: --instructions needs valgrind" >&2
    exit 2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target Kervcomp Kervdec >/dev/null
source scripts/corpus.bash
limit=$(kerv_max_input_size)
corpus=$(kerv_corpus "$build")
comp=$PWD/$build/programs/Kervcomp
decoders=()
for dec in "${@:-$build/programs/Kervdec}"; do
    decoders+=("$(realpath "$dec")")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
for path in "$corpus"/*; do
    name=$(basename "$path")
    [[ -f $path && $name != LICENSE && $(stat -c %s "$path") -lt $limit ]] || continue
    files+=("$name")
    mkdir -p "$work/gzip"
    cp "$path" "$work/$name"
    gzip -6 -c "$path" >"$work/gzip/$name.gz"
    (cd "$work" && "$comp" "$name" </dev/null >/dev/null 2>&1)
    [[ -f $work/$name.cmp ]] || { echo "bench/kervdec_process.sh: Kervcomp did not pack $name" >&2; exit 1; }
done
((${#files[@]})) || { echo "bench/kervdec_process.sh: no corpus files in $corpus" >&2; exit 2; }

# Everything from here on runs on the one CPU, the timing shell included.
taskset -cp "$cpu" $$ >/dev/null
cd "$work"
usec() {
    local t0=$EPOCHREALTIME t1
    "$@" >/dev/null 2>&1 </dev/null || { echo "bench/kervdec_process.sh: failed: $*" >&2; exit 1; }
    t1=$EPOCHREALTIME
    echo $((${t1/./} - ${t0/./}))
}
true_program=$(type -P true)
true_program() { "$true_program"; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for ((r = 0; r < rounds; ++r)); do
    for name in "${files[@]}"; do
        for d in "${!decoders[@]}"; do
            [[ -n ${OVER_EXISTING-} ]] || rm -f "$name.cmp.dec"
            times[$d $name]+="$(usec "${decoders[$d]}" "$name.cmp") "
        done
        [[ -n ${OVER_EXISTING-} ]] || rm -f "gzip/$name"
        times[gzip $name]+="$(usec gzip -d -k -f "gzip/$name.gz") "
        # The floor every run stands on: a process that starts and exits.
        times[floor]+="$(usec true_program) "
    done
done
for name in "${files[@]}"; do
    for dec in "${decoders[@]}"; do
        "$dec" "$name.cmp" </dev/null >/dev/null 2>&1
        # The whole units of the input come back.
        head -c $(($(stat -c %s "$name") / 8 * 8)) "$name" | cmp -s - "$name.cmp.dec" ||
            { echo "bench/kervdec_process.sh: $name does not come back from $dec" >&2; exit 1; }
    done
done

faults() { /usr/bin/time -f %R "$@" 2>&1 >/dev/null </dev/null | tail -1; }
process_instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1 </dev/null
    callgrind_annotate "$work/cg.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

printf '| file |'
for d in "${!decoders[@]}"; do printf ' Kervdec %s ms | /gzip |' "$((d + 1))"; done
printf ' gzip -d ms |'
for d in "${!decoders[@]}"; do printf ' Kervdec %s faults |' "$((d + 1))"; done
printf ' gzip -d faults |'
if ((instructions)); then
    for d in "${!decoders[@]}"; do printf ' Kervdec %s instructions |' "$((d + 1))"; done
    printf ' gzip -d instructions |'
fi
printf '\n|---|'
cols=$((3 * ${#decoders[@]} + 2 + instructions * (${#decoders[@]} + 1)))
for ((c = 0; c < cols; ++c)); do printf -- '---:|'; done
printf '\n'
for name in "${files[@]}"; do
    g=$(median <<<"${times[gzip $name]}")
    printf '| %s |' "$name"
    for d in "${!decoders[@]}"; do
        k=$(median <<<"${times[$d $name]}")
        awk -v k="$k" -v g="$g" 'BEGIN { printf " %.2f | %.2f |", k / 1000, k / g }'
    done
    awk -v g="$g" 'BEGIN { printf " %.2f |", g / 1000 }'
    for dec in "${decoders[@]}"; do printf ' %s |' "$(faults "$dec" "$name.cmp")"; done
    printf ' %s |' "$(faults gzip -d -k -f "gzip/$name.gz")"
    if ((instructions)); then
        for dec in "${decoders[@]}"; do printf ' %s |' "$(process_instructions "$dec" "$name.cmp")"; done
        printf ' %s |' "$(process_instructions gzip -d -k -f "gzip/$name.gz")"
    fi
    printf '\n'
done
for d in "${!decoders[@]}"; do echo "Kervdec $((d + 1)): ${decoders[$d]}"; done
awk -v f="$(median <<<"${times[floor]}")" -v p="$true_program" \
    'BEGIN { printf "A process that does nothing (%s) takes %.2f ms: part of every figure above.\n", p, f / 1000 }'
echo "Medians of $rounds rounds, pinned to CPU $cpu, $([[ -n ${OVER_EXISTING-} ]] && echo "each output over the one before" || echo "each output new"); load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
