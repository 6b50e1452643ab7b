#!/usr/bin/env bash
# Kervdec: what it restores from hand-written streams, the failure path, and
# its dialogue. The streams are written out in hex here rather than made by
# Kervcomp, so that this suite does not lean on the encoder.
# Failure injection (full disks, broken paths, damaged files) is in faults.sh
# and damaged.sh.
source "$(dirname "$0")/helpers.bash" "$@"

# --- What a stream restores --------------------------------------------------
# What unpacking restores: the whole 8-byte units of the data packed, or
# exactly the data of a file the encoder does not write.
examples_of pack packed
examples_of unpack unpacked
restores=()
for row in "${packed[@]}"; do
    IFS='|' read -r label data file <<<"$row"
    read -r -a units <<<"$data"
    restores+=("$label|${units[*]:0:${#units[@]}/8*8}|$file")
done
restores+=("${unpacked[@]}")
for row in "${restores[@]}"; do
    IFS='|' read -r label want packed <<<"$row"
    begin_test "restores: $label"
    unhex "$packed" >x.cmp
    dec x.cmp
    assert_status 0
    assert_stdout ''
    assert_stderr ''
    assert_file_hex x.cmp.dec "$want"
    assert_files x.cmp x.cmp.dec
done

# --- Files that do not decode ------------------------------------------------
# Files that no decoding gets through, whatever the status.
failures=()
for kind in no_header truncated data_ends_early; do
    examples_of "$kind" rows
    failures+=("${rows[@]}")
done
for row in "${failures[@]}"; do
    IFS='|' read -r label _ packed <<<"$row"
    begin_test "fails to pull, no output left: $label"
    unhex "$packed" >x.cmp
    cp x.cmp x.orig
    dec x.cmp
    assert_status 1
    assert_stdout ''
    assert_stderr "$PULL_FAILED"
    assert_files x.cmp x.orig
    assert_same x.cmp x.orig

    begin_test "fails to pull into an existing file, which is left as it was: $label"
    unhex "$packed" >x.cmp
    printf 'an older x.cmp.dec' >x.cmp.dec
    cp x.cmp.dec older
    dec x.cmp
    assert_status 1
    assert_stdout ''
    assert_stderr "$PULL_FAILED"
    assert_same x.cmp.dec older
    assert_files x.cmp x.cmp.dec older
done

begin_test "an existing longer output file ends with exactly the restored bytes"
unhex "$ABABABAB_CMP" >x.cmp
head -c 1000 /dev/zero | tr '\0' 'z' >x.cmp.dec
dec x.cmp
assert_status 0
assert_file_hex x.cmp.dec "$ABABABAB"

begin_test "a header of zero units into an existing file leaves it empty"
unhex "00 00 00 01 00 00 00 00" >x.cmp
printf 'older contents' >x.cmp.dec
dec x.cmp
assert_status 0
assert_stderr ''
assert_file_hex x.cmp.dec ""

# --- Dialogue ------------------------------------------------------------------
begin_test "no argument: the prompt comes at once; the typed name gets .dec"
unhex "$ABABABAB_CMP" >x.cmp
type_in 'x.cmp\n'
dec
assert_status 0
assert_stdout "$P_OPEN"
assert_stderr ''
assert_file_hex x.cmp.dec "$ABABABAB"
assert_files x.cmp x.cmp.dec

begin_test "empty lines and names that do not open bring the prompt back"
unhex "$ABABABAB_CMP" >x.cmp
mkdir folder
type_in '\nmissing\nfolder\nx.cmp\r\n'
dec
assert_status 0
assert_stdout "$P_OPEN$P_OPEN$P_OPEN$P_OPEN"
assert_file_hex x.cmp.dec "$ABABABAB"
assert_files folder x.cmp x.cmp.dec

begin_test "a first argument that fails: the typed name is used"
# Windows drops blanks at the end of a file name, so there it ends in a letter.
blanks=' x y '
((WINDOWS)) && blanks=' x y'
unhex "$ABABABAB_CMP" >"$blanks"
type_in '%s\n' "$blanks"
dec missing.cmp
assert_status 0
assert_stdout "$P_OPEN"
assert_file_hex "$blanks.dec" "$ABABABAB"
assert_files "$blanks" "$blanks.dec"

begin_test "a first argument that opens: no prompt, .dec after the whole name as given"
mkdir sub
unhex "$ABABABAB_CMP" >sub/data.cmp
dec ./sub/data.cmp ignored-argument
assert_status 0
assert_stdout ''
assert_file_hex sub/data.cmp.dec "$ABABABAB"
assert_files sub

begin_test "an output name that does not open: the prompt names it, and the typed name is used as it is"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec other
type_in '\nother\ny\n'
dec x.cmp
assert_status 0
assert_stdout "$P_NAME_OUTPUT$P_NAME_OUTPUT$P_NAME_OUTPUT" x.cmp.dec '' other
assert_stderr ''
assert_file_hex y "$ABABABAB"
assert_files other x.cmp x.cmp.dec y

begin_test "the output name never names the input: typed, or reached through links"
unhex "$ABABABAB_CMP" >x.cmp
cp x.cmp x.orig
ln x.cmp x.cmp.dec        # the derived name is a hard link to the input
ln -s x.cmp sym           # a typed name that is a symbolic link to it
type_in 'x.cmp\nsym\n./x.cmp\ny\n'
dec x.cmp
assert_status 0
assert_stdout "$P_NAME_OUTPUT$P_NAME_OUTPUT$P_NAME_OUTPUT$P_NAME_OUTPUT" x.cmp.dec x.cmp sym ./x.cmp
assert_same x.cmp x.orig
assert_same x.cmp.dec x.orig
assert_file_hex y "$ABABABAB"
assert_files sym x.cmp x.cmp.dec x.orig y

begin_test "a typed input name of 4,095 bytes is a whole name"
if ! linux_only "a path of 4,095 bytes (Windows stops far sooner)"; then
    unhex "$ABABABAB_CMP" >x.cmp
    long=$(printf './%.0s' {1..2044})//x.cmp
    ((${#long} == 4095)) || fail "fixture is ${#long} bytes"
    # With .dec appended the name is too long to open: the output prompt names it.
    type_in '%s\ny\n' "$long"
    dec
    assert_status 0
    assert_stdout "$P_OPEN$P_NAME_OUTPUT" "$long.dec"
    assert_file_hex y "$ABABABAB"
    assert_files x.cmp y
fi

begin_test "a line over 4,096 bytes at the output prompt does not open, and all of it is dropped"
unhex "$ABABABAB_CMP" >x.cmp
mkdir x.cmp.dec
# The tail "y" must not be read as the next answer.
type_in '%s\n' "$(printf 'a%.0s' {1..4100})y"
dec x.cmp
assert_status 1
assert_message
assert_stdout_begins "$P_NAME_OUTPUT" x.cmp.dec
prompts=$(grep -o 'Name output file: ' "$OUT" | wc -l)
((prompts == 2)) || fail "$prompts output prompts, expected 2"
assert_files x.cmp x.cmp.dec

end_suite
