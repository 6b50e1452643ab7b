#!/usr/bin/env bash
# `kerv` where gzip and zstd habits lead: --rm and the lost tail, one file to
# a stream, bytes after the padding, standard input named twice, levels,
# -S, and the listing's totals, -lq and --json. Each case shows first what
# the habit would cost, then what kerv does instead.
source "$(dirname "$0")/helpers.bash" "$@"

if [[ -z $KERV || ! -x $KERV ]]; then
    begin_test "kerv where habits lead"
    skip_test "no kerv program given (fourth argument)"
    end_suite
fi

TAIL_REASON='not restored on unpacking: the format keeps whole 8-byte units'
ONE_STREAM="kerv: option -c compresses one input only: the format cannot hold several files in one stream\\nTry 'kerv --help' for more information.\\n"
HEADING=$(printf '%12s %12s %7s %5s  %s' compressed restored ratio exact name)

# A file of $2 bytes that compresses well, different for each seed $3.
text_file() {
    yes "line $3 of some text that repeats" | head -c "$2" >"$1"
}

# --- --rm and the lost tail -------------------------------------------------
begin_test "--rm keeps an input whose last n mod 8 bytes the output cannot restore"
text_file t 13 1
cp t t.orig
kerv_run -c t
cp "$OUT" packed
STDIN=packed
kerv_run -dc
STDIN=/dev/null
rm packed
[[ $(stat -c %s "$OUT") == 8 ]] || fail "a 13-byte input came back as $(stat -c %s "$OUT") bytes"
text_file whole 16 2
cp whole whole.orig
kerv_run --rm t whole
assert_status 2
assert_stderr '%s\n' "kerv: t: warning: the last 5 bytes are $TAIL_REASON" \
    "kerv: t: warning: not removed: the last 5 bytes are $TAIL_REASON"
assert_same t t.orig
assert_files t t.cmp t.orig whole.cmp whole.orig
# -q hides both lines, not the status.
kerv_run -q -f --rm t
assert_status 2
assert_stderr ''
assert_same t t.orig

begin_test "--lossy-tail accepts the loss without a word, but --rm still keeps such an input"
text_file t 13 1
text_file whole 16 2
kerv_run --lossy-tail t
assert_status 0
assert_stderr ''
kerv_run -d -c t.cmp
assert_stdout '%s' "$(head -c 8 t)"
kerv_run --lossy-tail -f --rm t whole
assert_status 2
assert_stderr 'kerv: t: warning: not removed: the last 5 bytes are %s\n' "$TAIL_REASON"
assert_files t t.cmp whole.cmp

begin_test "--rm keeps the input when the output cannot be written whole"
if have_python; then random_bytes big 300000 3; else head -c 300000 /dev/urandom >big; fi
cp big big.orig
if ! linux_only "a full disk made of /dev/full, a file size limit or a small tmpfs"; then
    kerv_run --rm -f -o /dev/full big
    assert_status 1
    assert_stderr 'kerv: /dev/full: cannot write: No space left on device\n'
    assert_same big big.orig
    # A file size limit fails the writes of a regular output, as a full disk
    # does (SIGXFSZ ignored, so that the write reports EFBIG).
    (trap '' XFSZ && ulimit -f 64 && exec timeout -k 5 "$TIMEOUT" "${WRAP[@]}" "$KERV" --rm big \
        </dev/null >"$OUT" 2>"$ERR")
    status=$?
    assert_status 1
    grep -q '^kerv: big.cmp: cannot write: File too large' "$ERR" || fail "no write error: $(cat "$ERR")"
    assert_same big big.orig
    assert_files big big.orig
    # Room for the input, not for its output beside it.
    if mkdir disk && mount -t tmpfs -o size=400k tmpfs disk 2>/dev/null; then
        cp big disk/big
        kerv_run --rm disk/big
        assert_status 1
        grep -q '^kerv: disk/big.cmp: cannot write: No space left on device' "$ERR" ||
            fail "no write error: $(cat "$ERR")"
        assert_same disk/big big.orig
        [[ $(ls -A disk) == big ]] || fail "the full disk holds $(ls -A disk | tr '\n' ' ')"
        umount disk
    else
        echo "    (no tmpfs here without root: the full tmpfs step is left out)"
    fi
