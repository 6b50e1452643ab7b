#!/usr/bin/env bash
# The `kerv` command: its options, messages and exit statuses, the bytes it
# writes (held to Kervcomp and Kervdec), standard streams, batches with
# failures, and parallel runs that must look exactly like one-thread runs.
source "$(dirname "$0")/helpers.bash" "$@"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

if [[ -z $KERV || ! -x $KERV ]]; then
    begin_test "the kerv command"
    skip_test "no kerv program given (fourth argument)"
    end_suite
fi

TAIL_REASON='not restored on unpacking: the format keeps whole 8-byte units'
# 8 bytes and what they pack to (from kervcomp.sh's table).
ABAB=abababab
ABAB_PACKED='00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3'
HEADING=$(printf '%12s %12s %7s %5s  %s' compressed restored ratio exact name)

# A file of $2 bytes that compresses well, different for each seed $3.
text_file() {
    yes "line $3 of some text that repeats" | head -c "$2" >"$1"
}

# --- Bytes: the same as the two programs ------------------------------------
begin_test "compressing gives Kervcomp's bytes and restoring gives Kervdec's, for small inputs"
for size in 0 1 7 8 9 24 100 4096 4097 20000; do
    text_file "in$size" $size $size
    comp "in$size" "want$size.cmp"
done
kerv_run in0 in1 in7 in8 in9 in24 in100 in4096 in4097 in20000
for size in 0 1 7 8 9 24 100 4096 4097 20000; do
    assert_same "in$size.cmp" "want$size.cmp"
    mv "in$size" "orig$size"
done
kerv_run -d in0.cmp in1.cmp in7.cmp in8.cmp in9.cmp in24.cmp in100.cmp in4096.cmp in4097.cmp in20000.cmp
for size in 0 1 7 8 9 24 100 4096 4097 20000; do
    dec "in$size.cmp"
    assert_same "in$size" "in$size.cmp.dec"
done

