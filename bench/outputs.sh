#!/usr/bin/env bash
# Whole-process times of Kervcomp against zstd -3 and of Kervdec against
# gzip -d, each with its output already there (replaced) and not there yet
# (created), on every corpus file the format takes.
#   bash bench/outputs.sh [ROUNDS]          (default 11)
# Builds into $BUILD_DIR (default build-bench); KERV_PROGRAMS=DIR times the
# programs of the build directory DIR instead, and KERV_BASELINE=DIR times
# those of DIR as well, in the same rounds, for a column of each program's
# time against the baseline's. The
# outputs go to $KERV_OUTPUT_DIR (default: a new folder under /tmp), so that
# the file system under test can be chosen. Each round runs every command
# once, in a random order, file by file; figures are medians of the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
build=${BUILD_DIR:-build-bench}

for tool in zstd gzip; do
    command -v "$tool" >/dev/null || { echo "bench/outputs.sh: $tool is needed" >&2; exit 2; }
done
if [[ -n ${KERV_PROGRAMS:-} ]]; then
    comp=$(realpath "$KERV_PROGRAMS/programs/Kervcomp")
    dec=$(realpath "$KERV_PROGRAMS/programs/Kervdec")
else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j4 --target Kervcomp Kervdec >/dev/null
    comp=$PWD/$build/programs/Kervcomp
    dec=$PWD/$build/programs/Kervdec
fi
source scripts/corpus.bash
limit=$(kerv_max_input_size)
corpus=$(kerv_corpus "$build") || { echo "bench/outputs.sh: set KERV_CORPUS_DIR" >&2; exit 2; }

base_comp=''
base_dec=''
if [[ -n ${KERV_BASELINE:-} ]]; then
    base_comp=$(realpath "$KERV_BASELINE/programs/Kervcomp")
    base_dec=$(realpath "$KERV_BASELINE/programs/Kervdec")
fi

work=$(mktemp -d "${KERV_OUTPUT_DIR:-/tmp}/kerv-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT

usec() {
    local t0=$EPOCHREALTIME t1
    "$@" >/dev/null 2>&1 </dev/null || { echo "bench/outputs.sh: failed: $*" >&2; exit 1; }
    t1=$EPOCHREALTIME
    echo $((${t1/./} - ${t0/./}))
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

files=()
mkdir "$work/gz"
for path in "$corpus"/*; do
    name=$(basename "$path")
    [[ -f $path && $name != LICENSE ]] || continue
    (($(stat -c %s "$path") < limit)) || continue
    files+=("$name")
    cp "$path" "$work/$name"
    gzip -6 -c "$path" >"$work/gz/$name.gz"
    "$comp" "$path" "$work/$name.packed" </dev/null >/dev/null 2>&1
    cp "$work/$name.packed" "$work/$name.base.packed"
done
((${#files[@]})) || { echo "bench/outputs.sh: no corpus files in $corpus" >&2; exit 2; }

declare -A t
# One timed run of command KIND for file NAME, at WHEN (replaced/created);
# a "created" run has its own output removed just before (not timed).
time_one() { # KIND WHEN NAME
    local f=$work/$3
    case $1 in
        comp) [[ $2 == created ]] && rm -f "$f.cmp"
              t[comp_$2,$3]+="$(usec "$comp" "$f" "$f.cmp") " ;;
        zstd) [[ $2 == created ]] && rm -f "$f.zst"
              t[zstd_$2,$3]+="$(usec zstd -3 -q -f "$f" -o "$f.zst") " ;;
        dec) [[ $2 == created ]] && rm -f "$f.packed.dec"
             t[dec_$2,$3]+="$(usec "$dec" "$f.packed") " ;;
        gunzip) [[ $2 == created ]] && rm -f "$work/gz/$3"
                t[gunzip_$2,$3]+="$(usec gzip -d -k -f "$work/gz/$3.gz") " ;;
        bcomp) [[ $2 == created ]] && rm -f "$f.base.cmp"
               t[bcomp_$2,$3]+="$(usec "$base_comp" "$f" "$f.base.cmp") " ;;
        bdec) [[ $2 == created ]] && rm -f "$f.base.packed.dec"
              t[bdec_$2,$3]+="$(usec "$base_dec" "$f.base.packed") " ;;
    esac
}
kinds=(comp zstd dec gunzip)
[[ -n $base_comp ]] && kinds+=(bcomp bdec)
# Every command of a round in a fresh random order (the same for every run
# of the script), so that none always follows the same one or the removals.
RANDOM=1
time_all() { # WHEN NAME
    local order=("${kinds[@]}") i j swap
    for ((i = ${#order[@]} - 1; i > 0; --i)); do
        j=$((RANDOM % (i + 1)))
        swap=${order[i]} && order[i]=${order[j]} && order[j]=$swap
    done
    for i in "${order[@]}"; do
        time_one "$i" "$1" "$2"
    done
}
for name in "${files[@]}"; do
    time_all warm "$name" # So that the first "replaced" run finds its output.
done
for ((r = 0; r < rounds; ++r)); do
    for name in "${files[@]}"; do
        time_all replaced "$name"
        time_all created "$name"
    done
done

for name in "${files[@]}"; do
    f=$work/$name
    size=$(stat -c %s "$f")
    head -c $((size / 8 * 8)) "$f" | cmp -s - "$f.packed.dec" ||
        { echo "bench/outputs.sh: $name does not come back from Kervdec" >&2; exit 1; }
    cmp -s "$f.cmp" "$f.packed" || { echo "bench/outputs.sh: $name: two runs differ" >&2; exit 1; }
done

echo "Outputs on $(df --output=fstype "$work" | tail -n 1) ($work), medians of $rounds rounds, ms:"
echo
if [[ -n $base_comp ]]; then
    echo "| file | output | Kervcomp | zstd -3 | Kervcomp/zstd | Kervdec | gzip -d | Kervdec/gzip | baseline Kervcomp | baseline Kervdec | Kervcomp/baseline | Kervdec/baseline |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
else
    echo "| file | output | Kervcomp | zstd -3 | Kervcomp/zstd | Kervdec | gzip -d | Kervdec/gzip |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
fi
for name in "${files[@]}"; do
    for when in replaced created; do
        c=$(median <<<"${t[comp_$when,$name]}")
        z=$(median <<<"${t[zstd_$when,$name]}")
        d=$(median <<<"${t[dec_$when,$name]}")
        g=$(median <<<"${t[gunzip_$when,$name]}")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s |' "$name" "$when" \
            "$(ms "$c")" "$(ms "$z")" "$(ratio "$c" "$z")" "$(ms "$d")" "$(ms "$g")" "$(ratio "$d" "$g")"
        if [[ -n $base_comp ]]; then
            bc=$(median <<<"${t[bcomp_$when,$name]}")
            bd=$(median <<<"${t[bdec_$when,$name]}")
            printf ' %s | %s | %s | %s |' "$(ms "$bc")" "$(ms "$bd")" "$(ratio "$c" "$bc")" "$(ratio "$d" "$bd")"
        fi
        echo
    done
done
echo
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; programs: $comp $dec"
