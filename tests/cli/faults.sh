#!/usr/bin/env bash
# Fault injection for both programs: full disks, paths that cannot be
# created, inputs that are not plain files, the end of standard input, names
# too long for any buffer, read errors and lack of memory. Every case checks
# the exit status, the message and what is left on disk.
source "$(dirname "$0")/helpers.bash" "$@"

LONG_NAME=$(printf 'n%.0s' {1..5000})

# Inputs of 0, 1 and 300,000 bytes; the large one does not compress, so that
# its output is far larger than any stream buffer.
make_input() {
    case $2 in
        0) : >"$1" ;;
        1) printf A >"$1" ;;
        300000) if have_python; then random_bytes "$1" 300000 3; else head -c 300000 /dev/urandom >"$1"; fi ;;
    esac
}

# --- Output on a full disk -----------------------------------------------------
for size in 0 1 300000; do
    begin_test "Kervcomp: output on /dev/full, $size-byte input"
    make_input in $size
    comp in /dev/full
    assert_status 1
    # Everything up to the write is shown; the closing message is not.
    assert_stdout "${BANNER}\\n%X of %X bytes compressed" $size $size
    assert_message '=/dev/full' '=No space left on device'
    assert_char_device /dev/full
    assert_files in

    begin_test "Kervdec: output on /dev/full, $size-byte original"
    make_input in $size
    "$KERVCOMP" in x.cmp </dev/null >/dev/null 2>&1 || fail "Kervcomp could not make the fixture"
    ln -s /dev/full x.cmp.dec
    dec x.cmp
    if ((size < 8)); then
        # No whole unit to restore: nothing is written, so nothing fails.
        assert_status 0
        assert_stderr ''
    else
        assert_status 1
        assert_message '=x.cmp.dec' '=No space left on device'
    fi
    assert_stdout ''
    assert_char_device /dev/full
    [[ -L x.cmp.dec ]] || fail "the link x.cmp.dec to /dev/full was removed"
    assert_files in x.cmp x.cmp.dec
done

begin_test "Kervdec: /dev/full typed at the output prompt"
make_input in 300000
"$KERVCOMP" in x.cmp </dev/null >/dev/null 2>&1
mkdir x.cmp.dec
type_in '/dev/full\n'
dec x.cmp
assert_status 1
assert_stdout "$P_NAME_OUTPUT" x.cmp.dec
assert_message '=/dev/full' '=No space left on device'
assert_char_device /dev/full
assert_files in x.cmp x.cmp.dec

# --- Write errors on a regular file ------------------------------------------
# A file size limit makes writes fail with EFBIG (SIGXFSZ is ignored, as the
# shell's trap passes on): a regular file that fills up like a full disk.
limited() {
    (trap '' XFSZ && ulimit -f 64 && "$@" && exit "$status")
    status=$?
}
# Under Wine the limit reaches a Windows program as an error of Linux's that
# Windows has no code for, so only the message itself is checked there.
too_large='=File too large'
((WINDOWS)) && too_large='=cannot write'

begin_test "Kervcomp: a write error leaves no output where there was none"
make_input in 300000
limited comp in out
assert_status 1
assert_stdout "${BANNER}\\n%X of %X bytes compressed" 300000 300000
assert_message '=out' "$too_large"
assert_files in

begin_test "Kervcomp: a write error leaves an existing output as it was"
make_input in 300000
printf 'older contents' >out
cp out older
limited comp in out
assert_status 1
assert_message '=out' "$too_large"
assert_same out older
assert_files in out older

begin_test "Kervdec: a write error leaves an existing output as it was"
make_input in 300000
"$KERVCOMP" in x.cmp </dev/null >/dev/null 2>&1
printf 'older contents' >x.cmp.dec
cp x.cmp.dec older
limited dec x.cmp
assert_status 1
assert_stdout ''
assert_message '=x.cmp.dec' "$too_large"
assert_same x.cmp.dec older
assert_files in x.cmp x.cmp.dec older

