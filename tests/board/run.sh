#!/usr/bin/env bash
# The streaming decoder on a microcontroller: its footprint, held to the
# ceilings below, and a test program run on QEMU's mps2-an385 board
# (Cortex-M3) with semihosting, whose exit status is this script's.
#   tests/board/run.sh [HOST_BUILD_DIR]     (default: build)
# The host build gives board_cases, which writes the cases with
# kerv_unpack's answers. Without the Arm toolchain, newlib or QEMU
# (gcc-arm-none-eabi, libnewlib-arm-none-eabi, qemu-system-arm) it says so
# and exits 77.
set -euo pipefail
cd "$(dirname "$0")/../.."
host=${1:-build}
out=$host/board

# What the decoder may cost a board; docs/STREAMING.md gives the figures.
CODE_CEILING_M0=1024  # text bytes of stream.o, arm-none-eabi-gcc -Os -mthumb
CODE_CEILING_M3=1024
STACK_CEILING=64      # bytes, -fstack-usage; the decoder calls no function of its own
STATE_CEILING=4160    # sizeof(kerv_stream): the 4,096-byte ring and 64 bytes more

for tool in arm-none-eabi-gcc arm-none-eabi-size arm-none-eabi-nm qemu-system-arm; do
    if ! command -v "$tool" >/dev/null; then
        echo "board test skipped: no $tool (gcc-arm-none-eabi, libnewlib-arm-none-eabi, qemu-system-arm)"
        exit 77
    fi
done
if [[ $(arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-file-name=librdimon.a) != /* ]]; then
    echo "board test skipped: no newlib for arm-none-eabi (libnewlib-arm-none-eabi)"
    exit 77
fi
mkdir -p "$out"
failed=0
over() {
    echo "board: $1 is $2 bytes, over its ceiling of $3" >&2
    failed=1
}

# The decoder's object alone, as a firmware project builds it.
strict=(-std=c99 -ffreestanding -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Werror
    -Iinclude/kerv)
for cpu in cortex-m0 cortex-m3; do
    object=$out/stream-$cpu.o
    arm-none-eabi-gcc -Os -mthumb -mcpu=$cpu "${strict[@]}" -fstack-usage -c lib/decode/stream.c \
        -o "$object"
    text=$(arm-none-eabi-size "$object" | awk 'NR == 2 { print $1 }')
    stack=$(awk '{ if ($2 > max) max = $2 } END { print max + 0 }' "${object%.o}.su")
    # Nothing of the C library: only the compiler's own helpers (libgcc).
    calls=$(arm-none-eabi-nm -u "$object" | awk '{ print $2 }' | grep -v '^__gnu_\|^__aeabi_' || true)
    echo "board: $cpu: code $text bytes, stack $stack bytes${calls:+, calls: $calls}"
    [[ -z $calls ]] || { echo "board: stream.c calls outside the compiler's helpers" >&2; failed=1; }
    ceiling=$CODE_CEILING_M0
    [[ $cpu == cortex-m3 ]] && ceiling=$CODE_CEILING_M3
    ((text <= ceiling)) || over "$cpu code" "$text" "$ceiling"
    ((stack <= STACK_CEILING)) || over "$cpu stack" "$stack" "$STACK_CEILING"
done
# sizeof(kerv_stream), read as the size of an object of that type.
printf '#include "kerv_stream.h"\nkerv_stream probe;\n' >"$out/probe.c"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb "${strict[@]}" -c "$out/probe.c" -o "$out/probe.o"
state=$((16#$(arm-none-eabi-nm -S "$out/probe.o" | awk '$4 == "probe" { print $2 }')))
echo "board: state (sizeof(kerv_stream)) $state bytes"
((state <= STATE_CEILING)) || over "the state" "$state" "$STATE_CEILING"

cmake --build "$host" --target board_cases >/dev/null
"$host"/tests/board/board_cases "$out/cases.h"
# newlib's C library over its semihosting layer (librdimon), named here
# rather than through newlib's link recipe, since startup.c is our own.
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os "${strict[@]}" -I"$out" \
    -nostartfiles -T tests/board/board.ld tests/board/startup.c tests/board/board.c \
    lib/decode/stream.c -Wl,--start-group -lc -lrdimon -lgcc -Wl,--end-group -o "$out/test.elf"
status=0
timeout -k 5 300 qemu-system-arm -M mps2-an385 -nographic -semihosting -kernel "$out/test.elf" \
    </dev/null || status=$?
if ((status != 0)); then
    echo "board: the test program failed with status $status" >&2
    exit 1
fi
exit $failed
