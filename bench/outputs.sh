#!/usr/bin/env bash
# Whole-process times of Kervcomp against zstd -3 and of Kervdec against
# gzip -d, each with its output already there (replaced) and not there yet
# (created), on every corpus file the format takes.
#   bash bench/outputs.sh [ROUNDS]          (default 11)
# Builds into $BUILD_DIR (default build-bench); KERV_PROGRAMS=DIR times the
# programs of the build directory DIR instead (to compare two builds). The
# outputs go to $KERV_OUTPUT_DIR (default: a new folder under /tmp), so that
# the file system under test can be chosen. Each round runs every command
# once, one after another, file by file; figures are medians of the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
build=${BUILD_DIR:-build-bench}
corpus=${KERV_CORPUS:-../shared/corpus}
limit=524288 # kerv::MAX_INPUT_SIZE

for tool in zstd gzip; do
    command -v "$tool" >/dev/null || { echo "bench/outputs.sh: $tool is needed" >&2; exit 2; }
done
if [[ -n ${KERV_PROGRAMS:-} ]]; then
    comp=$(realpath "$KERV_PROGRAMS/compressor/Kervcomp")
    dec=$(realpath "$KERV_PROGRAMS/decompressor/Kervdec")
else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j4 --target Kervcomp Kervdec >/dev/null
    comp=$PWD/$build/compressor/Kervcomp
    dec=$PWD/$build/decompressor/Kervdec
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
done
((${#files[@]})) || { echo "bench/outputs.sh: no corpus files in $corpus" >&2; exit 2; }

# Each command with its output: Kervcomp NAME -> NAME.cmp, zstd -> NAME.zst,
# Kervdec NAME.packed -> NAME.packed.dec, gzip -d gz/NAME.gz -> gz/NAME.
outputs() { echo "$work/$1.cmp $work/$1.zst $work/$1.packed.dec $work/gz/$1"; }
declare -A t
time_all() { # WHEN NAME
    local f=$work/$2
    t[comp_$1,$2]+="$(usec "$comp" "$f" "$f.cmp") "
    t[zstd_$1,$2]+="$(usec zstd -3 -q -f "$f" -o "$f.zst") "
    t[dec_$1,$2]+="$(usec "$dec" "$f.packed") "
    t[gunzip_$1,$2]+="$(usec gzip -d -k -f "$work/gz/$2.gz") "
}
for name in "${files[@]}"; do
    time_all warm "$name" # So that the first "replaced" run finds its output.
done
for ((r = 0; r < rounds; ++r)); do
    for name in "${files[@]}"; do
        time_all replaced "$name"
        # shellcheck disable=SC2046
        rm -f $(outputs "$name")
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
echo "| file | output | Kervcomp | zstd -3 | Kervcomp/zstd | Kervdec | gzip -d | Kervdec/gzip |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for name in "${files[@]}"; do
    for when in replaced created; do
        c=$(median <<<"${t[comp_$when,$name]}")
        z=$(median <<<"${t[zstd_$when,$name]}")
        d=$(median <<<"${t[dec_$when,$name]}")
        g=$(median <<<"${t[gunzip_$when,$name]}")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$when" \
            "$(ms "$c")" "$(ms "$z")" "$(ratio "$c" "$z")" "$(ms "$d")" "$(ms "$g")" "$(ratio "$d" "$g")"
    done
done
echo
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; programs: $comp $dec"
