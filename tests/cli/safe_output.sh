#!/usr/bin/env bash
# How an output comes into being: a name shows either the file that was
# there before or the complete new one, whatever happens to the run. Closed
# standard streams, a run stopped half-way (signals, kill -9, a file size
# limit, a full disk), racing writers, links, FIFOs and the program's own
# standard output as the output name. Cases that need root (mounts, owners)
# are skipped with a message without it.
source "$(dirname "$0")/helpers.bash" "$@"

# Small file systems mounted for a case, unmounted before the work directory
# goes.
MOUNTS=()
release_disks() {
    local m
    for m in "${MOUNTS[@]}"; do
        umount "$m" 2>/dev/null
    done
    MOUNTS=()
}
trap 'cd /; release_disks; rm -rf "$WORK"' EXIT

# Mounts a tmpfs of KIB KiB at DIR; false where that is not allowed here.
small_disk() {
    mkdir -p "$1" && mount -t tmpfs -o "size=${2}k" tmpfs "$1" 2>/dev/null || return 1
    MOUNTS+=("$(realpath "$1")")
}

# Inputs that do not compress, so that outputs are far larger than any pipe
# or stream buffer and are written in many pieces.
make_input() {
    if have_python; then random_bytes "$1" "$2" "${3:-5}"; else head -c "$2" /dev/urandom >"$1"; fi
}

# Kervcomp's output for FILE as REF, made in a fresh name beside it.
reference() {
    "$KERVCOMP" "$1" "$2" </dev/null >/dev/null 2>&1 || fail "Kervcomp could not make the fixture $2"
}

# The hidden temporary files of an output called NAME in the current directory.
temporaries_of() {
    compgen -G ".$1.kerv-*" || true
}

# Waits (up to 5 s) until a temporary file of NAME exists.
await_temporary() {
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -n $(temporaries_of "$1") ]] && return 0
        sleep 0.05
    done
    fail "no temporary file of $1 appeared"
}

# Starts a program in the background with the signals a test sends at their
# default disposition (a non-interactive shell starts background jobs with
# SIGINT ignored, which the programs respect).
if env --default-signal=INT true 2>/dev/null; then
    # shellcheck disable=SC2054 # One option with a list of signals.
    RESET_SIGNALS=(env --default-signal=INT,TERM,HUP)
else
    RESET_SIGNALS=() # Older coreutils: SIGINT cases are skipped.
fi
start() {
    "${RESET_SIGNALS[@]}" "$@" </dev/null >"$OUT" 2>"$ERR" &
    pid=$!
}

# --- Closed standard streams --------------------------------------------------
# A closed descriptor is given /dev/null before any file is opened, so no
# file can take its place.
# closed | what is checked
closed_cases=("1|stdout" "0|stdin" "2|stderr")
for row in "${closed_cases[@]}"; do
    IFS='|' read -r fd label <<<"$row"
    begin_test "Kervcomp with $label closed writes the same file"
    make_input in 100000
    reference in want.cmp
    case $fd in
        0) (exec 0<&- && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in out >"$OUT" 2>"$ERR") ;;
        1) (exec 1>&- && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in out </dev/null 2>"$ERR") ;;
        2) (exec 2>&- && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in out </dev/null >"$OUT") ;;
    esac
    status=$?
    assert_status 0
    assert_same out want.cmp
    assert_files in out want.cmp

    begin_test "Kervdec with $label closed restores the same bytes"
    make_input in 100000
    reference in x.cmp
    case $fd in
        0) (exec 0<&- && exec timeout -k 5 "$TIMEOUT" "$KERVDEC" x.cmp >"$OUT" 2>"$ERR") ;;
        1) (exec 1>&- && exec timeout -k 5 "$TIMEOUT" "$KERVDEC" x.cmp </dev/null 2>"$ERR") ;;
        2) (exec 2>&- && exec timeout -k 5 "$TIMEOUT" "$KERVDEC" x.cmp </dev/null >"$OUT") ;;
    esac
    status=$?
    assert_status 0
    assert_same x.cmp.dec in
    assert_files in x.cmp x.cmp.dec
