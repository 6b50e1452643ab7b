#!/usr/bin/env bash
# Holds docs/FORMAT.md to the programs, so that the document cannot drift:
#   1. the C decoder in its one ```c block compiles as it stands (C99,
#      -pedantic, warnings as errors) and restores exactly what Kervdec
#      restores, and the first orig_units * 8 bytes of the original input, on
#      every corpus file and on generated inputs of many shapes;
#   2. on cut, flipped, random and hand-made streams (references to the
#      current end and below position 0, headers that promise too much) it
#      fails exactly when Kervdec fails and otherwise gives the same bytes;
#   3. every ```hex block in the document is what Kervcomp writes for the
#      input the document names, and the decoder restores it.
#
# Usage: bash format_doc.sh KERVCOMP KERVDEC CORPUS_DIR
# Without CORPUS_DIR/expected the corpus part is skipped: everything else
# runs, and the script then exits 77 with a message.
set -uo pipefail

comp=$1
dec=$2
corpus=$3
# Programs built for another system run through KERV_RUNNER (see helpers.bash).
read -r -a runner <<<"${KERV_RUNNER:-}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
doc=$here/../../docs/FORMAT.md
failures=0

fail() {
    echo "format_doc: FAILED: $*" >&2
    failures=$((failures + 1))
}

command -v cc >/dev/null || { echo "format_doc: skipped: no C compiler cc (gcc)" >&2; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- The decoder block -------------------------------------------------------
blocks=$(grep -c '^```c$' "$doc")
[[ $blocks == 1 ]] || { echo "format_doc: FAILED: FORMAT.md has $blocks \`\`\`c blocks, not 1" >&2; exit 1; }
awk '/^```c$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$doc" >"$tmp/kervcat.c"
if ! cc -std=c99 -pedantic -Wall -Wextra -Werror -O2 -o "$tmp/kervcat" "$tmp/kervcat.c" 2>"$tmp/cc.log"; then
    cat "$tmp/cc.log" >&2
    echo "format_doc: FAILED: the decoder in FORMAT.md does not compile" >&2
    exit 1
fi
kervcat=$tmp/kervcat

# Generator of test inputs, deterministic for a given kind, size and seed.
cat >"$tmp/gen.c" <<'GEN'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
    const char *kind = argv[1];
    unsigned long n = strtoul(argv[2], 0, 10), i, run = 0;
    unsigned long x = strtoul(argv[3], 0, 10) * 2654435761UL + 1;
    int c = 0;
    for (i = 0; i < n; i++) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        unsigned r = (unsigned)(x >> 33);
        switch (kind[0]) {
        case 'r': c = r & 255; break;                      /* random bytes */
        case 'a': c = "\0ab"[r % 3]; break;                /* small alphabet with 00 */
        case 'z': c = 0; break;                            /* zeros */
        case 'p': c = "kerv-periodic-pattern"[i % (strtoul(argv[3], 0, 10) % 20 + 1)]; break;
        default:                                           /* runs of random length */
            if (run == 0) { run = r % 300 + 1; c = (r >> 9) % 4 == 0 ? 0 : (int)(r >> 12 & 255); }
            run--;
        }
        putchar(c);
    }
    return 0;
}
GEN
cc -std=c99 -O2 -o "$tmp/gen" "$tmp/gen.c" || { echo "format_doc: FAILED: generator" >&2; exit 1; }

# Runs Kervdec on a copy of FILE and the document's decoder on FILE; both must
# fail, or both succeed with the same bytes. With EXPECT, success must give
# exactly the bytes of EXPECT. Kervdec's exit status must be 0 or 1.
compare() {
    local file=$1 label=$2 expect=${3:-}
    cp "$file" "$tmp/dec-in"
    rm -f "$tmp/dec-in.dec"
    timeout 20 "${runner[@]}" "$dec" "$tmp/dec-in" </dev/null >/dev/null 2>"$tmp/dec.err"
    local dec_rc=$?
    "$kervcat" "$file" >"$tmp/cat.out"
    local cat_rc=$?
    if ((dec_rc > 1)); then
        fail "$label: Kervdec exited $dec_rc"
    elif ((dec_rc == 0 && cat_rc != 0)); then
        fail "$label: Kervdec restores it, the FORMAT.md decoder fails ($cat_rc)"
    elif ((dec_rc != 0 && cat_rc == 0)); then
        fail "$label: the FORMAT.md decoder restores it, Kervdec fails"
    elif ((dec_rc == 0)) && ! cmp -s "$tmp/dec-in.dec" "$tmp/cat.out"; then
        fail "$label: Kervdec and the FORMAT.md decoder restore different bytes"
    elif ((cat_rc != 0)) && [[ -s $tmp/cat.out ]]; then
        fail "$label: the FORMAT.md decoder wrote bytes although it failed"
    elif [[ -n $expect ]] && ! cmp -s "$expect" "$tmp/cat.out"; then
        fail "$label: the restored bytes are not the expected ones"
    fi
    return $((cat_rc != 0))
}

