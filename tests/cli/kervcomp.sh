#!/usr/bin/env bash
# Kervcomp: the files it writes, its dialogue, and the inputs it refuses.
# Failure injection (full disks, broken paths, end of input) is in faults.sh.
source "$(dirname "$0")/helpers.bash" "$@"

# --- The compressed files of small inputs, byte for byte -------------------
examples_of pack examples
for row in "${examples[@]}"; do
    IFS='|' read -r label input_hex want <<<"$row"
    size=$(wc -w <<<"$input_hex")
    begin_test "compresses $label ($size bytes) byte for byte"
    unhex "$input_hex" >in
    comp in
    assert_status 0
    assert_compressed_stdout "$size"
    assert_file_hex in.cmp "$want"
    if ((size % 8 == 0)); then
        assert_stderr ''
    else
        # Every input shorter than 8 bytes, or with a tail, loses bytes on
        # unpacking, and the user is told how many.
        assert_message '=in' "\\b$((size % 8))\\b"
    fi
done

begin_test "a size that is no multiple of 8 is shown in hex and its tail is reported"
printf 'thirteen byte' >in
comp in
assert_status 0
assert_compressed_stdout 13
assert_message '=warning' '=in' '\b5\b'
assert_files in in.cmp

begin_test "the same input always gives the same file"
random_bytes in 20000 7
comp in out1
comp in out2
assert_status 0
assert_same out1 out2

# --- Dialogue --------------------------------------------------------------
begin_test "no argument: the prompt comes at once and the typed name is compressed"
printf abababab >in
type_in 'in\n'
comp
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS"
assert_stderr ''
assert_file_hex in.cmp "00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"
assert_files in in.cmp

begin_test "empty lines bring the prompt back"
printf abababab >in
type_in '\n\nin\n'
comp
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS$P_COMPRESS$P_COMPRESS"
assert_files in in.cmp

begin_test "a typed name keeps its blanks, loses its CR LF, and may end without a line break"
# Windows drops blanks at the end of a file name, so there it ends in a letter.
blanks=' my file '
((WINDOWS)) && blanks=' my file'
printf abababab >"$blanks"
printf abababab >'other'
type_in '%s\r\nother' "$blanks"
comp missing
# The blank name opens, so "other" is never read.
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS"
assert_files "$blanks" "$blanks.cmp" other
type_in 'nothing here\r\nother'
comp
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS$P_COMPRESS"
assert_files "$blanks" "$blanks.cmp" other other.cmp

begin_test "a first argument that fails: the typed name gets .cmp appended"
printf abababab >in
type_in 'in\n'
comp missing
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS"
assert_files in in.cmp

begin_test "a second argument is the output name exactly, also after a typed input"
printf abababab >in
comp in out.bin
assert_status 0
assert_compressed_stdout 8
assert_files in out.bin
type_in 'in\n'
comp missing typed.out
assert_status 0
assert_compressed_stdout 8 "$P_COMPRESS"
assert_files in out.bin typed.out
assert_same typed.out out.bin

begin_test "arguments after the second are ignored"
printf abababab >in
comp in out third
assert_status 0
assert_compressed_stdout 8
assert_files in out

begin_test ".cmp goes after the whole name the input was opened under"
mkdir sub
printf abababab >sub/in.txt
comp ./sub/in.txt
assert_status 0
assert_file_hex sub/in.txt.cmp "00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"
assert_files sub

begin_test "an output name that does not open: the typed name is used without .cmp"
printf abababab >in
mkdir in.cmp
type_in '\nout\n'
comp in
assert_status 0
assert_compressed_stdout 8 "$P_WHERE$P_WHERE"
assert_file_hex out "00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"
assert_files in in.cmp out
[[ -z $(ls -A in.cmp) ]] || fail "the directory in.cmp was written into"

begin_test "an existing output file is replaced"
printf abababab >in
printf 'old contents that are longer than the new file' >in.cmp
comp in
assert_status 0
assert_file_hex in.cmp "00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"

