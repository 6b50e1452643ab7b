#!/usr/bin/env bash
# Times the one-thread encoder of two revisions against each other in one
# process (bench/probes/encoder_ab.cpp), pinned to one CPU.
#   bash bench/probes/encoder_ab.sh REV_A [REV_B] [CALLS] [INPUT...]
# REV_B defaults to the working tree. RUN, when set, is put before the
# program, e.g. to count instructions instead:
#   RUN="valgrind --tool=callgrind --toggle-collect=$ENTRY" \
#       bash bench/probes/encoder_ab.sh HEAD '' 1 alice29.txt
# with ENTRY the one entry point the program times (a pattern that also
# matches a function it calls, as kerv_B::compress_sequential* or kerv_B::*
# do, turns the count off again inside that one):
#   'kerv_B::compress_sequential(unsigned?char?const*,?unsigned?int,?unsigned?int,?std::vector<unsigned?char,?std::allocator<unsigned?char>?>&)'
# FLAGS_A and FLAGS_B, when set, are added to the compiler's flags for that
# side alone (say FLAGS_B=-march=x86-64-v3, to time one source for two
# targets). BOTH_ORDERS=1 times each revision on either side and prints
# the geometric mean ("B gain", above 1 where REV_B is faster). AB_SOURCE,
# when set, is a harness to link instead of bench/probes/encoder_ab.cpp (a copy
# that does not stop where the groups differ times a change that alters
# them, to learn what a part of the search costs). Both builds
# get the same alignment of
# functions and loops: without it, one source built twice and timed this way
# differed by up to 10%, more than the changes it is meant to measure.
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ $# -ge 1 ]] || { echo "usage: bash bench/probes/encoder_ab.sh REV_A [REV_B] [CALLS] [INPUT...]" >&2; exit 2; }
rev_a=$1
rev_b=${2:-}
shift $(($# >= 2 ? 2 : 1))
cxx=${CXX:-g++}
source scripts/corpus.bash
corpus=$(kerv_corpus "${BUILD_DIR:-build}") ||
    { echo "bench/probes/encoder_ab.sh: configure build/ (or BUILD_DIR) first, or set KERV_CORPUS_DIR" >&2; exit 2; }
flags=(-O3 -DNDEBUG -std=c++20 -falign-functions=64 -falign-loops=64 -falign-jumps=16)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree() { # REV DIR: the encoder's sources of REV (the working tree if empty) in DIR
    mkdir -p "$2"
    # The library moved to lib/ (encode/, format/) from compressor/ and
    # format/ at the top; either layout is taken.
    local parts=(lib include)
    if [[ -n $1 ]]; then
        git cat-file -e "$1:lib" 2>/dev/null || parts=(compressor format include)
        git archive "$1" "${parts[@]}" | tar -x -C "$2"
    else
        tar -c "${parts[@]}" | tar -x -C "$2"
    fi
}
tree "$rev_a" "$work/a"
tree "$rev_b" "$work/b"
# The sequential entry point and the look for repeats moved out of
# compress.cpp at 3f31805; older revisions have compress.cpp alone.
# build TREE_AS_A TREE_AS_B PROGRAM: each tree's encoder compiled under the
# name of its side (its flags go with its tree), linked into PROGRAM.
build() {
    local objects=() side tree source side_flags root src
    for side in A B; do
        [[ $side == A ]] && tree=$1 || tree=$2
        root=$work/$tree/lib src=$work/$tree/lib/encode
        [[ -d $root ]] || root=$work/$tree src=$work/$tree/compressor
        for source in compress sequential repeats; do
            [[ -f $src/$source.cpp ]] || continue
            side_flags=FLAGS_${tree^^}
            # shellcheck disable=SC2086 # the flags are words
            "$cxx" "${flags[@]}" ${!side_flags:-} -Dkerv=kerv_$side -I"$root" \
                -I"$work/$tree/include" -c "$src/$source.cpp" \
                -o "$work/$3-$tree-$source.o"
            objects+=("$work/$3-$tree-$source.o")
        done
    done
    "$cxx" "${flags[@]}" -DKERV_CORPUS_DIR="\"$corpus\"" \
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
        ${AB_SOURCE:-bench/probes/encoder_ab.cpp} "${objects[@]}" -o "$work/$3"
}
build a b encoder_ab
if [[ -z ${BOTH_ORDERS:-} ]]; then
    taskset -c "${CPU:-0}" ${RUN:-} "$work/encoder_ab" "$@"
    exit
fi
# Both orders: the build linked second (kerv_B) measured up to 10% faster
# than the same source linked first, so each revision takes each side once,
# and the speed-up of REV_B is the geometric mean of the two ratios.
build b a encoder_ba
taskset -c "${CPU:-0}" "$work/encoder_ab" "$@" >"$work/ab.txt"
taskset -c "${CPU:-0}" "$work/encoder_ba" "$@" >"$work/ba.txt"
paste "$work/ab.txt" "$work/ba.txt" | awk 'NR == 1 { printf "%-16s %9s %9s %7s %7s %7s\n", "input", "A c/B", "B c/B", "A/B", "B/A", "B gain"; next }
    { printf "%-16s %9.2f %9.2f %7.3f %7.3f %7.3f\n", $1, ($2 + $7) / 2, ($3 + $6) / 2, $4, $8, sqrt($4 / $8) }'
