#!/usr/bin/env bash
# kerv -d in a pipe, which streams through the streaming decoder, beside
# kerv -dc on a named file (the whole file read, then restored at once) and
# zstd -d in the same pipe: wall time of the pipeline and the decoder's peak
# RSS. Every compressed file of the corpus (its expected/*.cmp), and the same
# data packed by zstd -3; each round runs every way on every file once, so
# that a busy spell hits them all alike; each figure is the median of the
# rounds.
#   bash bench/stream_pipe.sh
# Environment: ROUNDS (11), CPUS (the taskset list for the whole pipeline;
# default 5), KERV_CORPUS_DIR (else the build's setting), BUILD_DIR
# (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-11}
cpus=${CPUS:-5}
build=${BUILD_DIR:-build-bench}
for tool in zstd /usr/bin/time taskset; do
    command -v "$tool" >/dev/null || { echo "bench/stream_pipe.sh: $tool is needed" >&2; exit 2; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKERV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target kerv_command >/dev/null
source scripts/corpus.bash
corpus=$(kerv_corpus "$build")
[[ -d $corpus/expected ]] || { echo "bench/stream_pipe.sh: no $corpus/expected" >&2; exit 2; }
kerv=$build/programs/kerv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=()
for cmp in "$corpus"/expected/*.cmp; do
    name=$(basename "$cmp" .cmp)
    names+=("$name")
    cp "$cmp" "$work/$name.cmp"
    "$kerv" -dc "$cmp" | zstd -3 -q -c >"$work/$name.zst"
done

# The ways, each a command that reads $1 and writes to standard output.
ways=("kerv -d pipe" "kerv -dc file" "zstd -d pipe")
# The cats are the point: they make each decoder's input a pipe.
# shellcheck disable=SC2002
run_way() {
    case $1 in
        "kerv -d pipe") cat "$2.cmp" | $3 "$kerv" -d | cat >/dev/null ;;
        "kerv -dc file") $3 "$kerv" -dc "$2.cmp" | cat >/dev/null ;;
        "zstd -d pipe") cat "$2.zst" | $3 zstd -d -q -c | cat >/dev/null ;;
    esac
}

declare -A ms rss
for ((round = 0; round < rounds; ++round)); do
    for name in "${names[@]}"; do
        for way in "${ways[@]}"; do
            start=$EPOCHREALTIME
            taskset -c "$cpus" bash -c "$(declare -f run_way); kerv=$kerv; run_way \"\$@\"" _ \
                "$way" "$work/$name" ""
            end=$EPOCHREALTIME
            ms[$name/$way]+=" $(echo "($end - $start) * 1000" | bc -l)"
        done
    done
done
# Peak RSS once: GNU time around the decoder alone.
for name in "${names[@]}"; do
    for way in "${ways[@]}"; do
        rss[$name/$way]=$(taskset -c "$cpus" bash -c \
            "$(declare -f run_way); kerv=$kerv; run_way \"\$@\"" _ "$way" "$work/$name" \
            "/usr/bin/time -f %M -o $work/rss" && cat "$work/rss")
    done
done
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }

printf '| file | restored bytes |'
for way in "${ways[@]}"; do printf ' %s ms | %s RSS KiB |' "$way" "$way"; done
printf '\n|---|---:|'
for way in "${ways[@]}"; do printf -- '---:|---:|'; done
printf '\n'
for name in "${names[@]}"; do
    printf '| %s | %s |' "$name" "$("$kerv" -dc "$work/$name.cmp" | wc -c)"
    for way in "${ways[@]}"; do
        printf ' %s | %s |' "$(median <<<"${ms[$name/$way]}")" "${rss[$name/$way]}"
    done
    printf '\n'
done
echo "CPUs $cpus, $rounds rounds, $(git rev-parse --short HEAD), $(date -u '+%Y-%m-%d %H:%M UTC')"