begin_test "Kervdec: a write error creates no output"
make_input in 300000
"$KERVCOMP" in x.cmp </dev/null >/dev/null 2>&1
limited dec x.cmp
assert_status 1
assert_stdout ''
assert_message '=x.cmp.dec' "$too_large"
assert_files in x.cmp

# --- Output paths that cannot be created -------------------------------------
begin_test "Kervcomp: output in a folder that does not exist, then end of input"
printf abababab >in
comp in nodir/out
assert_status 1
assert_stdout "$P_WHERE"
assert_message
assert_files in

begin_test "Kervcomp: output under a regular file (file/x), then a name that works"
printf abababab >in
printf 'a plain file' >file
cp file file.orig
type_in 'nodir/x\nout\n'
comp in file/x
assert_status 0
assert_compressed_stdout 8 "$P_WHERE$P_WHERE"
assert_file_hex out "$ABABABAB_CMP"
assert_same file file.orig
assert_files file file.orig in out

begin_test "Kervdec: output in a folder that does not exist and under a regular file"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec
printf 'a plain file' >file
cp file file.orig
type_in 'nodir/y\nfile/x\n'
dec x.cmp
assert_status 1
assert_stdout "$P_NAME_OUTPUT$P_NAME_OUTPUT$P_NAME_OUTPUT" x.cmp.dec nodir/y file/x
assert_message
assert_same file file.orig
assert_files file file.orig x.cmp x.cmp.dec

# --- Inputs that are not plain files -------------------------------------------
begin_test "Kervcomp: a directory is a name that does not open"
mkdir dir
printf abababab >in
type_in 'dir\nin\n'
comp dir
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS$P_COMPRESS"
assert_files dir in in.cmp
[[ -z $(ls -A dir) ]] || fail "something was written into dir"

begin_test "Kervdec: a directory is a name that does not open"
mkdir dir
unhex "$ABABABAB_CMP" >x.cmp
type_in 'dir\nx.cmp\n'
dec dir
assert_status 0
assert_stdout "$P_OPEN$P_OPEN"
assert_file_hex x.cmp.dec "$ABABABAB"
assert_files dir x.cmp x.cmp.dec

begin_test "Kervcomp: a named pipe is read to its end"
make_input big 300000
"$KERVCOMP" big big.cmp </dev/null >/dev/null 2>&1
mkfifo pipe
# The writer gets the pipe in small pieces, so the data comes in many reads.
(dd if=big bs=4096 2>/dev/null >pipe &)
comp pipe pipe.out
assert_status 0
assert_compressed_stdout 300000
assert_same pipe.out big.cmp

begin_test "Kervcomp: an anonymous pipe as input, with the output named"
if ! linux_only "a pipe named /dev/fd/N"; then
    comp <(printf abababab) out
    assert_status 0
    assert_compressed_stdout 8
    assert_file_hex out "$ABABABAB_CMP"
fi

begin_test "Kervcomp: an endless pipe is refused once 524,288 bytes have come"
mkfifo pipe
(cat /dev/zero >pipe 2>/dev/null &)
comp pipe out
assert_status 1
assert_stdout ''
assert_message '=pipe' '=524,288 bytes'
assert_files pipe

begin_test "Kervdec: a named pipe as input"
mkfifo x.cmp
(unhex "$ABABABAB_CMP" >x.cmp &)
dec x.cmp
assert_status 0
assert_file_hex x.cmp.dec "$ABABABAB"

begin_test "Kervdec: an endless pipe of 0xFF ends at once with a result"
mkfifo x.cmp
(tr '\0' '\377' </dev/zero >x.cmp 2>/dev/null &)
dec x.cmp
# The header declares 524,280 bytes; the decoder reads no further than it
# may need, so the run ends however long the pipe goes on.
if ((status == 0)); then
    [[ $(stat -c %s x.cmp.dec) == 524280 ]] || fail "x.cmp.dec holds $(stat -c %s x.cmp.dec) bytes"
