#!/usr/bin/env bash
# A batch of many small files: `kerv` at its default threads and with -T1
# against `zstd -3 -q` given all the files in one call (and with -T1), and
# against `xargs -P N -n 50 zstd -3 -q` (N the CPUs the run may use), on the
# same 2,000 files of 1 to 64 KB cut from the corpus; then the peak resident
# memory of the kerv batch. Prints one table row for each CPU set: all the
# CPUs, then 1 and 2 (taskset -c 0, taskset -c 0,1). A second table times
# the same batch replacing its outputs against creating them: `kerv -f` at
# its default threads and with -T1, and `xargs -P N zstd -3 -q -f`, each
# over its own outputs of an earlier run, written out to the disk (as the
# outputs of a run some time before are). KERV_BATCH_TABLES=replace prints
# the second table alone, =create the first alone.
#   bash bench/batch.sh [ROUNDS]        (default 7)
# Builds into $BUILD_DIR (default build-bench). Each round runs the five
# commands one after another, each on a fresh copy of the files written out
# to the disk first (sync), so that every command finds its inputs in the
# page cache and no earlier command's writes still pending; the order turns
# by one command a round, so that no tool always follows the same one. Each
# figure is the median of the rounds, each ratio is between medians of one
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${BUILD_DIR:-build-bench}
count=${KERV_BATCH_FILES:-2000}

for tool in zstd python3 taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/batch.sh: $tool is needed" >&2; exit 2; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target kerv_command Kervcomp >/dev/null
source scripts/corpus.bash
corpus=$(kerv_corpus "$build")
[[ -d $corpus ]] || { echo "bench/batch.sh: no corpus at $corpus" >&2; exit 2; }
kerv=$PWD/$build/programs/kerv
comp=$PWD/$build/programs/Kervcomp

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 bench/batch_files.py "$corpus" "$work/set" "$count"
total=$(du -sb "$work/set" | cut -f1)
# The names, relative: each run works in a copy of the set.
mapfile -t names < <(cd "$work/set" && ls)