# Packs INPUT with Kervcomp, then holds both decoders to its first n/8*8 bytes.
round_trip() {
    local input=$1 label=$2
    local n
    n=$(stat -c %s "$input")
    if ! "${runner[@]}" "$comp" "$input" "$tmp/rt.cmp" </dev/null >/dev/null 2>"$tmp/comp.err"; then
        fail "$label: Kervcomp failed: $(cat "$tmp/comp.err")"
        return
    fi
    head -c $((n / 8 * 8)) "$input" >"$tmp/rt.expect"
    compare "$tmp/rt.cmp" "$label" "$tmp/rt.expect" || true
}

# --- 1. Generated inputs -----------------------------------------------------
checked=0
for shape in "z 0 1" "r 1 1" "r 7 2" "r 8 3" "r 9 4" "z 8 1" "z 36 1" "a 15 5" "r 4095 6" \
    "r 4096 7" "r 4097 8" "z 4100 1" "a 8200 9" "p 8175 3" "p 8180 19" "u 20000 10" \
    "a 65536 11" "r 100003 12" "u 150000 13" "p 120000 7"; do
    read -r kind size seed <<<"$shape"
    "$tmp/gen" "$kind" "$size" "$seed" >"$tmp/input"
    round_trip "$tmp/input" "generated $kind/$size/$seed"
    checked=$((checked + 1))
done

# --- 2. Damaged and hand-made streams -----------------------------------------
"$tmp/gen" u 3000 21 >"$tmp/input"
"${runner[@]}" "$comp" "$tmp/input" "$tmp/base.cmp" </dev/null >/dev/null 2>&1 || fail "Kervcomp on the damage base"
len=$(stat -c %s "$tmp/base.cmp")
for cut in 0 1 3 4 5 7 8 9 10 20 $((len / 2)) $((len - 12)) $((len - 8)) $((len - 5)) \
    $((len - 4)) $((len - 3)) $((len - 1)); do
    head -c "$cut" "$tmp/base.cmp" >"$tmp/cut.cmp"
    compare "$tmp/cut.cmp" "cut to $cut of $len bytes" && ((cut < len - 3)) &&
        fail "cut to $cut of $len bytes: decodes although the groups are cut"
    checked=$((checked + 1))
done
for at in 0 1 2 3 8 9 10 11 40 $((len / 2)) $((len - 6)); do
    for value in 00 ff 5a; do
        cp "$tmp/base.cmp" "$tmp/flip.cmp"
        printf "\\x$value" | dd of="$tmp/flip.cmp" bs=1 seek="$at" conv=notrunc status=none
        compare "$tmp/flip.cmp" "byte $at set to $value" || true
        checked=$((checked + 1))
    done
done
for seed in 1 2 3 4 5 6 7 8; do
    "$tmp/gen" r $((seed * 97)) "$seed" >"$tmp/random.cmp"
    compare "$tmp/random.cmp" "random file $seed" || true
    # The same random groups behind headers that declare 8 and 64 bytes.
    for head in '\x00\x01\x00\x00' '\x00\x08\x00\x00'; do
        { printf "$head\\0\\0\\0\\0"; cat "$tmp/random.cmp"; } >"$tmp/randhead.cmp"
        compare "$tmp/randhead.cmp" "random groups $seed behind header $head" || true
    done
    checked=$((checked + 3))
done

