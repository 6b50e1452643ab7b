#!/usr/bin/env bash
# What only Windows has, for the .exe programs: hard links made by Windows
# itself, names outside the ANSI code page, the NUL device, read-only files
# and files another process holds open. Run like the CLI suites:
#   bash windows_cases.sh KERVCOMP.exe KERVDEC.exe CORPUS_DIR KERV.exe HOLD_OPEN.exe
# with KERV_RUNNER (Wine) in front of every Windows program, these included.
source "$(dirname "$0")/../cli/helpers.bash" "$@"

if ((!WINDOWS)); then
    echo "windows_cases: skipped: the programs are not Windows programs"
    exit 77
fi
if [[ $# -lt 5 || ! -f $5 ]]; then
    echo "usage: bash $0 KERVCOMP.exe KERVDEC.exe CORPUS_DIR KERV.exe HOLD_OPEN.exe" >&2
    exit 2
fi
HOLD_OPEN=$(realpath "$5")
read -r -a RUNNER <<<"${KERV_RUNNER:-}"
# A Windows command (cmd, attrib, hold_open) in the case directory.
windows() { "${RUNNER[@]}" "$@" </dev/null; }

# Whether Windows sees the read-only attribute on the file.
is_read_only() { windows attrib "$1" | tr -d '\r' | grep -qE '^[A-Z ]*R[A-Z ]* '; }

# --- Hard links ----------------------------------------------------------------------
# Two names of one file: the output name is refused, as on Linux, and the
# input stays whole. how the link is made | command
hard_links=(
    "CreateHardLinkW (mklink /H)|windows cmd /c mklink /H x.cmp.dec x.cmp"
    "ln on the Linux side|ln x.cmp x.cmp.dec"
)
for row in "${hard_links[@]}"; do
    IFS='|' read -r how make <<<"$row"
    begin_test "Kervdec: an output name that is a hard link to the input is refused (made by $how)"
    unhex "$ABABABAB_CMP" >x.cmp
    cp x.cmp x.orig
    $make >/dev/null || fail "the link was not made"
    [[ $(stat -c %h x.cmp) == 2 ]] || fail "x.cmp has $(stat -c %h x.cmp) names, expected 2"
    type_in 'y\n'
    dec x.cmp
    assert_status 0
    assert_stdout "$P_NAME_OUTPUT" x.cmp.dec
    assert_same x.cmp x.orig
    assert_file_hex y "$ABABABAB"
    assert_files x.cmp x.cmp.dec x.orig y

    begin_test "Kervdec: the hard link refused at the end of input leaves the input whole (made by $how)"
    unhex "$ABABABAB_CMP" >x.cmp
    cp x.cmp x.orig
    $make >/dev/null || fail "the link was not made"
    dec x.cmp
    assert_status 1
    assert_same x.cmp x.orig
    assert_files x.cmp x.cmp.dec x.orig
done

# --- Names outside the ANSI code page --------------------------------------------------
for name in données.txt файл.txt 文件.txt; do
    begin_test "$name: as arguments, and in a message"
    printf 'abababab!' >"$name"
    comp "$name"
    assert_status 0
    assert_message "=warning: the last 1 byte of $name is not restored"
    printf abababab >"$name"
    comp "$name"
    assert_status 0
    assert_file_hex "$name.cmp" "$ABABABAB_CMP"
    dec "$name.cmp"
    assert_status 0
    assert_stderr ''
    assert_file_hex "$name.cmp.dec" "$ABABABAB"
    assert_files "$name" "$name.cmp" "$name.cmp.dec"

    begin_test "$name: typed at both programs' prompts (UTF-8 from a pipe)"
    printf abababab >"$name"
    type_in '%s\n%s\n' "$name" "$name.out"
    comp missing nodir/x
    assert_status 0
    assert_compressed_stdout 8 "$P_COMPRESS$P_WHERE"
    assert_file_hex "$name.out" "$ABABABAB_CMP"
    mkdir "$name.out.dec"
    type_in '%s\n%s\n' "$name.out" "$name.back"
    dec
    assert_status 0
    assert_stdout "$P_OPEN$P_NAME_OUTPUT" "$name.out.dec"
    assert_file_hex "$name.back" "$ABABABAB"
    assert_files "$name" "$name.out" "$name.out.dec" "$name.back"
done

# A console: script(1) gives the program a terminal, which Wine turns into
# a console of its own, so the typed name is read there as UTF-16.
if ! command -v script >/dev/null; then
    begin_test "names typed at a console"
    skip_test "script(1) is missing"
else
    for name in données.txt 文件.txt; do
        begin_test "$name: typed at a console"
        printf abababab >"$name"
        # The name is typed once the prompt shows, and the console is kept
        # until the output is there: what arrives before Wine has made its
        # console is lost, closing it ends the program, and on a busy
        # machine either takes longer than any fixed wait.
        rm -f console.out
        (
            for _ in $(seq 600); do
                grep -q 'Compress what file?' console.out 2>/dev/null && break
                sleep 0.1
            done
            printf '%s\r' "$name"
            for _ in $(seq 600); do
                [[ -e $name.cmp ]] && break
                sleep 0.1
            done
            sleep 1
        ) | timeout 90 script -qec "$(printf '%q' "$KERVCOMP")" /dev/null >console.out 2>&1
        grep -q 'Compress what file?' console.out || fail "no prompt on the console: $(head -c 200 console.out)"
        rm -f console.out
        assert_file_hex "$name.cmp" "$ABABABAB_CMP"
        assert_files "$name" "$name.cmp"
    done
fi

# Ctrl+C typed at that console, while Kervdec waits for the rest of its
# input (a FIFO) with its temporary file made, removes that file.
if command -v script >/dev/null; then
    begin_test "Kervdec: Ctrl+C at a console removes the temporary file and keeps the old output"
    head -c 300000 /dev/urandom >in
    "$KERVCOMP" in x.real </dev/null >/dev/null 2>&1 || fail "Kervcomp could not make the fixture"
    printf 'older contents' >x.cmp.dec
    cp x.cmp.dec older
    mkfifo x.cmp
    (head -c 1000 x.real && exec sleep 10) >x.cmp &
    writer=$!
    (sleep 3 && ls -A >"$WORK/during" && printf '\003' && sleep 3) |
        timeout 60 script -qec "$(printf '%q x.cmp' "$KERVDEC")" /dev/null >/dev/null 2>&1
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    grep -q '^\.x\.cmp\.dec\.kerv-' "$WORK/during" ||
        fail "no temporary file while the input arrived: $(tr '\n' ' ' <"$WORK/during")"
    assert_same x.cmp.dec older
    assert_files in x.real x.cmp x.cmp.dec older
fi

# --- The NUL device ---------------------------------------------------------------------
# Written directly: no file appears, and nothing is removed.
for device in NUL nul '\\.\NUL'; do
    begin_test "Kervcomp: $device as output is written and nothing is made"
    printf abababab >in
    comp in "$device"
    assert_status 0
    assert_compressed_stdout 8
    assert_files in
done

begin_test "Kervdec: NUL typed as output, for a file that restores and for one that fails"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec
type_in 'NUL\n'
dec x.cmp
assert_status 0
assert_stdout "$P_NAME_OUTPUT" x.cmp.dec
assert_files x.cmp x.cmp.dec
unhex "00 01 00 01 00 00 00 00 03 61 62" >x.cmp
type_in 'NUL\n'
dec x.cmp
assert_status 1
assert_stderr "$PULL_FAILED"
assert_files x.cmp x.cmp.dec

# --- Files that may not be replaced -------------------------------------------------------
# The name is refused when it is settled, before any work, and the file
# stays as it was; the next name typed is used.
begin_test "Kervcomp: a read-only output (attrib +r) is refused and kept"
printf abababab >in
printf 'older' >out
cp out older
windows attrib +r out
is_read_only out || fail "attrib +r did not make out read-only"
type_in 'other\n'
comp in out
assert_status 0
assert_compressed_stdout 8 "$P_WHERE"
assert_same out older
is_read_only out || fail "out is no longer read-only"
assert_file_hex other "$ABABABAB_CMP"

begin_test "Kervdec: a read-only output (attrib +r) is refused and kept"
unhex "$ABABABAB_CMP" >x.cmp
printf 'older' >x.cmp.dec
cp x.cmp.dec older
windows attrib +r x.cmp.dec
type_in 'y\n'
dec x.cmp
assert_status 0
assert_stdout "$P_NAME_OUTPUT" x.cmp.dec
assert_same x.cmp.dec older
is_read_only x.cmp.dec || fail "x.cmp.dec is no longer read-only"
assert_file_hex y "$ABABABAB"

# Starts hold_open on $1 and waits until it has the file open.
hold() {
    rm -f ready release
    "${RUNNER[@]}" "$HOLD_OPEN" "$1" ready release </dev/null &
    holder=$!
    local tries
    for ((tries = 0; tries < 300; tries++)); do
        [[ -e ready ]] && return 0
        sleep 0.1
    done
    fail "hold_open did not open $1"
}
release() {
    touch release
    wait "$holder" || fail "hold_open failed"
    rm -f ready release
}

# program | output name | prompt it shows
held_cases=(
    "Kervcomp|out|$P_WHERE"
    "Kervdec|x.cmp.dec|$(printf "$P_NAME_OUTPUT" x.cmp.dec)"
)
for row in "${held_cases[@]}"; do
    IFS='|' read -r program output prompt <<<"$row"
    begin_test "$program: an output another process holds open is refused and kept, then replaced once closed"
    printf abababab >in
    unhex "$ABABABAB_CMP" >x.cmp
    printf 'older' >"$output"
    cp "$output" older
    hold "$output"
    type_in 'other\n'
    if [[ $program == Kervcomp ]]; then comp in out; else dec x.cmp; fi
    release
    assert_status 0
    assert_stdout_begins "$prompt"
    assert_same "$output" older
    [[ -f other ]] || fail "the name typed after the refusal was not written"
    if [[ $program == Kervcomp ]]; then comp in out; else dec x.cmp; fi
    assert_status 0
    if [[ $program == Kervcomp ]]; then
        assert_file_hex out "$ABABABAB_CMP"
    else
        assert_file_hex x.cmp.dec "$ABABABAB"
    fi
    assert_files in x.cmp older other "$output"
done

end_suite