fi

begin_test "--rm with -c keeps every input"
text_file whole 16 2
kerv_run --rm -c whole
assert_status 0
assert_files whole
kerv_run whole
rm whole
kerv_run --rm -dc whole.cmp
assert_status 0
assert_files whole.cmp

# --- One stream, one file ---------------------------------------------------
begin_test "-c with several inputs is refused before anything is written"
text_file a 16 4
text_file b 24 5
# What one stream of two files gives back: the first alone, and the second
# is only bytes after its padding.
kerv_run -c a && cp "$OUT" ab.cmp
kerv_run -c b && cat "$OUT" >>ab.cmp
second=$(stat -c %s "$OUT")
kerv_run -dc ab.cmp
assert_same "$OUT" a
assert_status 2
assert_stderr 'kerv: ab.cmp: warning: %s bytes after the padding ignored\n' "$second"
mkdir dir && cp a b dir/
for args in "-c a b" "-c a -" "-r -c dir" "-cf a b" "--stdout -- a b"; do
    # shellcheck disable=SC2086
    kerv_run $args
    assert_status 1
    assert_stdout ''
    assert_stderr "$ONE_STREAM"
done
assert_files a ab.cmp b dir

begin_test "standard input named twice is refused: it can be read once"
text_file a 16 4
STDIN=a
for args in "-c - -" "- -" "-d - -" "-t - x -" "-l - -"; do
    # shellcheck disable=SC2086
    kerv_run $args
    assert_status 1
    assert_stdout ''
    assert_stderr "kerv: standard input (-) can be named once only: it can be read once\\nTry 'kerv --help' for more information.\\n"
done
assert_files a

# --- Bytes after the padding ------------------------------------------------
begin_test "-d, -t and -l warn of bytes after the padding; the restored bytes stay the same"
text_file in 40 6
kerv_run -c in && cp "$OUT" clean.cmp
kerv_run -dc clean.cmp && cp "$OUT" want
# bytes after | the command that writes them
trailing_cases=(
    "1|printf x"
    "4|printf XYZW"
    "3|printf '\\xf3\\xf3\\xf3'"
    "$(stat -c %s clean.cmp)|cat clean.cmp"
)
for row in "${trailing_cases[@]}"; do
    count=${row%%|*}
    { cat clean.cmp && eval "${row#*|}"; } >x.cmp
    [[ $(($(stat -c %s x.cmp) - $(stat -c %s clean.cmp))) == "$count" ]] || fail "fixture of $count"
    word=bytes && ((count == 1)) && word=byte
    warning="warning: $count $word after the padding ignored"
    kerv_run -dc x.cmp
    assert_status 2
    assert_stderr "kerv: x.cmp: $warning\\n"
    assert_same "$OUT" want
    STDIN=x.cmp
    kerv_run -d
    assert_status 2
    assert_stderr "kerv: stdin: $warning\\n"
    assert_same "$OUT" want
    STDIN=/dev/null
    kerv_run -t x.cmp
    assert_status 2
    assert_stderr "kerv: x.cmp: $warning\\n"
    kerv_run -l x.cmp
    assert_status 2
    assert_stderr "kerv: x.cmp: $warning\\n"
    text_of "$OUT" | grep -q "^ *$(stat -c %s x.cmp) *40 .* no  x.cmp$" || fail "listing: $(cat "$OUT")"
    # Kervdec keeps its behaviour: it restores the same bytes and says nothing of them.
    dec x.cmp
    assert_status 0
    assert_same x.cmp.dec want
    # -d --rm keeps a file whose trailing bytes would be lost with it.
    kerv_run -d -f --rm x.cmp
    assert_status 2
    assert_stderr "kerv: x.cmp: $warning\\nkerv: x.cmp: warning: not removed: $count $word after its padding would be lost with it\\n"
    assert_same x want
    rm x x.cmp x.cmp.dec