begin_test "the input's own name as output name replaces it by its compressed form"
printf abababab >in
comp in in
assert_status 0
assert_compressed_stdout 8
assert_file_hex in "00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"
assert_files in

begin_test "a typed line of 4,095 bytes is a whole name, not cut short"
if ! linux_only "a path of 4,095 bytes (Windows stops far sooner)"; then
    printf abababab >in
    # ".//.//...//in": 4,095 bytes naming ./in, the longest path that opens.
    long=$(printf './%.0s' {1..2046})/in
    ((${#long} == 4095)) || fail "fixture is ${#long} bytes"
    type_in '%s\nout\n' "$long"
    comp
    # With .cmp appended the name is too long to open: the output prompt comes.
    assert_status 0
    assert_compressed_stdout 8 "$P_COMPRESS$P_WHERE"
    assert_files in out
fi

begin_test "the same 4,095-byte name works as an argument"
if ! linux_only "a path of 4,095 bytes (Windows stops far sooner)"; then
    printf abababab >in
    type_in 'out\n'
    comp "$long"
    assert_status 0
    assert_compressed_stdout 8 "$P_WHERE"
    assert_files in out
fi

begin_test "a line over 4,096 bytes is a name that does not open, and all of it is dropped"
printf abababab >in
# Were the line cut at 4,096 bytes and the rest read as the next answer,
# "in" would be compressed.
type_in '%s\n' "$(printf 'a%.0s' {1..4096})in"
comp
assert_status 1
assert_stdout "$P_COMPRESS$P_COMPRESS"
assert_message
assert_files in

begin_test "a typed name holding a NUL byte does not open the name before the NUL"
printf abababab >in
type_in 'in\0tail\n'
comp
assert_status 1
assert_stdout "$P_COMPRESS$P_COMPRESS"
assert_message
assert_files in

# --- Inputs the header cannot describe --------------------------------------
# Refused inputs leave the output as it was: absent, or unchanged.
refuse_case() {
    local label=$1 make_input=$2
    begin_test "refused, nothing created: $label"
    $make_input in
    comp in
    assert_status 1
    assert_stdout ''
    assert_message '=in' '=524,288 bytes'
    assert_files in
    begin_test "refused, existing output unchanged: $label"
    $make_input in
    printf 'precious' >kept
    cp kept kept.orig
    comp in kept
    assert_status 1
    assert_stdout ''
    assert_message '=in' '=524,288 bytes'
    assert_same kept kept.orig
}
zeros_at_limit() { head -c 524288 /dev/zero >"$1"; }
random_480k() { random_bytes "$1" 480000 1; }
refuse_case "524,288 zero bytes" zeros_at_limit
if have_python; then
    # 480,000 bytes that do not compress need more than 524,288 bytes packed.
    refuse_case "480,000 random bytes, too large once packed" random_480k
fi
if [[ -f $CORPUS/urls.10K ]]; then
    corpus_urls() { cp "$CORPUS/urls.10K" "$1"; }
    refuse_case "urls.10K (702,087 bytes)" corpus_urls
else
    begin_test "refused: urls.10K"
    skip_test "no corpus at $CORPUS"
fi

begin_test "524,287 bytes are the most that is accepted"
head -c 524287 /dev/zero >in
comp in
assert_status 0
assert_compressed_stdout 524287
assert_message '\b7\b'
assert_files in in.cmp

if have_python; then
    begin_test "460,000 random bytes still fit once packed"
    random_bytes in 460000 1
    comp in
    assert_status 0
    assert_compressed_stdout 460000
    assert_stderr ''
    size=$(stat -c %s in.cmp)
    ((size > 460000 && size < 524288)) || fail "in.cmp is $size bytes"
fi

# Endless devices: only 524,288 bytes are read, so the refusal is at once.
for device in /dev/zero /dev/urandom; do
    begin_test "$device is refused at once"
    comp $device out
    assert_status 1
    assert_stdout ''
    assert_message "=$device" '=524,288 bytes'
    assert_files
done

end_suite