else
    assert_status 1
    assert_stderr "$PULL_FAILED"
    assert_absent x.cmp.dec
fi

for device in /dev/zero /dev/urandom; do
    begin_test "Kervdec: $device ends at once with a result"
    ln -s $device in
    dec in
    if ((status == 0)); then
        assert_stderr ''
        [[ -f in.dec ]] || fail "status 0 but in.dec is missing"
    else
        assert_status 1
        assert_stderr "$PULL_FAILED"
        assert_files in
    fi
    assert_stdout ''
done

# --- Read errors -----------------------------------------------------------------
# Reading /proc/self/mem at offset 0 fails with EIO: a file that opens but
# cannot be read.
if head -c 1 /proc/self/mem >/dev/null 2>&1 || [[ ! -e /proc/self/mem ]]; then
    begin_test "read errors"
    skip_test "/proc/self/mem gives no read error here"
else
    begin_test "Kervcomp: a read error on the input"
    comp /proc/self/mem out
    assert_status 1
    assert_stdout ''
    assert_message '=/proc/self/mem' '=Input/output error'
    assert_files

    begin_test "Kervdec: a read error on the input leaves an existing output as it was"
    ln -s /proc/self/mem mem
    printf 'older contents' >mem.dec
    cp mem.dec older
    dec mem
    assert_status 1
    assert_stdout ''
    assert_message '=mem' '=Input/output error'
    assert_same mem.dec older
    assert_files mem mem.dec older
fi

# --- End of standard input at each prompt -------------------------------------
# program | arguments | fixture | typed before the end | stdout (printf format) | files after
eof_cases=(
    "comp||in|no answer at all|$P_COMPRESS"
    "comp|missing|in|after names that fail|$P_COMPRESS$P_COMPRESS$P_COMPRESS"
    "comp|in nodir/out|in|at the output prompt|$P_WHERE"
    "dec||x.cmp|no answer at all|$P_OPEN"
    "dec|missing|x.cmp|after names that fail|$P_OPEN$P_OPEN$P_OPEN"
)
for row in "${eof_cases[@]}"; do
    IFS='|' read -r program args fixture label want_out <<<"$row"
    begin_test "$program: end of input, $label"
    unhex "$ABABABAB_CMP" >"$fixture"
    if [[ $label == after* ]]; then
        type_in '\nnothing-here\n'
    fi
    # shellcheck disable=SC2086
    $program $args
    assert_status 1
    assert_stdout "$want_out"
    assert_message
    assert_files "$fixture"
done

begin_test "dec: end of input at the output prompt creates nothing"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec
type_in 'nodir/y'
dec x.cmp
assert_status 1
assert_stdout "$P_NAME_OUTPUT$P_NAME_OUTPUT" x.cmp.dec nodir/y
assert_message
assert_files x.cmp x.cmp.dec

# --- Names of 5,000 bytes --------------------------------------------------------
begin_test "Kervcomp: a 5,000-byte argument does not open; the prompt comes"
printf abababab >in
type_in 'in\n'
comp "$LONG_NAME"
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS"
assert_files in in.cmp

begin_test "Kervcomp: a 5,000-byte typed name does not open; the prompt comes back"
printf abababab >in
type_in '%s\nin\n' "$LONG_NAME"
comp
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS$P_COMPRESS"
assert_files in in.cmp

begin_test "Kervcomp: a 5,000-byte output name does not open"
printf abababab >in
type_in '%s\nout\n' "$LONG_NAME"
comp in "$LONG_NAME"
assert_status 0
assert_compressed_stdout 8 "$P_WHERE$P_WHERE"
assert_files in out

begin_test "Kervdec: a 5,000-byte argument does not open; the prompt comes"
unhex "$ABABABAB_CMP" >x.cmp
type_in 'x.cmp\n'
dec "$LONG_NAME"
assert_status 0
assert_stdout "$P_OPEN"
assert_files x.cmp x.cmp.dec

