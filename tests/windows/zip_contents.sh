#!/usr/bin/env bash
# The Windows release zip holds what a user needs and nothing from the build
# tree: the three programs, README.txt for Windows users (not the
# developers' README.md), each man page as text, and LICENSE.txt where the
# source tree has a LICENSE, every text with CR LF line ends.
#   bash zip_contents.sh CMAKE ZIP SOURCE_DIR
set -u
cmake=$1 zip=$(realpath "$2") source=$3
folder=$(basename "$zip" .zip)
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
[[ -f $zip ]] || {
    echo "FAIL: no $zip"
    exit 1
}
want="$folder/ $folder/README.txt $folder/kerv.exe $folder/Kervcomp.exe $folder/Kervdec.exe"
for page in "$source"/man/*.[1-9].in; do
    name=$(basename "${page%.*.in}")
    want+=" $folder/$name.txt"
done
[[ -f $source/LICENSE ]] && want+=" $folder/LICENSE.txt"
got=$("$cmake" -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
want=$(printf '%s\n' $want | LC_ALL=C sort | tr '\n' ' ')
[[ $got == "$want" ]] || fail "the zip holds [$got], expected [$want]"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && "$cmake" -E tar xf "$zip") || fail "the zip does not unpack"
for text in "$unpacked/$folder"/*.txt; do
    [[ -f $text ]] || continue
    if [[ $(sed -z 's/\r\n//g' "$text" | tr -dc '\r\n' | wc -c) != 0 ]]; then
        fail "$(basename "$text") has a line end other than CR LF"
    fi
done
# The texts are the source's, with CR LF line ends.
for pair in "cmake/windows/README.txt README.txt" "LICENSE LICENSE.txt"; do
    read -r from to <<<"$pair"
    [[ -f $source/$from ]] || continue
    sed 's/\r$//' "$unpacked/$folder/$to" 2>/dev/null | cmp -s - "$source/$from" ||
        fail "$to is not $from"
done
grep -q 'Kervcomp' "$unpacked/$folder/Kervcomp.txt" 2>/dev/null || fail "Kervcomp.txt is not the rendered page"
grep -q '\\f[BIR]\|^\.TH' "$unpacked/$folder/Kervcomp.txt" 2>/dev/null && fail "Kervcomp.txt still holds roff"
for program in kerv Kervcomp Kervdec; do
    [[ $(head -c 2 "$unpacked/$folder/$program.exe" 2>/dev/null) == MZ ]] ||
        fail "$program.exe is not a Windows program"
done
((failed)) || echo "ok:   $(basename "$zip") holds$(printf ' %s' $got | sed "s|$folder/||g")"
exit $failed
