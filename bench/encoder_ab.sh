#!/usr/bin/env bash
# Times the one-thread encoder of two revisions against each other in one
# process (bench/encoder_ab.cpp), pinned to one CPU.
#   bash bench/encoder_ab.sh REV_A [REV_B] [CALLS] [INPUT...]
# REV_B defaults to the working tree. RUN, when set, is put before the
# program, e.g. to count instructions instead:
#   RUN="valgrind --tool=callgrind --toggle-collect=kerv_B::compress_sequential*" \
#       bash bench/encoder_ab.sh HEAD '' 1 alice29.txt
# Both builds get the same alignment of
# functions and loops: without it, one source built twice and timed this way
# differed by up to 10%, more than the changes it is meant to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: bash bench/encoder_ab.sh REV_A [REV_B] [CALLS] [INPUT...]" >&2; exit 2; }
rev_a=$1
rev_b=${2:-}
shift $(($# >= 2 ? 2 : 1))
cxx=${CXX:-g++}
flags=(-O3 -DNDEBUG -std=c++20 -falign-functions=64 -falign-loops=64 -falign-jumps=16)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree() { # REV DIR: the encoder's sources of REV (the working tree if empty) in DIR
    mkdir -p "$2"
    if [[ -n $1 ]]; then
        git archive "$1" compressor format include | tar -x -C "$2"
    else
        tar -c compressor format include | tar -x -C "$2"
    fi
}
tree "$rev_a" "$work/a"
tree "$rev_b" "$work/b"
# The sequential entry point and the look for repeats moved out of
# compress.cpp at 3f31805; older revisions have compress.cpp alone.
objects=()
for side in a b; do
    for source in compress sequential repeats; do
        [[ -f $work/$side/compressor/$source.cpp ]] || continue
        "$cxx" "${flags[@]}" -Dkerv=kerv_${side^^} -I"$work/$side" -I"$work/$side/include" \
            -c "$work/$side/compressor/$source.cpp" -o "$work/$side-$source.o"
        objects+=("$work/$side-$source.o")
    done
done
"$cxx" "${flags[@]}" -DKERV_CORPUS_DIR="\"${KERV_CORPUS:-$PWD/../shared/corpus}\"" \
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
    bench/encoder_ab.cpp "${objects[@]}" -o "$work/encoder_ab"
taskset -c "${CPU:-0}" ${RUN:-} "$work/encoder_ab" "$@"
