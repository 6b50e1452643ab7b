#!/usr/bin/env bash
# Writes the Windows release zip (the windows_zip target runs it):
#   bash package-windows.sh CMAKE OUTPUT.zip SOURCE_DIR MAN_DIR PROGRAM.exe...
# MAN_DIR holds the man pages as the build wrote them (with its version).
# The zip holds one folder named after it, with the programs, README.txt for
# Windows users (cmake/windows/README.txt; the developers' README.md stays
# out), LICENSE.txt when the tree has a LICENSE, and each man page as plain
# text. Text files get CR LF line ends and a .txt name, as Notepad and `type`
# expect. A man page is
# rendered with the first of groff, mandoc or man found; without any, the
# pages are left out with a message rather than failing the build.
set -euo pipefail
cmake=$1 zip=$(realpath -m "$2") source=$3 man_dir=$4
shift 4
folder=$(basename "$zip" .zip)
stage=$(mktemp -d "${TMPDIR:-/tmp}/kerv-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$folder"

crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

render_man() {
    # Hyphenation is off: a hyphen groff adds to split a word is U+2010,
    # which a console's code page may not show.
    if command -v groff >/dev/null; then
        groff -t -man -Tutf8 -rHY=0 -P-cbou "$1"
    elif command -v mandoc >/dev/null; then
        mandoc -Tutf8 "$1" | col -bx
    elif command -v man >/dev/null; then
        MANWIDTH=80 man -l "$1" | col -bx
    else
        return 1
    fi
}

cp "$@" "$stage/$folder/"
crlf "$source/cmake/windows/README.txt" "$stage/$folder/README.txt"
[[ ! -f $source/LICENSE ]] || crlf "$source/LICENSE" "$stage/$folder/LICENSE.txt"
for page in "$man_dir"/*.[1-9]; do
    [[ -f $page ]] || continue
    if render_man "$page" >"$stage/page.txt"; then
        crlf "$stage/page.txt" "$stage/$folder/$(basename "${page%.*}").txt"
    else
        echo "package-windows.sh: no groff, mandoc or man: $(basename "$page") left out" >&2
    fi
done
rm -f "$stage/page.txt"
(cd "$stage" && "$cmake" -E tar cf "$zip" --format=zip "$folder")
echo "wrote $zip"