done

begin_test "Kervdec with stdin closed: a prompt reads an empty console, not the input"
make_input in 800
reference in x.cmp
mkdir x.cmp.dec
(exec 0<&- && exec timeout -k 5 "$TIMEOUT" "$KERVDEC" x.cmp >"$OUT" 2>"$ERR")
status=$?
assert_status 1
assert_stdout "$P_NAME_OUTPUT" x.cmp.dec
assert_message '=standard input ended before the output file was named'
assert_files in x.cmp x.cmp.dec

begin_test "Kervcomp with stdin closed: the input prompt ends at once"
(exec 0<&- && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" >"$OUT" 2>"$ERR")
status=$?
assert_status 1
assert_stdout "$P_COMPRESS"
assert_message '=standard input ended'
assert_files

# --- Replaced whole, never written over ---------------------------------------
# A file size limit stops the run in the middle of its write: SIGXFSZ takes
# the path SIGTERM takes, so the old file stays whole, the hidden temporary
# file goes, and the run still ends by the signal. (SIGXCPU shares the
# handler; CPU time is too coarse to aim at a write.)
crash_mid_write() {
    { (ulimit -f 64 && exec "$@" </dev/null >"$OUT" 2>"$ERR"); } 2>/dev/null
    status=$?
}

# program | input made by | output | arguments after the program
xfsz_cases=(
    "Kervcomp|plain|out|in out"
    "Kervdec|packed|x.cmp.dec|x.cmp"
    "kerv|plain|in.cmp|-f in"
    "kerv -d|packed|x|-f -d -o x x.cmp"
)
for row in "${xfsz_cases[@]}"; do
    IFS='|' read -r program made output arguments <<<"$row"
    begin_test "$program stopped by a file size limit mid-write leaves the old output whole and no temporary"
    linux_only "POSIX signals" && continue
    if [[ $program == kerv* && -z $KERV ]]; then
        skip_test "no kerv given"
        continue
    fi
    make_input in 300000
    [[ $made == packed ]] && reference in x.cmp
    printf 'older contents' >"$output"
    cp "$output" older
    case $program in
        Kervcomp) binary=$KERVCOMP ;;
        Kervdec) binary=$KERVDEC ;;
        *) binary=$KERV ;;
    esac
    # shellcheck disable=SC2086 # The arguments are words.
    crash_mid_write "$binary" $arguments
    assert_status $((128 + 25))
    assert_same "$output" older
    left=$(compgen -G ".*.kerv-*")
    [[ -z $left ]] || fail "left behind: $left"
done

