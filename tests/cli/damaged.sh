#!/usr/bin/env bash
# Kervdec on damaged files: every prefix of three compressed files, and
# 10,000 files with one to three bytes flipped plus some random files. Every
# run must end with a restored file (status 0, nothing printed) or with the
# failure path (status 1, exactly the 34-byte message, no output left),
# never with a crash or a hang.
#
# KERV_FLIPS sets the number of flipped files (default 10000), so that a run
# under a slow KERV_WRAP such as valgrind can take fewer. KERV_PREFIX_STEP
# (default 1) cuts every that many bytes, and at every byte of the last 32,
# for runs where each start of the program costs much (Wine).
source "$(dirname "$0")/helpers.bash" "$@"

FLIPS=${KERV_FLIPS:-10000}
PREFIX_STEP=${KERV_PREFIX_STEP:-1}
PULL_FAILED_TEXT=$'\nFailure to pull file.\nAborting...'
((WINDOWS)) && PULL_FAILED_TEXT=${PULL_FAILED_TEXT//$'\n'/$'\r\n'}

# Runs Kervdec on $1 and sets `outcome` to "ok" or "failed", or reports a
# run that is neither. Uses only shell builtins besides the run itself, since
# it runs thousands of times.
outcome=''
decode_one() {
    local file=$1 got_err='' got_out=''
    timeout -k 5 "$TIMEOUT" "${WRAP[@]}" "$KERVDEC" "$file" </dev/null >"$OUT" 2>"$ERR"
    status=$?
    IFS= read -r -d '' got_err <"$ERR"
    IFS= read -r -d '' got_out <"$OUT"
    outcome=''
    if [[ -n $got_out ]]; then
        fail "$file: Kervdec wrote to stdout"
    elif ((status == 0)) && [[ -z $got_err && -f $file.dec ]]; then
        outcome=ok
    elif ((status == 1)) && [[ $got_err == "$PULL_FAILED_TEXT" && ! -e $file.dec ]]; then
        outcome=failed
    elif ((status == 124)); then
        fail "$file: hung"
    elif ((status >= 128)); then
        fail "$file: crashed with signal $((status - 128))"
    else
        fail "$file: status $status, stderr [${got_err:0:200}], output $([[ -e $file.dec ]] && echo left || echo gone)"
    fi
}

# --- Fixtures ----------------------------------------------------------------
FIXTURES=$WORK/fixtures
mkdir -p "$FIXTURES"
cd "$FIXTURES" || exit 2
# Text whose size is no multiple of 8: the last bytes are never needed.
for i in $(seq 1 40); do
    echo "line $i: the quick brown fox jumps over the lazy dog $((i * i))"
done >text
# 4,200 bytes of short runs over four values: references everywhere, and a
# history that passes the 4,096-byte block boundary.
i=0
: >runs
while (($(stat -c %s runs) < 4200)); do
    printf "%0$(((i * 7) % 23 + 1))d" $((i % 4)) >>runs
    i=$((i + 1))
done
truncate -s 4200 runs
# Hand-written: three groups, padding of two bytes.
unhex "00 03 00 04 00 00 00 00 ff 41 42 43 44 45 46 47 48 ff 49 4a 4b 4c 4d 4e 4f 50 1f 51 52 78 79 7a 00 00 00 00" >letters.cmp
printf 'ABCDEFGHIJKLMNOPQRxyzxyz' >letters
for name in text runs; do
    "$KERVCOMP" $name $name.cmp </dev/null >/dev/null 2>&1 || echo "Kervcomp failed on $name"
done

# --- Every prefix ----------------------------------------------------------------
# The outcome must not depend on the cut other than through one threshold:
# every cut below it fails and every cut from it on restores the same,
# correct bytes. No cut below packed_size may succeed; the whole file must.
for name in text runs letters; do
    begin_test "every prefix of $name.cmp fails cleanly or restores the right bytes"
    full=$FIXTURES/$name.cmp
    size=$(stat -c %s "$full")
    units=$(od -An -tu1 -N2 "$full" | awk '{ print $1 * 256 + $2 }')
    packed=$(od -An -tu1 -j2 -N2 "$full" | awk '{ print ($1 * 256 + $2) * 8 }')
    head -c $((units * 8)) "$FIXTURES/$name" >want
    first_ok=''
    # The threshold lies within the last bytes, where every cut is tried.
    for ((cut = 0; cut <= size; cut += (cut + 32 >= size ? 1 : PREFIX_STEP))); do
        head -c $cut "$full" >cut.cmp
        decode_one cut.cmp
        if [[ $outcome == ok ]]; then
            cmp -s cut.cmp.dec want || fail "cut at $cut restores wrong bytes"
            rm -f cut.cmp.dec
            [[ -z $first_ok ]] && first_ok=$cut
        elif [[ $outcome == failed && -n $first_ok ]]; then
            fail "cut at $cut fails although the cut at $first_ok succeeded"
        fi
    done
    if [[ -z $first_ok ]]; then
        fail "not even the whole file decodes"
    elif ((first_ok < packed)); then
        fail "a cut at $first_ok, below the declared $packed bytes, succeeded"
    fi
    if [[ $name != text ]] && [[ -n $first_ok ]] && ((first_ok < size - 3)); then
        # Every byte is needed, and the groups end within the last 4 bytes.
        fail "a cut at $first_ok of $size bytes succeeded although groups are missing"
    fi
    echo "    cuts every $PREFIX_STEP of $size bytes; the first that restores is at $first_ok"
done

# --- Flipped bytes and random files ----------------------------------------------------
if ! have_python; then
    begin_test "flipped bytes"
    skip_test "python3 is needed to make the variants"
    end_suite
fi

begin_test "$FLIPS files with 1 to 3 flipped bytes, and 300 random files"
VARIANTS=$WORK/variants
mkdir -p "$VARIANTS"
python3 - "$VARIANTS" "$FLIPS" "$FIXTURES"/text.cmp "$FIXTURES"/runs.cmp "$FIXTURES"/letters.cmp <<'EOF'
import random, sys, os
out, count, bases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
seed = 20261220
rng = random.Random(seed)
datas = [open(b, 'rb').read() for b in bases]
files = []
for i in range(count):
    data = bytearray(datas[i % len(datas)])
    # Header bytes are flipped more often than their share: they steer the
    # whole decode.
    for _ in range(rng.randint(1, 3)):
        pos = rng.randrange(8) if rng.random() < 0.2 else rng.randrange(len(data))
        data[pos] ^= rng.randrange(1, 256)
    files.append(('f%05d' % i, bytes(data)))
for i in range(300):
    size = rng.choice([rng.randrange(0, 64), rng.randrange(64, 4096)])
    files.append(('r%03d' % i, rng.randbytes(size)))
# Each file with the size a restored output must have: what its header
# declares (a file too short for a header can only fail).
with open(os.path.join(out, 'manifest'), 'w') as manifest:
    for name, data in files:
        open(os.path.join(out, name), 'wb').write(data)
        units = (data[0] << 8 | data[1]) if len(data) >= 4 else -1
        manifest.write('%s %d\n' % (name, units * 8))
print('    variants from seed', seed)
EOF
cd "$VARIANTS" || exit 2
# Shards run side by side; each keeps its own output files and writes its
# counts and its verdict where the parent can read them.
check_shard() {
    local shard=$1 shards=$2 ok=0 failed=0 i=0 file size
    OUT=$WORK/stdout.$shard
    ERR=$WORK/stderr.$shard
    while read -r file size; do
        if ((i++ % shards != shard)); then
            continue
        fi
        decode_one "$file"
        case $outcome in
            ok)
                [[ $(stat -c %s "$file.dec") == "$size" ]] || fail "$file.dec is not $size bytes"
                rm -f "$file.dec"
                ok=$((ok + 1))
                ;;
            failed) failed=$((failed + 1)) ;;
        esac
        ((case_failed)) && break
    done <manifest
    echo "$ok $failed $case_failed" >"$WORK/shard.$shard"
}
shards=$(nproc 2>/dev/null || echo 4)
((shards > 16)) && shards=16
for ((s = 0; s < shards; s++)); do
    check_shard $s $shards &
done
wait
ok=0
failed=0
for ((s = 0; s < shards; s++)); do
    read -r shard_ok shard_failed shard_broken <"$WORK/shard.$s" || shard_broken=1
    ok=$((ok + shard_ok))
    failed=$((failed + shard_failed))
    ((shard_broken)) && case_failed=1
done
((ok + failed == FLIPS + 300)) || fail "only $((ok + failed)) of $((FLIPS + 300)) files were checked"
echo "    $ok restored, $failed failed to pull"

end_suite
