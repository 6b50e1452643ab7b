#!/usr/bin/env bash
# Round trips through both programs: Kervcomp IN IN.cmp, then Kervdec
# IN.cmp, must give back the first (size / 8) * 8 bytes of IN exactly, for
# generated inputs around the sizes where the window and the history change,
# and for every corpus file under the size limit.
source "$(dirname "$0")/helpers.bash" "$@"

# Compresses and restores $1; returns non-zero (with a message) on any
# difference, so that a loop over many inputs names the ones that broke.
round_trip() {
    local input=$1 size want
    size=$(stat -c %s "$input")
    comp "$input" "$input.cmp"
    if ((status != 0)); then
        fail "$input ($size bytes): Kervcomp exit status $status: $(head -c 200 "$ERR")"
        return 1
    fi
    dec "$input.cmp"
    if ((status != 0)) || [[ -s $ERR ]]; then
        fail "$input ($size bytes): Kervdec exit status $status: $(head -c 200 "$ERR")"
        return 1
    fi
    want=$((size / 8 * 8))
    head -c $want "$input" >"$input.want"
    if ! cmp -s "$input.cmp.dec" "$input.want"; then
        fail "$input ($size bytes): restored $(stat -c %s "$input.cmp.dec") bytes, not the first $want"
        return 1
    fi
    rm -f "$input.cmp" "$input.cmp.dec" "$input.want"
}

# Writes SIZE bytes of a kind to FILE; the kinds stress different choices of
# the encoder: runs that match the zero prefix, one repeated byte, a short
# period, and bytes with few matches.
make_kind() {
    local file=$1 kind=$2 size=$3
    case $kind in
        zeros) head -c "$size" /dev/zero >"$file" ;;
        same) head -c "$size" /dev/zero | tr '\0' 'a' >"$file" ;;
        period) yes 'abcdefghijklm' | tr -d '\n' | head -c "$size" >"$file" ;;
        random) if have_python; then random_bytes "$file" "$size" "$size"; else head -c "$size" /dev/urandom >"$file"; fi ;;
    esac
}

for kind in zeros same period random; do
    begin_test "round trip of $kind inputs at the sizes where the window and history change"
    for size in {0..20} {4090..4100} {8165..8180} 65536 100003; do
        make_kind "in.$size" $kind $size
        round_trip "in.$size" || break
        rm -f "in.$size"
    done
done

begin_test "round trip of the largest input that fits (524,287 bytes)"
make_kind in period 524287
round_trip in

if [[ ! -d $CORPUS ]]; then
    begin_test "round trip of the corpus"
    skip_test "no corpus at $CORPUS"
else
    for file in "$CORPUS"/*; do
        [[ -f $file ]] || continue
        name=$(basename "$file")
        begin_test "round trip of corpus file $name"
        if (($(stat -c %s "$file") >= 524288)); then
            skip_test "too large for the format (kervcomp.sh checks that it is refused)"
            continue
        fi
        cp "$file" "$name"
        round_trip "$name"
    done
fi

end_suite