# Signals while the input still arrives through a FIFO. Kervdec has made its
# temporary file by then (the output is settled first); Kervcomp has not.
# signal | number
signal_cases=("INT|2" "TERM|15" "HUP|1")
for row in "${signal_cases[@]}"; do
    IFS='|' read -r sig number <<<"$row"
    for program in Kervcomp Kervdec; do
        begin_test "$program: SIG$sig during a FIFO-fed input leaves the old output and no temporary file"
        linux_only "POSIX signals" && continue
        if [[ $sig == INT && ${#RESET_SIGNALS[@]} == 0 ]]; then
            skip_test "env cannot reset SIGINT, which background jobs of a script ignore"
            continue
        fi
        make_input in 300000
        reference in x.real
        printf 'older contents' >older
        mkfifo x.cmp
        if [[ $program == Kervcomp ]]; then
            out=x.cmp.cmp
            cp older "$out"
            (head -c 1000 in && exec sleep 10) >x.cmp &
            writer=$!
            start "$KERVCOMP" x.cmp "$out"
            sleep 0.5
        else
            out=x.cmp.dec
            cp older "$out"
            (head -c 1000 x.real && exec sleep 10) >x.cmp &
            writer=$!
            start "$KERVDEC" x.cmp
            await_temporary "$out"
        fi
        kill -s "$sig" "$pid"
        wait "$pid" 2>/dev/null
        status=$?
        kill "$writer" 2>/dev/null
        wait "$writer" 2>/dev/null
        assert_status $((128 + number))
        assert_same "$out" older
        assert_files in x.real older x.cmp "$out"
    done
done

begin_test "Kervdec: kill -9 during a slow input leaves the old output and only the temporary file"
make_input in 300000
reference in x.real
printf 'older contents' >x.cmp.dec
cp x.cmp.dec older
mkfifo x.cmp
(head -c 1000 x.real && exec sleep 10) >x.cmp &
writer=$!
start "$KERVDEC" x.cmp
await_temporary x.cmp.dec
kill -9 "$pid"
wait "$pid" 2>/dev/null
status=$?
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null
assert_status 137
assert_same x.cmp.dec older
left=$(temporaries_of x.cmp.dec)
[[ $left =~ ^\.x\.cmp\.dec\.kerv-[A-Za-z0-9]{8}$ ]] || fail "left behind: [$left]"
assert_files in x.real older x.cmp x.cmp.dec "$left"

begin_test "three writers racing on one output, 300 times: always one whole file"
# Written over in place, about one round in a hundred used to leave a
# mixture, or one file cut to another's length.
make_input a 300000 1
make_input b 200000 2
make_input c 100000 3
for input in a b c; do
    reference "$input" "$input.cmp"
done
for round in {1..300}; do
    declare -A pids=()
    for input in a b c; do
        "$KERVCOMP" "$input" out </dev/null >/dev/null 2>"$input.err" &
        pids[$input]=$!
    done
    for input in a b c; do
        wait "${pids[$input]}" && continue
        status=$?
        fail "round $round: the writer of $input exited $status: $(tr '\n' ' ' <"$input.err")"
    done
    if ! cmp -s out a.cmp && ! cmp -s out b.cmp && ! cmp -s out c.cmp; then
        fail "round $round: out is no whole file ($(stat -c %s out) bytes)"
        break
    fi
done
assert_files a b c a.cmp b.cmp c.cmp a.err b.err c.err out

# --- A full disk -------------------------------------------------------------------
# The input is the only copy, and the disk has no room for its compressed
# form next to it. How the output name leads to the input:
# arrangement | files after
full_disk_cases=(
    "the same name|f"
    "a hard link|f g"
    "a symbolic link|f g"
)
for row in "${full_disk_cases[@]}"; do
    IFS='|' read -r arrangement after <<<"$row"
    begin_test "Kervcomp on a full disk, output through $arrangement: the input survives"
    if ! small_disk disk 256; then
        skip_test "cannot mount a tmpfs here (needs root)"
        continue
    fi
    make_input disk/f 200000
    cp disk/f f.orig
    cd disk || exit 2
    case $arrangement in
        "the same name") out=f ;;
        "a hard link") ln f g && out=g ;;
        "a symbolic link") ln -s f g && out=g ;;
    esac
    comp f "$out"
    assert_status 1
    assert_message "=$out" '=No space left on device'
    assert_same f ../f.orig
    [[ $arrangement == "a symbolic link" && ! -L g ]] && fail "g is no longer a link"
    # shellcheck disable=SC2086
    assert_files $after
    cd .. || exit 2
    release_disks
done

# --- Owners, modes, links -------------------------------------------------------------
begin_test "replacing keeps permission bits, owner and group"
if ! linux_only "mode bits, owners and the umask"; then
    printf abababab >in
    # Set-id and sticky bits are never carried over.
    for modes in 640:640 604:604 755:755 1750:750 4755:755 2770:770; do
        printf 'older' >out
        chmod "${modes%:*}" out
        comp in out
        assert_status 0
        [[ $(stat -c %a out) == "${modes#*:}" ]] || fail "mode ${modes%:*} became $(stat -c %a out)"
    done
    if ((EUID == 0)); then
        chown 65534:65534 out
        comp in out
        [[ $(stat -c %u:%g out) == 65534:65534 ]] || fail "owner became $(stat -c %u:%g out)"
    fi
    assert_files in out
fi