done
kerv_run -d --rm clean.cmp
assert_status 0
assert_files clean in want

begin_test "no file kerv writes is said to have bytes after its padding, whatever its tail"
args=()
for size in $(seq 0 41) 4093 4100 20001 65543; do
    if ((size % 3 == 0)) && have_python; then random_bytes "in$size" "$size" "$size"; else text_file "in$size" "$size" "$size"; fi
    args+=("in$size.cmp")
done
kerv_run --lossy-tail in*
assert_status 0
kerv_run -t "${args[@]}"
assert_status 0
assert_stderr ''
kerv_run -lq --json "${args[@]}"
assert_status 0
assert_stderr ''

# --- Levels and -S ----------------------------------------------------------
begin_test "every level spelling is taken and changes nothing"
text_file in 20000 7
kerv_run -c in && cp "$OUT" want.cmp
for level in -1 -2 -3 -4 -5 -6 -7 -8 -9 --fast --best -19 "-6 -k" "-9c"; do
    # shellcheck disable=SC2086
    kerv_run -c $level in
    assert_status 0
    assert_stderr ''
    assert_same "$OUT" want.cmp
done
# Bundled with the switches gzip users put beside them.
kerv_run -6kf in
assert_status 0
assert_same in.cmp want.cmp
mv in in.orig
kerv_run -9dk in.cmp
assert_status 0
assert_same in in.orig
assert_files in in.cmp in.orig want.cmp

begin_test "-S SUF and --suffix=SUF name outputs and inputs as gzip's -S does"
text_file in 16 8
mkdir top && cp in top/a && cp in top/b.z
kerv_run -S .z in
assert_status 0
kerv_run -c in && assert_same in.z "$OUT"
assert_absent in.cmp
mv in in.orig
kerv_run -d --suffix=.z in.z
assert_status 0
assert_same in in.orig
kerv_run -d in.z
assert_status 1
assert_stderr 'kerv: in.z: does not end in .cmp; use -c or -o to name the output\n'
kerv_run -d -S .k in.z
assert_stderr 'kerv: in.z: does not end in .k; use -c or -o to name the output\n'
kerv_run -r -v -S .z top
assert_status 0
assert_stderr '%s\n' "kerv: top/a: 16 -> $(stat -c %s top/a.z) bytes, ratio $(awk -v c="$(stat -c %s top/a.z)" 'BEGIN { printf "%.3f", 16 / c }'), top/a.z" \
    'kerv: top/b.z: skipped: already ends in .z'
for bad in "-S|option -S needs a value" "-S ''|option -S takes a suffix that is not empty and has no '/', not ''" \
    "--suffix=/x|option --suffix takes a suffix that is not empty and has no '/', not '/x'"; do
    eval "kerv_run in ${bad%%|*}"
    assert_status 1
    assert_stderr "kerv: %s\\nTry 'kerv --help' for more information.\\n" "${bad#*|}"
done

# --- Replacing a batch of outputs -------------------------------------------
begin_test "-f over a batch of earlier outputs replaces each whole, at any -T; other links keep the old"
mkdir batch
names=()
for i in $(seq 1 40); do
    text_file "batch/f$i" $((i * 997)) "$i"
    names+=("batch/f$i")
done
kerv_run "${names[@]}"
mkdir want
for i in $(seq 1 40); do
    cp "batch/f$i.cmp" "want/f$i.cmp"
done
for threads in 1 4; do
    for i in $(seq 1 40); do
        printf 'old %s' "$i" >"batch/f$i.cmp"
    done
    ln -f batch/f7.cmp linked
    kerv_run -f -T$threads "${names[@]}"
    assert_status 2
    for i in $(seq 1 40); do
        assert_same "batch/f$i.cmp" "want/f$i.cmp"
    done
    assert_file_hex linked "6f 6c 64 20 37"
    leftovers=$(ls -A batch | grep -v '^f[0-9]*\(\.cmp\)\?$')
    [[ -z $leftovers ]] || fail "-T$threads left behind: $leftovers"