begin_test "Kervdec: a 5,000-byte typed name does not open; the prompt comes back"
unhex "$ABABABAB_CMP" >x.cmp
type_in '%s\nx.cmp\n' "$LONG_NAME"
dec
assert_status 0
assert_stdout "$P_OPEN$P_OPEN"
assert_files x.cmp x.cmp.dec

begin_test "Kervdec: a 5,000-byte typed output name does not open"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec
type_in '%s\ny\n' "$LONG_NAME"
dec x.cmp
assert_status 0
assert_stdout_begins "$P_NAME_OUTPUT" x.cmp.dec
assert_file_hex y "$ABABABAB"
assert_files x.cmp x.cmp.dec y

# --- Lack of memory ------------------------------------------------------------------
# An address-space limit just large enough for an empty input starves a
# 400,000-byte one. Sanitizers and valgrind need far more address space, so
# the case is skipped under them.
begin_test "Kervcomp: lack of memory gives its message and exit status 1"
limit=''
if [[ -z ${KERV_WRAP:-} ]]; then
    : >empty
    for ((kib = 1024; kib <= 65536; kib += 128)); do
        if (ulimit -v $kib && "$KERVCOMP" empty empty.cmp </dev/null >/dev/null 2>&1) 2>/dev/null; then
            limit=$kib
            break
        fi
    done
fi
if [[ -z $limit ]]; then
    skip_test "no address-space limit lets an empty input through (sanitizers or KERV_WRAP)"
else
    head -c 400000 /dev/zero >in
    # The limit is set just before the program replaces the shell, so that
    # it binds the program alone and not the tools that start it.
    run bash -c 'ulimit -v "$1" && shift && exec "$@"' limit "$limit" "$KERVCOMP" in out
    assert_status 1
    assert_stdout ''
    assert_stderr "$NO_MEMORY"
    assert_absent out

    begin_test "Kervcomp: after lack of memory a user at a terminal is asked to press Enter"
    if ! command -v script >/dev/null 2>&1; then
        skip_test "no script(1) to give the program a terminal"
    else
        head -c 400000 /dev/zero >in
        cmd="ulimit -v $limit && exec '$KERVCOMP' in out"
        # Without an answer the program must still be waiting after 2 s...
        (sleep 4) | timeout 2 script -qec "bash -c \"$cmd\"" /dev/null >tty.out 2>&1
        [[ $? == 124 ]] || fail "the program did not wait for Enter"
        # ...and an answer ends it with status 1.
        (sleep 1 && printf '\n') | timeout "$TIMEOUT" script -qec "bash -c \"$cmd\"" /dev/null >tty.out 2>&1
        status=$?
        assert_status 1
        grep -qF 'Press Enter to continue . . .' tty.out || fail "no pause message: $(head -c 200 tty.out)"
        grep -qF 'horrible memory allocation problem' tty.out || fail "no memory message"
        assert_absent out
    fi

    # The least address space that a large input gets through in leaves no
    # room for the helper threads' stacks: the calling thread does all the
    # work, and the file must be the one written with room to spare.
    begin_test "Kervcomp: with too little memory for helper threads the output is the same"
    if have_python; then
        python3 -c 'import random; r = random.Random(9)
open("in", "wb").write(bytes(r.choice(b"abcd\n") for _ in range(300000)))'
    else
        yes abcabdabd | head -c 300000 >in
    fi
    "$KERVCOMP" in want.cmp </dev/null >/dev/null 2>&1 || fail "no reference output"
    least=''
    for ((kib = limit; kib <= 131072; kib += 256)); do
        if bash -c 'ulimit -v "$1" && shift && exec "$@"' limit "$kib" "$KERVCOMP" in out \
            </dev/null >/dev/null 2>&1; then
            least=$kib
            break
        fi
        rm -f out
    done
    if [[ -z $least ]]; then
        fail "no address-space limit up to 128 MiB lets the input through"
    else
        assert_same out want.cmp
    fi
fi

end_suite