begin_test "a new output gets the usual permissions, not the temporary file's"
if ! linux_only "mode bits, owners and the umask"; then
    printf abababab >in
    for mask in 022 027 077; do
        rm -f in.cmp
        (umask "$mask" && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in </dev/null >/dev/null 2>&1) || fail "umask $mask: the run failed"
        want=$(printf '%o' $((0666 & ~8#$mask)))
        [[ $(stat -c %a in.cmp) == "$want" ]] || fail "umask $mask gave mode $(stat -c %a in.cmp), expected $want"
    done
fi

# How the output name leads to the file: a link stays a link, and the file
# it leads to is replaced; other hard links keep the old content.
# arrangement | name written | link or name that must show the new file | name that keeps the old
link_cases=(
    "a symbolic link|out|real|"
    "a symbolic link into another folder|out|sub/real|"
    "a chain of two links|out|real|"
    "a link that leads nowhere yet|out|real|"
    "a hard link|real|real|other"
)
for row in "${link_cases[@]}"; do
    IFS='|' read -r arrangement written new_at old_at <<<"$row"
    begin_test "output through $arrangement"
    [[ $arrangement != "a hard link" ]] && linux_only "Linux symbolic links (Wine shows them as plain files)" && continue
    make_input in 20000
    reference in want.cmp
    mkdir sub
    printf 'older' >older
    case $arrangement in
        "a symbolic link") cp older real && ln -s real out ;;
        "a symbolic link into another folder") cp older sub/real && ln -s sub/real out ;;
        "a chain of two links") cp older real && ln -s real mid && ln -s mid out ;;
        "a link that leads nowhere yet") ln -s real out ;;
        "a hard link") cp older real && ln real other ;;
    esac
    comp in "$written"
    assert_status 0
    assert_same "$new_at" want.cmp
    [[ -n $old_at ]] && assert_same "$old_at" older
    [[ $written == out && ! -L out ]] && fail "out is no longer a link"
    [[ -z $(compgen -G '.*.kerv-*'; compgen -G 'sub/.*.kerv-*') ]] || fail "a temporary file was left"
done

begin_test "a 255-byte output name still opens: the temporary name is cut to fit"
printf abababab >in
reference in want.cmp
long=$(printf 'n%.0s' {1..255})
# A file there already: a new name may take no temporary name at all.
printf 'older' >"$long"
comp in "$long"
assert_status 0
assert_compressed_stdout 8
assert_same "$long" want.cmp
assert_files in want.cmp "$long"

# --- FIFOs -------------------------------------------------------------------------------
# No reader yet: the program waits for one, as any writer does, and the
# reader gets the whole file.
for size in 16 300000; do
    begin_test "Kervcomp: a FIFO output whose reader comes a second later gets all of $size bytes"
    if ! linux_only "FIFOs"; then
        make_input in $size
        reference in want.cmp
        mkfifo out
        start "$KERVCOMP" in out
        sleep 1
        timeout 10 cat out >got
        wait "$pid"
        status=$?
        assert_status 0
        assert_same got want.cmp
        [[ -p out ]] || fail "out is no longer a FIFO"
    fi

    begin_test "Kervdec: a FIFO output whose reader comes a second later gets all of $size bytes"
    linux_only "FIFOs" && continue
    make_input in $size
    reference in x.cmp
    head -c $((size / 8 * 8)) in >want
    mkfifo x.cmp.dec
    start "$KERVDEC" x.cmp
    sleep 1
    timeout 10 cat x.cmp.dec >got
    wait "$pid"
    status=$?
    assert_status 0
    assert_same got want
    [[ -p x.cmp.dec ]] || fail "x.cmp.dec is no longer a FIFO"
done

begin_test "Kervcomp: a socket at the output name does not open; the prompt comes"
if ! have_python; then
    skip_test "no python3 to make a socket"
else
    printf abababab >in
    reference in want.cmp
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' sock
    type_in 'out\n'
    comp in sock
    assert_status 0
    assert_compressed_stdout 8 "$P_WHERE"
    assert_same out want.cmp
    [[ -S sock ]] || fail "sock is no longer a socket"
    assert_files in want.cmp sock out