done

# --- The listing ------------------------------------------------------------
begin_test "-l ends several files with their totals; -lq leaves out the heading and the totals"
text_file a 4096 9
text_file b 800 10
kerv_run a b
line_a=$(printf '%12s %12s %7s %5s  %s' "$(stat -c %s a.cmp)" 4096 \
    "$(awk -v r=4096 -v c="$(stat -c %s a.cmp)" 'BEGIN { printf "%.3f", r / c }')" yes a.cmp)
line_b=$(printf '%12s %12s %7s %5s  %s' "$(stat -c %s b.cmp)" 800 \
    "$(awk -v r=800 -v c="$(stat -c %s b.cmp)" 'BEGIN { printf "%.3f", r / c }')" yes b.cmp)
sum=$(($(stat -c %s a.cmp) + $(stat -c %s b.cmp)))
totals=$(printf '%12s %12s %7s %5s  %s' "$sum" 4896 \
    "$(awk -v c=$sum 'BEGIN { printf "%.3f", 4896 / c }')" '' '(totals)')
kerv_run -l a.cmp b.cmp
assert_status 0
assert_stdout '%s\n' "$HEADING" "$line_a" "$line_b" "$totals"
kerv_run -l a.cmp
assert_stdout '%s\n' "$HEADING" "$line_a"
kerv_run -lq a.cmp b.cmp
assert_stdout '%s\n' "$line_a" "$line_b"
printf 'x' >bad.cmp
kerv_run -l a.cmp bad.cmp
assert_status 1
assert_stdout '%s\n' "$HEADING" "$line_a" \
    "$(printf '%12s %12s %7s %5s  %s' "$(stat -c %s a.cmp)" 4096 "${line_a:26:7}" '' '(totals)')"

begin_test "--json: one object a file, with the listing's fields, parsed back"
if ! have_python; then
    skip_test "python3 is missing"
else
    text_file a 4096 9
    printf 'hello, world' >tail
    kerv_run a tail
    cp a.cmp née.cmp
    names=(a.cmp tail.cmp née.cmp)
    if ((!WINDOWS)); then
        # Names JSON must escape, and a byte that is not UTF-8.
        names+=($'q"uote\\back\tslash\001.cmp' "$(printf 'caf\xe9').cmp")
        cp a.cmp "${names[3]}"
        cp a.cmp "${names[4]}"
    fi
    kerv_run -l "${names[@]}"
    text_of "$OUT" >table
    kerv_run -l --json "${names[@]}"
    assert_status 0
    assert_stderr ''
    text_of "$OUT" >objects
    python3 - objects table "${names[@]}" <<'EOF' || fail "the JSON does not read back as the listing"
import json, os, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").splitlines()
table = open(sys.argv[2], "rb").read().split(b"\n")[1:]
names = [os.fsencode(n) for n in sys.argv[3:]]
assert len(lines) == len(names), lines
for line, row, name in zip(lines, table, names):
    obj = json.loads(line)
    assert list(obj) == ["compressed", "restored", "ratio", "exact", "name"], obj
    assert obj["name"].encode("utf-8", "surrogateescape") == name, (obj, name)
    compressed, restored, ratio, exact = row.split()[:4]
    assert obj["compressed"] == int(compressed) and obj["restored"] == int(restored), (obj, row)
    assert "%.3f" % obj["ratio"] == ratio.decode() and obj["exact"] == (exact == b"yes"), (obj, row)
EOF
    kerv_run -lvq --json a.cmp
    text_of "$OUT" | grep -qx '{"compressed":[0-9]*,"restored":4096,"ratio":[0-9.]*,"exact":true,"name":"a.cmp"}' ||
        fail "-v and -q change the object: $(cat "$OUT")"
    kerv_run --json a.cmp
    assert_status 1
    assert_stderr "kerv: option --json goes with -l only\\nTry 'kerv --help' for more information.\\n"
fi

end_suite