# Hand-made streams: NAME, file bytes, restored bytes ("fail" when none).
hand_case() {
    printf "$2" >"$tmp/hand.cmp"
    if [[ $3 == fail ]]; then
        compare "$tmp/hand.cmp" "$1" && fail "$1: decodes, but must fail"
    else
        printf "$3" >"$tmp/hand.expect"
        compare "$tmp/hand.cmp" "$1" "$tmp/hand.expect" || fail "$1: fails, but must decode"
    fi
    checked=$((checked + 1))
}
hdr8='\x00\x01\x00\x01\x00\x00\x00\x00'
hand_case "a header and no groups, nothing declared" '\x00\x00\x00\x01\x00\x00\x00\x00' ''
hand_case "only the two sizes, both 0" '\x00\x00\x00\x00' ''
hand_case "three bytes: no header" '\x00\x00\x00' fail
hand_case "packed_units beyond the end" '\x00\x00\x00\x02\x00\x00\x00\x00' fail
hand_case "8 declared, no groups" "$hdr8" fail
hand_case "8 declared, 7 literals" "$hdr8"'\xff\x31\x32\x33\x34\x35\x36\x37' fail
hand_case "8 declared, a reference cut after its first byte" "$hdr8"'\x01\x61\xee' fail
hand_case "reference into the last byte of the prefix" "$hdr8"'\x00\xed\xf5' '\0\0\0\0\0\0\0\0'
hand_case "reference to the current end: FF" "$hdr8"'\x00\xee\xf5' '\xff\xff\xff\xff\xff\xff\xff\xff'
hand_case "reference from 1 below position 0" "$hdr8"'\x00\xff\xf5' '\xff\0\0\0\0\0\0\0'
hand_case "overlap of distance 2" "$hdr8"'\x03\x41\x42\xee\xf3' 'ABABABAB'
hand_case "stop inside a reference" "$hdr8"'\x3f\x41\x42\x43\x44\x45\x46\xf0\xff' 'ABCDEFCD'
hand_case "header declares 16, groups hold 8" '\x00\x02\x00\x01\x00\x00\x00\x00\x03\x61\x62\xee\xf3' fail

# --- 3. The document's hex dumps ----------------------------------------------
# Every ```hex block, whitespace squeezed, one line each.
awk '/^```hex$/ { inside = 1; line = ""; next }
     inside && /^```$/ { inside = 0; print line; next }
     inside { line = line " " $0 }' "$doc" | tr -s ' ' | sed 's/^ //; s/ $//' >"$tmp/doc-hex"
# The inputs the document shows, as printf formats.
: >"$tmp/made-hex"
for input in '' 'abababab' 'aaaaaaaa' 'ABCDEFGHIJKLMNOPQRxyzxyz' '\0\0\0abcdefghijkl'; do
    printf "$input" >"$tmp/example"
    "${runner[@]}" "$comp" "$tmp/example" "$tmp/example.cmp" </dev/null >/dev/null 2>&1 ||
        fail "Kervcomp on the example '$input'"
    hex=$(od -An -v -tx1 "$tmp/example.cmp" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' | tr a-f A-F)
    echo "$hex" >>"$tmp/made-hex"
    grep -qxF "$hex" "$tmp/doc-hex" || fail "FORMAT.md does not show what '$input' packs to: $hex"
    n=$(stat -c %s "$tmp/example")
    head -c $((n / 8 * 8)) "$tmp/example" >"$tmp/example.expect"
    compare "$tmp/example.cmp" "example '$input'" "$tmp/example.expect" || true
    checked=$((checked + 1))
done
while read -r hex; do
    grep -qxF "$hex" "$tmp/made-hex" ||
        fail "a hex block in FORMAT.md is not checked against Kervcomp: $hex"
done <"$tmp/doc-hex"

# --- 4. The corpus ------------------------------------------------------------
skipped=""
if [[ -d $corpus/expected ]] && compgen -G "$corpus/expected/*.cmp" >/dev/null; then
    for cmpfile in "$corpus"/expected/*.cmp; do
        name=$(basename "$cmpfile" .cmp)
        if [[ ! -f $corpus/$name ]]; then
            fail "corpus: $name.cmp has no original $corpus/$name"
            continue
        fi
        units=$(od -An -N2 -tu1 "$cmpfile" | awk '{ print $1 * 256 + $2 }')
        head -c $((units * 8)) "$corpus/$name" >"$tmp/corpus.expect"
        compare "$cmpfile" "corpus $name" "$tmp/corpus.expect" || fail "corpus $name: not restored"
        checked=$((checked + 1))
    done
else
    skipped="the corpus ($corpus/expected/*.cmp) is missing"
fi

if ((failures > 0)); then
    echo "format_doc: $failures of $checked checks FAILED" >&2
    exit 1
fi
if [[ -n $skipped ]]; then
    echo "format_doc: skipped: $skipped; the $checked other checks passed" >&2
    exit 77
fi
echo "format_doc: ok ($checked checks: the FORMAT.md decoder agrees with Kervdec and the originals)"
