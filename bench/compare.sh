#!/usr/bin/env bash
# The benchmark table: in-process MB/s of the codec (kerv_bench), the two
# programs against zstd -3 and gzip -d on every corpus file and every file of
# the second corpus folder (KERV_CORPUS_REAL_DIR; skipped with a message
# when missing), on all CPUs, on two and on one, and the peak resident
# memory of both programs on the largest input the format allows.
#   bash bench/compare.sh [ROUNDS]        (default 9)
# Builds into $BUILD_DIR (default build-bench). Each round times the
# commands one after another, file by file, so that a busy spell on a
# shared machine hits them all alike; every figure is the median of the
# rounds, and each ratio is between the medians of one run. Every command
# creates its output: the one of the run before is removed first, untimed,
# since zstd -f and gzip -f unlink an existing output where Kervcomp and
# Kervdec replace it by a rename; bench/outputs.sh times both cases.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
build=${BUILD_DIR:-build-bench}

for tool in zstd gzip /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/compare.sh: $tool is needed" >&2; exit 2; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target Kervcomp Kervdec kerv_bench >/dev/null
source scripts/corpus.bash
limit=$(kerv_max_input_size)
corpus=$(kerv_corpus "$build")
corpus_real=$(kerv_corpus "$build" KERV_CORPUS_REAL_DIR) || corpus_real=
comp=$PWD/$build/programs/Kervcomp
dec=$PWD/$build/programs/Kervdec
bench=$PWD/$build/bench/kerv_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall time of one command in microseconds, its output thrown away. A
# failing command stops the table: a time for a refused run means nothing.
usec() {
    local t0=$EPOCHREALTIME t1
    "$@" >/dev/null 2>&1 </dev/null || { echo "bench/compare.sh: failed: $*" >&2; exit 1; }
    t1=$EPOCHREALTIME
    echo $((${t1/./} - ${t0/./}))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

files=()
skipped=()
declare -A source # name -> its path; the names of the two folders differ
# gzip -d writes beside its input, so its files have a folder of their own
# and the inputs of the others are never written over.
mkdir "$work/gz"
folders=("$corpus")
if [[ -n $corpus_real && -d $corpus_real ]]; then
    folders+=("$corpus_real")
else
    echo "bench/compare.sh: no second corpus at ${corpus_real:-KERV_CORPUS_REAL_DIR}, left out" >&2
fi
for folder in "${folders[@]}"; do
    for path in "$folder"/*; do
        name=$(basename "$path")
        [[ -f $path && $name != LICENSE && $name != README.md ]] || continue
        if (($(stat -c %s "$path") >= limit)); then
            skipped+=("$name")
            continue
        fi
        files+=("$name")
        source[$name]=$path
        cp "$path" "$work/$name"
        gzip -6 -c "$path" >"$work/gz/$name.gz"
    done
done
((${#files[@]})) || { echo "bench/compare.sh: no corpus files in $corpus" >&2; exit 2; }

# In-process figures first, while nothing else of ours runs.
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_format=csv --corpus="$corpus" \
    --real-corpus="${corpus_real:-/nonexistent}" >"$work/inproc.csv" 2>"$work/inproc.err"
# Rows look like "compress/alice29_median",...,bytes_per_second,...,"alice29.txt",...
# ("-" where a file has none).
mbps() {
    awk -F, -v kind="\"$1/" -v file="\"$2\"" '
        index($1, kind) == 1 && $1 ~ /_median"$/ && $8 == file { printf "%.0f", $6 / 1e6; found = 1 }
        END { if (!found) printf "-" }
    ' "$work/inproc.csv"
}

# The three CPU settings: all of them, two and one, each program pinned the
# same way as its peer. Kervcomp asks for helpers as it sees the CPUs, so on
# one CPU it runs on its calling thread alone.
# The timing shell itself is pinned before each setting's runs, untimed:
# `taskset -c CPUS PROGRAM` would add taskset's own start (about 1.3 ms here)
# to both figures of every pair.
command -v taskset >/dev/null || { echo "bench/compare.sh: taskset is needed" >&2; exit 2; }
settings=(all 0,1 0)
all_cpus=$(taskset -cp $$ | sed 's/.*: //')
pin() { taskset -cp "$([[ $1 == all ]] && echo "$all_cpus" || echo "$1")" $$ >/dev/null; }

declare -A t_comp t_zstd t_dec t_gunzip
for ((r = 0; r < rounds; ++r)); do
    for name in "${files[@]}"; do
        f=$work/$name
        for cpus in "${settings[@]}"; do
            pin "$cpus"
            rm -f "$f.cmp"
            t_comp[$cpus/$name]+="$(usec "$comp" "$f" "$f.cmp") "
            rm -f "$f.zst"
            t_zstd[$cpus/$name]+="$(usec zstd -3 -q -f "$f" -o "$f.zst") "
        done
        for cpus in all 0; do
            pin "$cpus"
            rm -f "$f.cmp.dec"
            t_dec[$cpus/$name]+="$(usec "$dec" "$f.cmp") "
            rm -f "$work/gz/$name"
            t_gunzip[$cpus/$name]+="$(usec gzip -d -k -f "$work/gz/$name.gz") "
        done
        pin all
    done
done
of() { tr ' ' '\n' <<<"$1" | grep . | median; }

# Every restored file must be the whole units of its input, or no figure counts.
for name in "${files[@]}"; do
    f=$work/$name
    size=$(stat -c %s "${source[$name]}")
    head -c $((size / 8 * 8)) "${source[$name]}" | cmp -s - "$f.cmp.dec" ||
        { echo "bench/compare.sh: $name does not come back from Kervdec" >&2; exit 1; }
done

# What the figures were measured on, so that a table can be read later.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "kerv $(cache CMAKE_PROJECT_VERSION), $("$(cache CMAKE_CXX_COMPILER)" --version | head -n 1)," \
    "${cpu_model:-$(uname -m)} with $(nproc) usable CPUs; the ${#files[@]} files of" \
    "$(for folder in "${folders[@]}"; do basename "$folder"; done | paste -sd ' ')" \
    "that the format takes; medians of $rounds rounds (in-process: of 5 repetitions)"
echo
echo "| file | bytes | .cmp bytes | gzip -6 bytes | compress MB/s | pool MB/s | 1 thread MB/s | unpack MB/s | Kervcomp ms | zstd -3 ms | Kervcomp/zstd | Kervdec ms | gzip -d ms | Kervdec/gzip |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for name in "${files[@]}"; do
    c=$(of "${t_comp[all/$name]}")
    z=$(of "${t_zstd[all/$name]}")
    d=$(of "${t_dec[all/$name]}")
    g=$(of "${t_gunzip[all/$name]}")
    printf '| %s | %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" \
        "$(stat -c %s "${source[$name]}")" "$(stat -c %s "$work/$name.cmp")" "$(stat -c %s "$work/gz/$name.gz")" \
        "$(mbps compress "$name")" "$(mbps compress_pool "$name")" \
        "$(mbps compress_1thread "$name")" "$(mbps unpack "$name")" \
        "$(ms "$c")" "$(ms "$z")" "$(ratio "$c" "$z")" "$(ms "$d")" "$(ms "$g")" "$(ratio "$d" "$g")"
done
echo

# The whole processes on all CPUs, on two (taskset -c 0,1) and on one
# (taskset -c 0), from the same rounds.
echo "| file | all: Kervcomp ms | zstd -3 ms | ratio | 2 CPUs: Kervcomp ms | zstd -3 ms | ratio | 1 CPU: Kervcomp ms | zstd -3 ms | ratio | Kervdec ms | gzip -d ms | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for name in "${files[@]}"; do
    row="| $name"
    for cpus in "${settings[@]}"; do
        c=$(of "${t_comp[$cpus/$name]}")
        z=$(of "${t_zstd[$cpus/$name]}")
        row+=" | $(ms "$c") | $(ms "$z") | $(ratio "$c" "$z")"
    done
    d=$(of "${t_dec[0/$name]}")
    g=$(of "${t_gunzip[0/$name]}")
    echo "$row | $(ms "$d") | $(ms "$g") | $(ratio "$d" "$g") |"
done
echo
exhaustive=$(awk -F, '$1 ~ /^"compress_exhaustive\/.*_median"$/ { printf "%.3f MB/s (%s)", $6 / 1e6, $8 }' "$work/inproc.csv")
echo "Reference walk (compress_exhaustive), in-process: ${exhaustive//\"/}"

# Peak memory on the largest input the programs take.
largest=$(for name in "${files[@]}"; do echo "$(stat -c %s "${source[$name]}") $name"; done | sort -n | tail -n 1 | cut -d' ' -f2)
rss() {
    /usr/bin/time -v "$@" </dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}
f=$work/$largest
echo "Peak RSS on $largest ($(stat -c %s "$f") bytes): Kervcomp $(rss "$comp" "$f" "$f.cmp") MiB," \
    "Kervdec $(rss "$dec" "$f.cmp") MiB; zstd -3 $(rss zstd -3 -q -f "$f" -o "$f.zst") MiB," \
    "gzip -d $(rss gzip -d -k -f "$work/gz/$largest.gz") MiB"
((${#skipped[@]} == 0)) || echo "Not timed (${limit} bytes or more, refused by Kervcomp): ${skipped[*]}"