fi

# --- The program's own standard output as the output name ------------------------------
# Written through as it stands (appended to a log opened for appending),
# with the dialogue on standard error.
for name in /dev/stdout /dev/fd/1 /proc/self/fd/1 log; do
    begin_test "Kervcomp to $name, opened for appending: the log grows by the file alone"
    [[ $name == /* ]] && linux_only "the name $name" && continue
    make_input in 30000
    reference in want.cmp
    head -c 26000 /dev/zero | tr '\0' L >log
    cp log want
    cat want.cmp >>want
    timeout -k 5 "$TIMEOUT" "$KERVCOMP" in "$name" </dev/null >>log 2>"$ERR"
    status=$?
    assert_status 0
    assert_same log want
    assert_stderr "${BANNER}\\n%X of %X bytes compressed${BYE}" 30000 30000
    assert_files in want.cmp log want
done

begin_test "Kervcomp to /dev/stdout in a pipe: the consumer gets the data alone"
if ! linux_only "the name /dev/stdout"; then
    make_input in 30000
    reference in want.cmp
    timeout -k 5 "$TIMEOUT" "$KERVCOMP" in /dev/stdout </dev/null 2>"$ERR" | cat >got
    status=${PIPESTATUS[0]}
    assert_status 0
    assert_same got want.cmp
    assert_stderr "${BANNER}\\n%X of %X bytes compressed${BYE}" 30000 30000
fi

begin_test "Kervdec through a link to /dev/stdout in a pipe: the consumer gets the data alone"
if ! linux_only "the name /dev/stdout"; then
    make_input in 30000
    reference in x.cmp
    head -c 30000 in >want
    ln -s /dev/stdout x.cmp.dec
    timeout -k 5 "$TIMEOUT" "$KERVDEC" x.cmp </dev/null 2>"$ERR" | cat >got
    status=${PIPESTATUS[0]}
    assert_status 0
    assert_same got want
    assert_stderr ''
    [[ -L x.cmp.dec ]] || fail "the link was replaced"
fi

begin_test "Kervcomp: the output prompt then /dev/stdout: the text after the answer moves to stderr"
if ! linux_only "the name /dev/stdout"; then
    printf abababab >in
    reference in want.cmp
    printf '/dev/stdout\n' >answers
    timeout -k 5 "$TIMEOUT" "$KERVCOMP" in nodir/x <answers 2>"$ERR" | cat >got
    status=${PIPESTATUS[0]}
    assert_status 0
    # shellcheck disable=SC2059 # The prompt is a format, as in helpers.bash.
    printf "$P_WHERE" >want
    cat want.cmp >>want
    assert_same got want
    assert_stderr "${BANNER}\\n%X of %X bytes compressed${BYE}" 8 8
fi

# --- A console that goes away -------------------------------------------------------------
# The reader is gone before the program starts; the input's last byte is not
# restored, so there is a warning for standard error too.
# which streams go into the closed pipe
for streams in stdout "stdout and stderr"; do
    begin_test "Kervcomp: a console pipe closed on $streams costs only the messages"
    make_input in 100001
    reference in want.cmp
    if [[ $streams == stdout ]]; then
        { sleep 0.3 && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in out </dev/null 2>"$ERR"; } | true
    else
        { sleep 0.3 && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in out </dev/null 2>&1; } | true
    fi
    status=${PIPESTATUS[0]}
    assert_status 0
    assert_same out want.cmp
    assert_files in want.cmp out
done

begin_test "Kervcomp to /dev/stdout whose reader is gone: a write error, not a signal"
if ! linux_only "the name /dev/stdout"; then
    make_input in 100000
    { sleep 0.3 && exec timeout -k 5 "$TIMEOUT" "$KERVCOMP" in /dev/stdout </dev/null 2>"$ERR"; } | true
    status=${PIPESTATUS[0]}
    assert_status 1
    assert_message '=cannot write /dev/stdout: Broken pipe'
    assert_files in
fi

end_suite
