#!/usr/bin/env bash
# The decoder of several commits side by side: bench/probes/unpack_timer.cpp is
# built against each commit's decoder (lib/decode/, with its format/ and include/),
# and the builds are run one after another on every compressed corpus file,
# for every round, pinned to one CPU. Prints, per file, the median over the
# rounds of each build's MB/s (the fastest of CALLS calls in a round), and
# with --instructions the instructions inside kerv::unpack per restored byte
# (valgrind --tool=callgrind, 10 calls).
#   bash bench/probes/decoder_history.sh [--instructions] COMMIT...
# Environment: ROUNDS (9), CALLS (60), CPU (0), FILES (the .cmp files in
# expected/ of the corpus: KERV_CORPUS_DIR, or the setting build/ was
# configured with).
set -euo pipefail
cd "$(dirname "$0")/../.."
instructions=0
if [[ ${1-} == --instructions ]]; then
    instructions=1
    shift
fi
(($#)) || { echo "usage: bash bench/probes/decoder_history.sh [--instructions] COMMIT..." >&2; exit 2; }
rounds=${ROUNDS:-9}
calls=${CALLS:-60}
cpu=${CPU:-0}
source scripts/corpus.bash
read -r -a files <<<"${FILES:-$(echo "$(kerv_corpus "${BUILD_DIR:-build}")"/expected/*.cmp)}"
[[ -f ${files[0]} ]] || { echo "bench/probes/decoder_history.sh: no compressed files (set FILES)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=${CXX:-c++}
for commit in "$@"; do
    dir=$work/$commit
    mkdir -p "$dir"
    # The library moved to lib/ (decode/, format/) from decompressor/ and
    # format/ at the top; either layout is taken.
    if git cat-file -e "$commit:lib" 2>/dev/null; then
        git archive "$commit" lib include | tar -x -C "$dir"
        root=$dir/lib src=$dir/lib/decode
    else
        git archive "$commit" decompressor format include | tar -x -C "$dir"
        root=$dir src=$dir/decompressor
    fi
    objects=()
    # The group-at-once loop and its SSSE3 build exist from d171757 on.
    if [[ -f $src/wide_groups.cpp ]]; then
        "$cxx" -O2 -std=c++20 -I"$dir/include" -I"$root" -mssse3 -DKERV_WIDE_GROUPS=1 \
            -c "$src/wide_groups.cpp" -o "$dir/wide_groups.o"
        objects+=("$dir/wide_groups.o")
    fi
    "$cxx" -O2 -std=c++20 -I"$dir/include" -I"$root" bench/probes/unpack_timer.cpp \
        "$src/unpack.cpp" "$src/pullfile.cpp" "${objects[@]}" \
        -o "$dir/unpack_timer"
done

declare -A mbs
for ((r = 0; r < rounds; ++r)); do
    for commit in "$@"; do
        while read -r file rate; do
            mbs[$commit $file]+="$rate "
        done < <(taskset -c "$cpu" "$work/$commit/unpack_timer" "$calls" "${files[@]}")
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| file |'
printf ' %s MB/s |' "$@"
((instructions)) && printf ' %s instr/byte |' "$@"
printf '\n|---|'
for _ in "$@"; do printf -- '---:|'; done
if ((instructions)); then for _ in "$@"; do printf -- '---:|'; done; fi
printf '\n'
for file in "${files[@]}"; do
    printf '| %s |' "$(basename "$file" .cmp)"
    for commit in "$@"; do printf ' %.0f |' "$(median <<<"${mbs[$commit $file]}")"; done
    if ((instructions)); then
        restored=$(od -An -tu1 -N2 "$file" | awk '{ print ($1 * 256 + $2) * 8 }')
        for commit in "$@"; do
            valgrind --tool=callgrind --toggle-collect='kerv::unpack*' \
                --callgrind-out-file="$work/cg.out" "$work/$commit/unpack_timer" 10 "$file" \
                >/dev/null 2>&1
            ir=$(callgrind_annotate "$work/cg.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
            awk -v ir="$ir" -v n="$restored" 'BEGIN { printf " %.2f |", ir / (n * 10) }'
        done
    fi
    printf '\n'
done
echo "Medians of $rounds rounds, fastest of $calls calls each, pinned to CPU $cpu; load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