# Each corpus folder: CORPUS_DIR and the build's KERV_CORPUS_REAL_DIR.
for folder in "$CORPUS" ${KERV_CORPUS_REAL_DIR:+"$KERV_CORPUS_REAL_DIR"}; do
    if [[ ! -d $folder ]]; then
        begin_test "the corpus at $folder, byte for byte"
        skip_test "no corpus at $folder"
        continue
    fi
    begin_test "the corpus at $folder: the expected files, Kervcomp's bytes, and Kervdec's on restoring"
    names=()
    for file in "$folder"/*; do
        [[ -f $file ]] && (($(stat -c %s "$file") < 524288)) || continue
        name=$(basename "$file")
        cp "$file" "$name"
        names+=("$name")
    done
    kerv_run "${names[@]}"
    assert_status 2 # most corpus files leave a tail
    for name in "${names[@]}"; do
        comp "$name" "$name.want"
        assert_same "$name.cmp" "$name.want"
        [[ -f $folder/expected/$name.cmp ]] && assert_same "$name.cmp" "$folder/expected/$name.cmp"
        rm "$name"
    done
    kerv_run -d "${names[@]/%/.cmp}"
    assert_status 0
    for name in "${names[@]}"; do
        dec "$name.cmp"
        assert_same "$name" "$name.cmp.dec"
        rm "$name.cmp" "$name.cmp.dec" "$name.want" "$name"
    done
done

# --- Options, one by one ----------------------------------------------------
begin_test "no option: FILE becomes FILE.cmp, the input stays, nothing is said"
printf $ABAB >in
kerv_run in
assert_status 0
assert_stdout ''
assert_stderr ''
assert_file_hex in.cmp "$ABAB_PACKED"
assert_files in in.cmp

begin_test "-d restores NAME.cmp to NAME; a name without .cmp is an error unless -c or -o names the output"
unhex "$ABAB_PACKED" >in.cmp
cp in.cmp plain
kerv_run -d in.cmp plain
assert_status 1
assert_stderr 'kerv: plain: does not end in .cmp; use -c or -o to name the output\n'
assert_file_hex in "61 62 61 62 61 62 61 62"
assert_files in in.cmp plain
kerv_run --decompress -c plain
assert_status 0
assert_stdout $ABAB
kerv_run -d -o out plain
assert_status 0
assert_file_hex out "61 62 61 62 61 62 61 62"
unhex "$ABAB_PACKED" >.cmp
kerv_run -d .cmp
assert_status 1
assert_stderr 'kerv: .cmp: does not end in .cmp; use -c or -o to name the output\n'

begin_test "-c writes the output to standard output and no file; -dc restores several in order"
printf $ABAB >a
printf 'aaaaaaaa' >b
kerv_run -c a
assert_status 0
assert_file_hex "$OUT" "$ABAB_PACKED"
kerv_run a b
kerv_run -dc a.cmp b.cmp
assert_status 0
assert_stdout 'ababababaaaaaaaa'
rm a.cmp b.cmp
assert_files a b
kerv_run --stdout -d a.cmp
assert_status 1
assert_stderr 'kerv: a.cmp: No such file or directory\n'

begin_test "-o names the output, - is standard output, and it takes one input only"
printf $ABAB >a
cp a b
kerv_run -o packed a
assert_status 0
assert_file_hex packed "$ABAB_PACKED"
kerv_run -o - a
assert_status 0
unhex "$ABAB_PACKED" >want
assert_same "$OUT" want
for args in "-o x a b" "-o x -c a" "-t -o x a.cmp" "-l -o x a.cmp"; do
    # shellcheck disable=SC2086
    kerv_run $args
    assert_status 1
    grep -q "^kerv: option" "$ERR" || fail "kerv $args: no usage message: $(cat "$ERR")"
done
mkdir dir
printf $ABAB >dir/one
printf $ABAB >dir/two
kerv_run -r -o x dir
assert_status 1
assert_stderr "kerv: option -o takes one input only\\nTry 'kerv --help' for more information.\\n"
assert_files a b dir packed want

begin_test "standard input to standard output through pipes, with and without -"
text_file in 30000 1
comp in want.cmp
run bash -c '"$1" <in >got.cmp && "$1" -d - <got.cmp | "$1" -c - | "$1" -d >back' _ "$KERV"
assert_status 0
assert_stderr ''
assert_same got.cmp want.cmp
head -c 30000 in | cmp -s - back || fail "the restored bytes differ from the input"
STDIN=got.cmp
kerv_run -d -o named
assert_status 0
assert_same named in

begin_test "-d from standard input streams: output leaves before the input ends"
if ! linux_only "a FIFO"; then
    text_file in 400000 2
    comp in in.cmp
    half=$(($(stat -c %s in.cmp) / 2))
    mkfifo feed
    : >first
    # The writer holds the input open long after its half: a decoder that
    # waited for the end would have written nothing by then.
    { head -c "$half" in.cmp && exec sleep 30; } >feed &
    writer=$!
    timeout -k 5 "$TIMEOUT" "${WRAP[@]}" "$KERV" -d <feed >first 2>"$ERR" &
    decoder=$!
    for _ in $(seq 100); do
        (($(stat -c %s first) >= 65536)) && break
        sleep 0.1
    done
    got=$(stat -c %s first)
    ((got >= 65536)) || fail "$got bytes out while the input was open; 65536 or more expected"
    kill "$writer"
    wait "$writer" 2>/dev/null
    wait "$decoder"
    status=$?
    assert_status 1
    packed=$((16#$(od -An -tx1 -j2 -N2 in.cmp | tr -d ' ') * 8))
    assert_stderr "kerv: stdin: cut short: its header declares at least $packed bytes, the file has $half\n"
    head -c "$(stat -c %s first)" in | cmp -s - first || fail "what came out is not the start of the input"
fi

begin_test "-d from standard input holds a chunk of the compressed file, not all of it"
if ! linux_only "/proc and a FIFO"; then
    if ! have_python; then
        skip_test "python3 is missing (it writes the incompressible input)"
    elif [[ -n ${KERV_WRAP:-} ]]; then
        skip_test "under KERV_WRAP the peak memory is the wrapper's"
    elif grep -Eqa '__(a|t|m)san_init' "$KERV"; then
        # ThreadSanitizer's shadow alone grows by several times each
        # chunk the decoder touches.
        skip_test "built with a sanitizer, whose shadow memory the peak would measure"
    else
        # Random bytes barely compress: a file of over 500 KB, against one of
        # a few bytes. A decoder that held its input would peak that much higher.
        random_bytes big 460000 31
        head -c 64 big >tiny
        comp big big.cmp
        comp tiny tiny.cmp
        # Peak resident memory in KiB, into NAME.peak, read while kerv waits
        # for the end of its input after the last restored byte is out: by
        # then it has read, and a reader that kept the file holds, all of it.
        peak_kib() {
            local restored=$(($(stat -c %s "$1") / 8 * 8)) writer decoder
            rm -f feed && mkfifo feed
            { cat "$1.cmp" && exec sleep 30; } >feed &
            writer=$!
            "$KERV" -d <feed >restored 2>"$ERR" &
            decoder=$!
            for _ in $(seq 100); do
                (($(stat -c %s restored) >= restored)) && break
                sleep 0.05
            done
            awk '/^VmHWM:/ { print $2 }' "/proc/$decoder/status" >"$1.peak"
            kill "$writer"
            wait "$writer" 2>/dev/null
            wait "$decoder"
            status=$?
            assert_status 0
            assert_stderr ''
            head -c "$restored" "$1" | cmp -s - restored || fail "$1: the restored bytes differ"
        }
        peak_kib tiny
        peak_kib big
        small=$(cat tiny.peak) large=$(cat big.peak)
        ((large - small < 256)) ||
            fail "a $(stat -c %s big.cmp)-byte file peaks at $large KiB, a tiny one at $small KiB"
    fi
fi

begin_test "-d from an endless standard input: the file is restored, and counting what follows stops"
if ! linux_only "/dev/zero"; then
    text_file in 70000 4
    comp in in.cmp
    run bash -c '{ cat in.cmp && cat /dev/zero; } | "$1" -d >restored' _ "$KERV"
    assert_status 2
    grep -Eqx 'kerv: stdin: warning: more than [0-9]+ bytes after the padding ignored' "$ERR" ||
        fail "stderr: $(cat "$ERR")"
    head -c 70000 in | cmp -s - restored || fail "the restored bytes differ from the input"
fi

begin_test "-d from standard input says what it says of a named file"
text_file in 100000 3
comp in good.cmp
head -c 1000 good.cmp >cut.cmp
cp good.cmp more.cmp
# Two units more than the groups hold.
unhex "$(printf '%02x' $((0x$(od -An -tx1 -j1 -N1 good.cmp | tr -d ' ') + 2)))" |
    dd of=more.cmp bs=1 seek=1 conv=notrunc 2>/dev/null
cat good.cmp good.cmp >twice.cmp
printf 'ab' >tiny.cmp
for name in good cut more twice tiny; do
    kerv_run -v -dc "$name.cmp"
    named_status=$status
    sed "s/^kerv: $name.cmp: /kerv: stdin: /" "$ERR" >named.err
    cp "$OUT" named.out
    STDIN=$name.cmp
    kerv_run -v -d
    STDIN=/dev/null
    ((status == named_status)) || fail "$name: status $status from stdin, $named_status named"
    cmp -s named.err "$ERR" || fail "$name: stdin says [$(cat "$ERR")], named [$(cat named.err)]"
    if ((status != 1)); then
        assert_same "$OUT" named.out
    fi
done

begin_test "--rm removes each input once its output is complete; -k (the default) keeps it"
printf $ABAB >a
printf $ABAB >b
printf $ABAB >c
printf $ABAB >d.cmp
kerv_run --rm a d
assert_status 1
assert_files b c a.cmp d.cmp
kerv_run --rm -k b
assert_files b b.cmp c a.cmp d.cmp
kerv_run --rm -c c
assert_files b b.cmp c a.cmp d.cmp
kerv_run -d --rm a.cmp
assert_status 0
assert_files a b b.cmp c d.cmp
assert_file_hex a "61 62 61 62 61 62 61 62"
# A failed file keeps its input.
printf 'x' >short.cmp
kerv_run -d --rm short.cmp
assert_status 1
assert_files a b b.cmp c d.cmp short.cmp
# Only regular files are removed: a FIFO stays.
mkfifo pipe
printf $ABAB >pipe &
kerv_run --rm pipe
wait
assert_status 0
[[ -p pipe ]] || fail "the FIFO was removed"
assert_file_hex pipe.cmp "$ABAB_PACKED"

begin_test "-f replaces an existing output; without it that file fails and the others go on"
printf $ABAB >a
printf $ABAB >b
printf 'old' >a.cmp
printf 'old' >gone.cmp
kerv_run a b
assert_status 1
assert_stderr 'kerv: a.cmp: already exists; use -f to replace it\n'
assert_file_hex a.cmp "6f 6c 64"
assert_file_hex b.cmp "$ABAB_PACKED"
if ((!WINDOWS)); then  # Wine shows a Linux symbolic link as a plain file.
    ln -s nowhere dangling.cmp
    printf $ABAB >dangling
    kerv_run dangling
    assert_status 1
    assert_stderr 'kerv: dangling.cmp: already exists; use -f to replace it\n'
fi
# A missing input is what is wrong, not its output.
kerv_run gone a
assert_status 1
assert_stderr 'kerv: gone: No such file or directory\nkerv: a.cmp: already exists; use -f to replace it\n'
kerv_run --force a b
assert_status 0
assert_file_hex a.cmp "$ABAB_PACKED"
kerv_run -f -o a a
assert_status 1
assert_stderr 'kerv: a: is its own output\n'
printf $ABAB >c
mkdir c.cmp
kerv_run -f c
assert_status 1
assert_stderr 'kerv: c.cmp: cannot create: Is a directory\n'
assert_file_hex a "61 62 61 62 61 62 61 62"

begin_test "two inputs of one run that would write the same output: the later one fails, at any -T"
printf $ABAB >a
for threads in 1 4; do
    kerv_run -f -T$threads a ./a a
    assert_status 1
    assert_stderr '%s\n' 'kerv: ./a: its output ./a.cmp is written for an earlier input' \
        'kerv: a: its output a.cmp is written for an earlier input'
    assert_file_hex a.cmp "$ABAB_PACKED"
done

begin_test "-t decodes and writes nothing; a file that fails to decode is an error"
unhex "$ABAB_PACKED" >good.cmp
# Its header declares 16 bytes of header and groups.
unhex "00 01 00 02 00 00 00 00 ff 61 61" >cut.cmp
printf 'ab' >tiny.cmp
unhex "00 01 00 01 00 00 00 00 00" >early.cmp
kerv_run -t good.cmp
assert_status 0
assert_stdout ''
assert_stderr ''
kerv_run --test -v good.cmp cut.cmp tiny.cmp early.cmp
assert_status 1
assert_stdout ''
assert_stderr '%s\n' \
    'kerv: good.cmp: 16 -> 8 bytes, ratio 0.500, ok' \
    'kerv: cut.cmp: cut short: its header declares at least 16 bytes, the file has 11' \
    'kerv: tiny.cmp: not a compressed file: shorter than the 4 bytes of its sizes' \
    'kerv: early.cmp: damaged or not a compressed file: its data ends before the 8 bytes its header declares'
assert_files cut.cmp early.cmp good.cmp tiny.cmp

begin_test "-l: an exact file, a hand-built stream, a file packed with a tail, bytes after the padding"
unhex "$ABAB_PACKED" >exact.cmp
# Eight literals where the encoder writes one literal and a reference.
unhex "00 01 00 02 00 00 00 00 ff 61 61 61 61 61 61 61 61 61 61 61" >built.cmp
printf 'hello, world' >tail
kerv_run tail
cat exact.cmp >extra.cmp && printf 'XYZW' >>extra.cmp
printf 'x' >bad.cmp
kerv_run -l exact.cmp built.cmp tail.cmp extra.cmp bad.cmp
assert_status 1
assert_stdout '%s\n' "$HEADING" \
    "$(printf '%12s %12s %7s %5s  %s' 16 8 0.500 yes exact.cmp)" \
    "$(printf '%12s %12s %7s %5s  %s' 20 8 0.400 no built.cmp)" \
    "$(printf '%12s %12s %7s %5s  %s' 24 8 0.333 no tail.cmp)" \
    "$(printf '%12s %12s %7s %5s  %s' 20 8 0.400 no extra.cmp)" \
    "$(printf '%12s %12s %7.3f %5s  %s' 80 32 0.4 '' '(totals)')"
assert_stderr '%s\n' 'kerv: extra.cmp: warning: 4 bytes after the padding ignored' \
    'kerv: bad.cmp: not a compressed file: shorter than the 4 bytes of its sizes'
kerv_run --list -v exact.cmp built.cmp extra.cmp
assert_status 2
details() {
    printf '%12s orig_units %s (%s bytes), packed_units %s (%s bytes), reserved 00000000; groups end at byte %s, padding %s, after it %s' \
        '' "$@"
}
assert_stdout '%s\n' "$HEADING" \
    "$(printf '%12s %12s %7s %5s  %s' 16 8 0.500 yes exact.cmp)" "$(details 1 8 1 8 13 3 0)" \
    "$(printf '%12s %12s %7s %5s  %s' 20 8 0.400 no built.cmp)" "$(details 1 8 2 16 17 3 0)" \
    "$(printf '%12s %12s %7s %5s  %s' 20 8 0.400 no extra.cmp)" "$(details 1 8 1 8 13 3 4)" \
    "$(printf '%12s %12s %7.3f %5s  %s' 56 24 0.429 '' '(totals)')"
STDIN=exact.cmp
kerv_run -l
assert_stdout '%s\n' "$HEADING" "$(printf '%12s %12s %7s %5s  %s' 16 8 0.500 yes stdin)"
assert_files bad.cmp built.cmp exact.cmp extra.cmp tail tail.cmp

if [[ -d $CORPUS ]]; then
    begin_test "-l calls every corpus file of a multiple of 8 bytes exact once it is packed"
    for name in html kppkn.gtb paper-100k.pdf; do
        [[ -f $CORPUS/$name ]] && cp "$CORPUS/$name" .
    done
    kerv_run -- *
    kerv_run -l -- *.cmp
    assert_status 0
    [[ $(grep -c ' yes  ' "$OUT") == $(ls -- *.cmp | wc -l) ]] || fail "not all exact: $(cat "$OUT")"
else
    begin_test "-l calls every corpus file of a multiple of 8 bytes exact once it is packed"
    skip_test "no corpus at $CORPUS"
fi

begin_test "-r walks directories in name order; .cmp names are skipped (said with -v)"
mkdir -p top/sub top/empty
printf $ABAB >top/b
printf $ABAB >top/a
printf $ABAB >top/sub/c
unhex "$ABAB_PACKED" >top/old.cmp
walked=('kerv: top/a: 8 -> 16 bytes, ratio 0.500, top/a.cmp'
    'kerv: top/b: 8 -> 16 bytes, ratio 0.500, top/b.cmp'
    'kerv: top/link: skipped: a link to a directory, which -r does not follow'
    'kerv: top/old.cmp: skipped: already ends in .cmp'
    'kerv: top/sub/c: 8 -> 16 bytes, ratio 0.500, top/sub/c.cmp')
if ((WINDOWS)); then
    unset 'walked[2]'  # Wine shows a Linux symbolic link as the folder itself.
else
    ln -s sub top/link
fi
kerv_run -r -v top
assert_status 0
assert_stderr '%s\n' "${walked[@]}"
assert_absent top/old.cmp.cmp top/link/c.cmp.cmp
kerv_run top
assert_status 1
assert_stderr 'kerv: top: is a directory; use -r to walk it\n'
rm top/a top/b top/sub/c
kerv_run -d --recursive top
assert_status 0
assert_stderr ''
[[ -f top/a && -f top/b && -f top/sub/c && -f top/old ]] || fail "not all restored: $(find top | sort | tr '\n' ' ')"

begin_test "-q hides the tail warning but not its status; -v says sizes, ratio and output"
printf 'thirteen byte' >t
kerv_run -q t
assert_status 2
assert_stderr ''
kerv_run -f t
assert_status 2
assert_stderr 'kerv: t: warning: the last 5 bytes are %s\n' "$TAIL_REASON"
printf 'nine byte' >n
kerv_run -v -f n t
assert_status 2
assert_stderr '%s\n' \
    "kerv: n: warning: the last 1 byte is $TAIL_REASON" \
    'kerv: n: 9 -> 20 bytes, ratio 0.450, n.cmp' \
    "kerv: t: warning: the last 5 bytes are $TAIL_REASON" \
    'kerv: t: 13 -> 24 bytes, ratio 0.542, t.cmp'
kerv_run -vq -f t
assert_stderr ''
kerv_run -qv -c t
assert_stderr '%s\n' "kerv: t: warning: the last 5 bytes are $TAIL_REASON" \
    'kerv: t: 13 -> 24 bytes, ratio 0.542, stdout'

begin_test "-h and -V print to standard output and succeed; bad command lines fail with status 1"
for flag in -h --help; do
    kerv_run $flag
    assert_status 0
    assert_stdout_begins 'Usage: kerv [OPTION]... [FILE]...\n'
    assert_stderr ''
done
for flag in -V --version; do
    kerv_run $flag
    assert_status 0
    text_of "$OUT" | grep -qE '^kerv [0-9]+\.[0-9]+\.[0-9]+$' || fail "version line: $(cat "$OUT")"
done
# option | message
bad=(
    "--bogus|unknown option --bogus"
    "-x|unknown option -x"
    "-T|option -T needs a value"
    "-T x|option -T takes a number of threads from 0 to 256, not 'x'"
    "--threads=257|option --threads takes a number of threads from 0 to 256, not '257'"
    "--keep=1|option --keep takes no value"
)
printf $ABAB >a
for row in "${bad[@]}"; do
    # shellcheck disable=SC2086
    kerv_run a ${row%%|*}
    assert_status 1
    assert_stderr "kerv: %s\\nTry 'kerv --help' for more information.\\n" "${row#*|}"
done
assert_files a

begin_test "-- ends the options"
printf $ABAB >-v
kerv_run -- -v
assert_status 0
assert_stderr ''
assert_file_hex ./-v.cmp "$ABAB_PACKED"

begin_test "errors per file: too large, incompressible, damaged, unreadable, unwritable; no output left behind"
head -c 524288 /dev/zero >big
head -c 524287 /dev/zero >fits
if have_python; then random_bytes noise 470000 5; else head -c 470000 /dev/urandom >noise; fi
unhex "00 01 00 01 00 00 00 00 00" >damaged.cmp
kerv_run big fits noise
assert_status 1
assert_stderr '%s\n' \
    'kerv: big: too large: inputs of 524,288 bytes or more cannot be compressed' \
    "kerv: fits: warning: the last 7 bytes are $TAIL_REASON" \
    'kerv: noise: incompressible: its compressed size would reach 524,288 bytes, more than the header can count'
kerv_run -d damaged.cmp
assert_status 1
assert_files big damaged.cmp fits fits.cmp noise
kerv_run -f -o /dev/full fits
assert_status 1
assert_stderr 'kerv: /dev/full: cannot write: No space left on device\n'
assert_char_device /dev/full
# A read that fails: /proc/self/mem opens, but reading its first page does not.
if [[ -r /proc/self/mem ]]; then
    kerv_run -f /proc/self/mem fits
    assert_status 1
    assert_stderr '%s\n' 'kerv: /proc/self/mem: cannot read: Input/output error' \
        "kerv: fits: warning: the last 7 bytes are $TAIL_REASON"
    kerv_run -t /proc/self/mem
    assert_status 1
    assert_stderr 'kerv: /proc/self/mem: cannot read: Input/output error\n'
fi
run bash -c '"$1" -c fits >/dev/full' _ "$KERV"
assert_status 1
assert_stderr '%s\n' "kerv: stdout: cannot write: No space left on device" \
    "kerv: fits: warning: the last 7 bytes are $TAIL_REASON"

begin_test "each output keeps its input's permission bits and modification time"
kept='%a %y'
((WINDOWS)) && kept='%y'  # Windows keeps no mode bits.
printf $ABAB >a
chmod 640 a
touch -d '2001-02-03 04:05:06.5' a
kerv_run a
[[ $(stat -c "$kept" a.cmp) == "$(stat -c "$kept" a)" ]] ||
    fail "a.cmp has $(stat -c "$kept" a.cmp), a has $(stat -c "$kept" a)"
mv a orig
chmod 600 a.cmp
touch -d '1999-12-31 23:59:59' a.cmp
kerv_run -d a.cmp
[[ $(stat -c "$kept" a) == "$(stat -c "$kept" a.cmp)" ]] ||
    fail "a has $(stat -c "$kept" a), a.cmp has $(stat -c "$kept" a.cmp)"

# --- Terminals --------------------------------------------------------------
if ! command -v script >/dev/null; then
    begin_test "compressed data is never written to nor read from a terminal without -f"
    skip_test "script(1) is missing"
elif ((WINDOWS)); then
    begin_test "compressed data is never written to nor read from a terminal without -f"
    linux_only "a terminal made by script(1), which Wine turns into a console of its own"
else
    begin_test "compressed data is never written to nor read from a terminal without -f"
    printf $ABAB >a
    # script(1) runs the command on a terminal: its standard input and
    # output. KERV_WRAP goes inside, around kerv, not around script.
    on_terminal() {
        timeout -k 5 "$TIMEOUT" script -qefc "${WRAP[*]} $*" /dev/null <"$STDIN" >"$OUT" 2>"$ERR"
        status=$?
    }
    on_terminal "$KERV"
    assert_status 1
    grep -q '^kerv: stdin: compressed data is not written to a terminal; use -f to force it' "$OUT" ||
        fail "no refusal: $(cat "$OUT")"
    on_terminal "$KERV -c a"
    assert_status 1
    grep -q '^kerv: a: compressed data is not written to a terminal; use -f to force it' "$OUT" ||
        fail "no refusal: $(cat "$OUT")"
    on_terminal "$KERV -d -o out"
    assert_status 1
    grep -q '^kerv: stdin: compressed data is not read from a terminal; use -f to force it' "$OUT" ||
        fail "no refusal: $(cat "$OUT")"
    on_terminal "$KERV -cf a"
    assert_status 0
    grep -q 'ab' "$OUT" || fail "-f did not write to the terminal: $(od -c "$OUT" | head -3)"
    # Restored data may go to a terminal.
    unhex "$ABAB_PACKED" >a.cmp
    on_terminal "$KERV -dc a.cmp"
    assert_status 0
    grep -q $ABAB "$OUT" || fail "restored bytes not shown: $(cat "$OUT")"
    assert_files a a.cmp
fi

# --- Batches ----------------------------------------------------------------
# Makes a batch of files of many sizes, with failures mixed in, in ./batch.
make_batch() {
    mkdir batch
    local i size
    for i in $(seq 1 60); do
        size=$(((i * 7919) % 70000 + i))
        if ((i % 3 == 0)); then
            head -c "$size" /dev/urandom >"batch/f$i"
        else
            text_file "batch/f$i" "$size" "$i"
        fi
    done
    rm batch/f20 && mkdir batch/f20       # a directory without -r
    rm batch/f30                          # a name that leads nowhere
    printf 'old' >batch/f40.cmp           # an existing output
    head -c 600000 /dev/zero >batch/f50   # too large
}
batch_names() { for i in $(seq 1 60); do echo "batch/f$i"; done; }

begin_test "a batch with failures mixed in: each is reported in order, the rest are done"
make_batch
mapfile -t names < <(batch_names)
kerv_run -T1 "${names[@]}"
assert_status 1
grep -v 'warning: the last' "$ERR" >errors
console_text want '%s\n' \
    'kerv: batch/f20: is a directory; use -r to walk it' \
    'kerv: batch/f30: No such file or directory' \
    'kerv: batch/f40.cmp: already exists; use -f to replace it' \
    'kerv: batch/f50: too large: inputs of 524,288 bytes or more cannot be compressed'
cmp -s errors want || show_diff "errors" errors want
for i in $(seq 1 60); do
    case $i in
        20 | 30 | 50) assert_absent "batch/f$i.cmp" ;;
        40) assert_file_hex batch/f40.cmp "6f 6c 64" ;;
        *)
            comp "batch/f$i" want.cmp
            assert_same "batch/f$i.cmp" want.cmp
            ;;
    esac
done

begin_test "parallel runs give the same bytes and the same messages in the same order"
make_batch
mapfile -t names < <(batch_names)
kerv_run -T1 -v "${names[@]}"
one_status=$status
cp "$ERR" one.err
mkdir one && for f in batch/*.cmp; do mv "$f" one/; done
printf 'old' >batch/f40.cmp
for threads in 0 4 16; do
    kerv_run -T$threads -v "${names[@]}"
    [[ $status == "$one_status" ]] || fail "-T$threads: status $status, -T1 gave $one_status"
    cmp -s "$ERR" one.err || show_diff "-T$threads messages" "$ERR" one.err
    for f in one/*.cmp; do
        cmp -s "$f" "batch/${f#one/}" || fail "-T$threads: batch/${f#one/} differs"
    done
    rm batch/*.cmp
    printf 'old' >batch/f40.cmp
done
kerv_run -T1 -dc one/*.cmp
cp "$OUT" one.out
cp "$ERR" one.err
kerv_run -T8 -dc one/*.cmp
cmp -s "$OUT" one.out || fail "-T8 -dc: standard output differs from -T1"
cmp -s "$ERR" one.err || show_diff "-T8 -dc messages" "$ERR" one.err
kerv_run -T6 -l one/*.cmp
cp "$OUT" list6
kerv_run -T1 -l one/*.cmp
cmp -s "$OUT" list6 || show_diff "-T6 -l" list6 "$OUT"

# --- The README's first command --------------------------------------------
begin_test "the README's first command works on the sample that ships, and says what the README says"
readme=$ROOT/README.md
# The first command of the first sh block, its continued lines joined.
first=$(sed -n '/^```sh$/{n;:a;/\\$/{N;s/\\\n *//;ba};p;q}' "$readme")
steps=${first#*&& ./build/programs/kerv }
if [[ $steps == "$first" ]]; then
    fail "the README's first command does not run ./build/programs/kerv: $first"
else
    mkdir samples
    cp "$ROOT/samples/notes.txt" samples/
    steps=${steps//\/tmp\//$PWD/}
    run bash -c "set -o pipefail; \"\$1\" ${steps//.\/build\/programs\/kerv/\"\$1\"}" _ "$KERV"
    assert_status 0
    grep -q '^ *1116 *1584 *1.419 *yes  ' "$OUT" || fail "listing: $(cat "$OUT")"
    [[ $(tail -n 1 "$OUT") == same ]] || fail "no round trip: $(cat "$OUT")"
    grep -q '1,584 bytes packed to 1,116' "$readme" || fail "the README gives other sizes"
fi

end_suite
