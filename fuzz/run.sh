#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan, then fuzzes
# one of them for a while:
#   fuzz/run.sh TARGET SECONDS [libFuzzer flags...]
#   fuzz/run.sh --build            (build only)
# TARGET is one of fuzz/targets.txt, which gives its cap on input length and
# any flags of its own. New inputs go to a work corpus in the build folder; the committed
# corpus and regressions are only read. A crash leaves its input under
# $BUILD_DIR/artifacts/TARGET/ and makes this script fail. Extra flags (e.g.
# -jobs=8 -workers=8) go to libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
mapfile -t targets < <(awk '/^[a-z]/ { print $1 }' fuzz/targets.txt)
cxx=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++ || true)}
if [[ -z $cxx ]]; then
    echo "fuzz/run.sh: clang++ not found" >&2
    exit 2
fi

# Runs started side by side after one --build pass KERV_FUZZ_BUILT=1, so
# that they do not reconfigure the same folder at once.
if [[ ${KERV_FUZZ_BUILT:-} != 1 ]]; then
    # The C compiler beside it, for the streaming decoder's C source.
    cc=${CC_FUZZ:-$(command -v "${cxx/clang++/clang}" || command -v clang-14 || command -v clang || true)}
    cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKERV_BUILD_FUZZ=ON -DKERV_SANITIZE=address,undefined \
        -DKERV_BUILD_TESTS=OFF -DKERV_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
fi
[[ ${1:-} == --build ]] && exit 0

if [[ $# -lt 2 ]]; then
    echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer flags...] | fuzz/run.sh --build" >&2
    exit 2
fi
target=$1 seconds=$2
shift 2
# The target's cap on input length, and flags of its own (targets.txt).
read -r name max_len len_control < <(awk -v t="$target" '$1 == t' fuzz/targets.txt) || true
[[ ${name:-} == "$target" ]] || { echo "fuzz/run.sh: unknown target $target (fuzz/targets.txt)" >&2; exit 2; }
# shellcheck disable=SC2206 # the flags are words
len_control=(${len_control:-})

work=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$work" "$artifacts"
seeds=(fuzz/"$target"/corpus)
[[ -d fuzz/$target/regressions ]] && seeds+=(fuzz/"$target"/regressions)

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzz/run.sh: $target, -max_len=$max_len ${len_control[*]}" >&2
"$build"/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    "${len_control[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "${seeds[@]}"