# Wall time in microseconds of one command run in a fresh copy of the set.
# kerv exits 2 here: most inputs lose a tail. Anything else stops the table.
usec() {
    rm -rf "$work/run" && cp -r "$work/set" "$work/run" && sync && cd "$work/run"
    local t0=$EPOCHREALTIME t1 status=0
    "$@" >/dev/null 2>&1 </dev/null || status=$?
    t1=$EPOCHREALTIME
    cd - >/dev/null
    ((status == 0 || status == 2)) || { echo "bench/batch.sh: failed ($status): $*" >&2; exit 1; }
    echo $((${t1/./} - ${t0/./}))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Before any timing: kerv's files are Kervcomp's, at every thread count.
(
    cd "$work/set" && "$kerv" -q -T1 -- f* || true
    mkdir ../one && mv ./*.cmp ../one/
    "$kerv" -q -- f* || true
    for f in ../one/*.cmp; do cmp -s "$f" "${f#../one/}" || { echo "kerv -T1 and default differ: $f" >&2; exit 1; }; done
    for f in $(ls f* | grep -v cmp | awk 'NR % 100 == 1'); do
        "$comp" "$f" "$f.want" >/dev/null 2>&1 </dev/null
        cmp -s "$f.cmp" "$f.want" || { echo "kerv and Kervcomp differ on $f" >&2; exit 1; }
    done
    rm -rf ../one ./*.cmp ./*.want
)

tables=${KERV_BATCH_TABLES:-create replace}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
[[ $tables == *create* ]] || echo "(the first table left out: KERV_BATCH_TABLES=$tables)"
[[ $tables == *create* ]] && echo "| CPUs | kerv ms | zstd -3 ms | kerv/zstd | xargs -P N zstd ms | kerv/xargs | kerv -T1 ms | zstd -T1 ms | kerv -T1/zstd -T1 | kerv peak RSS MiB |"
[[ $tables == *create* ]] && echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for cpus in all 0 0,1; do
    [[ $tables == *create* ]] || break
    if [[ $cpus == all ]]; then
        pin=()
    else
        pin=(taskset -c "$cpus")
    fi
    n=$("${pin[@]}" nproc)
    : >"$work/t.kerv" >"$work/t.zstd" >"$work/t.xargs" >"$work/t.kerv1" >"$work/t.zstd1"
    for ((round = 0; round < rounds; round++)); do
        for ((step = 0; step < 5; step++)); do
            case $(((round + step) % 5)) in
                0) usec "${pin[@]}" "$kerv" -q -- "${names[@]}" >>"$work/t.kerv" ;;
                1) usec "${pin[@]}" zstd -3 -q -- "${names[@]}" >>"$work/t.zstd" ;;
                2) usec "${pin[@]}" bash -c 'printf "%s\0" f* | xargs -0 -P "$1" -n 50 zstd -3 -q --' _ "$n" >>"$work/t.xargs" ;;
                3) usec "${pin[@]}" "$kerv" -q -T1 -- "${names[@]}" >>"$work/t.kerv1" ;;
                4) usec "${pin[@]}" zstd -3 -q -T1 -- "${names[@]}" >>"$work/t.zstd1" ;;
            esac
        done
    done
    k=$(median <"$work/t.kerv")
    z=$(median <"$work/t.zstd")
    x=$(median <"$work/t.xargs")
    k1=$(median <"$work/t.kerv1")
    z1=$(median <"$work/t.zstd1")
    rm -rf "$work/run" && cp -r "$work/set" "$work/run"
    rss=$(cd "$work/run" && { "${pin[@]}" /usr/bin/time -f %M "$kerv" -q -- "${names[@]}" 2>&1 >/dev/null </dev/null || true; } | tail -n 1)
    label=$([[ $cpus == all ]] && echo "all ($n)" || echo "$n")
    echo "| $label | $(ms "$k") | $(ms "$z") | $(ratio "$k" "$z") | $(ms "$x") | $(ratio "$k" "$x") | $(ms "$k1") | $(ms "$z1") | $(ratio "$k1" "$z1") | $(awk -v kb="$rss" 'BEGIN { printf "%.1f", kb / 1024 }') |"
done

if [[ $tables == *replace* ]]; then
    # The outputs an earlier run left, each tool's beside the set alone, so
    # that each replaces in a directory as large as the one it created in
    # and filled: kerv's (the same at any -T) and zstd's.
    cp -r "$work/set" "$work/packed-kerv"
    cp -r "$work/set" "$work/packed-zstd"
    (cd "$work/packed-kerv" && { "$kerv" -q -- "${names[@]}" || true; })
    (cd "$work/packed-zstd" && zstd -3 -q -- "${names[@]}")
    # As usec, in a fresh copy of the set and the outputs of tool $1.
    usec_over() {
        local tool=$1
        shift
        rm -rf "$work/run" && cp -r "$work/packed-$tool" "$work/run" && sync && cd "$work/run"
        local t0=$EPOCHREALTIME t1 status=0
        "$@" >/dev/null 2>&1 </dev/null || status=$?
        t1=$EPOCHREALTIME
        cd - >/dev/null
        ((status == 0 || status == 2)) || { echo "bench/batch.sh: failed ($status): $*" >&2; exit 1; }
        ls -A "$work/run" | grep -q kerv- && { echo "bench/batch.sh: a temporary file is left: $*" >&2; exit 1; }
        echo $((${t1/./} - ${t0/./}))
    }
    echo
    echo "| CPUs | kerv create ms | kerv -f replace ms | replace/create | kerv -T1 create ms | kerv -T1 -f replace ms | replace/create | xargs -P N zstd ms | xargs -P N zstd -f ms | replace/create |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for cpus in all 0 0,1; do
        if [[ $cpus == all ]]; then
            pin=()
        else
            pin=(taskset -c "$cpus")
        fi
        n=$("${pin[@]}" nproc)
        for t in kc kr k1c k1r zc zr; do : >"$work/t.$t"; done
        xargs_zstd='printf "%s\0" "${@:2}" | xargs -0 -P "$1" -n 50 zstd -3 -q'
        for ((round = 0; round < rounds; round++)); do
            for ((step = 0; step < 6; step++)); do
                case $(((round + step) % 6)) in
                    0) usec "${pin[@]}" "$kerv" -q -- "${names[@]}" >>"$work/t.kc" ;;
                    1) usec_over kerv "${pin[@]}" "$kerv" -q -f -- "${names[@]}" >>"$work/t.kr" ;;
                    2) usec "${pin[@]}" "$kerv" -q -T1 -- "${names[@]}" >>"$work/t.k1c" ;;
                    3) usec_over kerv "${pin[@]}" "$kerv" -q -T1 -f -- "${names[@]}" >>"$work/t.k1r" ;;
                    4) usec "${pin[@]}" bash -c "$xargs_zstd --" _ "$n" "${names[@]}" >>"$work/t.zc" ;;
                    5) usec_over zstd "${pin[@]}" bash -c "$xargs_zstd -f --" _ "$n" "${names[@]}" >>"$work/t.zr" ;;
                esac
            done
        done
        for t in kc kr k1c k1r zc zr; do
            printf -v "m_$t" %s "$(median <"$work/t.$t")"
        done
        label=$([[ $cpus == all ]] && echo "all ($n)" || echo "$n")
        echo "| $label | $(ms "$m_kc") | $(ms "$m_kr") | $(ratio "$m_kr" "$m_kc") | $(ms "$m_k1c") | $(ms "$m_k1r") | $(ratio "$m_k1r" "$m_k1c") | $(ms "$m_zc") | $(ms "$m_zr") | $(ratio "$m_zr" "$m_zc") |"
    done
fi
echo
echo "- $count files, $total bytes; medians of $rounds rounds; $(nproc) CPUs usable, load $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
