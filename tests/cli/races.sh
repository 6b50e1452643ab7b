#!/usr/bin/env bash
# kerv where time passes between looking at a file and acting on it, and
# where it runs with other people's files: signals in the middle of a batch
# on many threads, inputs and directories changed or swapped while it runs,
# outputs that appear meanwhile, standard output by another name, set-id
# bits, files the walk cannot look at, closed standard streams, inputs that
# never end, one result at any -T, and names that would drive a terminal.
#
# The moments in between are stretched with strace's fault injection (a
# delay before the output is linked in); those cases are skipped, with a
# message, where strace is missing or cannot trace here. Cases that need
# another user are skipped without root and setpriv.
source "$(dirname "$0")/helpers.bash" "$@"
shopt -s extglob

if [[ -z $KERV ]]; then
    echo "skip: every case runs kerv, which was not given"
    exit 77
fi

# Inputs whose size is a multiple of 8, so that --rm is not held back by
# the lost-tail rule, and that do not compress, so that a run takes a while.
make_input() {
    if have_python; then random_bytes "$1" "$2" "${3:-7}"; else head -c "$2" /dev/urandom >"$1"; fi
}

temporaries_under() {
    find "${1:-.}" -name '.*.kerv-*' 2>/dev/null
}

# strace stretching the step before each output is linked under its name.
# A background change at CHANGE_AT seconds then lands while kerv waits.
STRETCH_US=2500000
CHANGE_AT=1
if command -v strace >/dev/null 2>&1 && strace -f -o /dev/null true 2>/dev/null; then
    STRETCH=(strace -f -o /dev/null -e inject=linkat:delay_enter=$STRETCH_US)
else
    STRETCH=()
fi
need_strace() {
    linux_only "strace and POSIX file systems" && return 0
    if ((${#STRETCH[@]} == 0)); then
        skip_test "strace is missing or cannot trace here (apt-get install strace)"
        return 0
    fi
    return 1
}
# Runs kerv under the stretch with CHANGE (a shell command) run CHANGE_AT
# seconds in, and fails the case where kerv was over before the change.
stretched_kerv() {
    local change=$1
    shift
    # LeakSanitizer cannot run under ptrace; the other sanitizers can.
    (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        "${STRETCH[@]}" "$KERV" "$@" </dev/null >"$OUT" 2>"$ERR"; echo $? >"$WORK/status") &
    local runner=$!
    sleep "$CHANGE_AT"
    [[ -e $WORK/status ]] && fail "kerv ended before the change; the machine is too slow for the stretch"
    eval "$change"
    wait "$runner"
    status=$(<"$WORK/status")
    rm -f "$WORK/status"
}

# Another user, for the cases about privileges and permissions.
AS_NOBODY=()
if ((EUID == 0)) && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
    AS_NOBODY=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
need_nobody() {
    linux_only "users and mode bits" && return 0
    if ((${#AS_NOBODY[@]} == 0)); then
        skip_test "needs root and setpriv to run as nobody"
        return 0
    fi
    return 1
}
# The case's directory, open to nobody.
open_to_nobody() { chmod 755 "$WORK" "$WORK/case"; }

if env --default-signal=INT true 2>/dev/null; then
    # shellcheck disable=SC2054 # One option with a list of signals.
    RESET_SIGNALS=(env --default-signal=INT,TERM,HUP)
else
    RESET_SIGNALS=()
fi

# --- A signal in the middle of a batch on 8 threads -------------------------
# Half of the outputs are there before, to be replaced (temporary files);
# the others are new (files without a name until linked). Whatever moment
# the signal takes, no temporary file is left, every output there before is
# either as it was or the complete new one, and the run ends by the signal.
FILES=300
TREE=$WORK/tree
make_tree() {
    local i
    mkdir -p "$TREE/want"
    for ((i = 0; i < FILES; i++)); do
        head -c $((2048 + 8 * i)) /dev/urandom >"$TREE/want/f$i"
    done
    "$KERV" -q -T 8 -r "$TREE/want" 2>/dev/null || fail "the reference run failed"
    printf 'old\n' >"$TREE/old"
}
# The inputs of a run in src: for compress the files with half of their
# outputs there before, for decompress the packed files with half of theirs.
fill_src() {
    local i
    mkdir src
    if [[ $1 == compress ]]; then
        cp "$TREE"/want/f+([0-9]) src/
        for ((i = 0; i < FILES; i += 2)); do cp "$TREE/old" "src/f$i.cmp"; done
    else
        cp "$TREE"/want/*.cmp src/
        for ((i = 0; i < FILES; i += 2)); do cp "$TREE/old" "src/f$i"; done
    fi
}
# Every output in src is as it was or the complete new one.
outputs_whole() {
    local out pattern='src/*.cmp'
    [[ $1 == decompress ]] && pattern='src/f+([0-9])'
    for out in $pattern; do
        [[ -e $out ]] || continue
        cmp -s "$out" "$TREE/old" || cmp -s "$out" "$TREE/want/${out#src/}" || {
            fail "$out is neither the old file nor the whole new one"
            return
        }
    done
}
# signal | number | mode
signal_cases=("INT|2|compress" "TERM|15|compress" "HUP|1|compress" "XFSZ|25|compress"
    "XCPU|24|compress" "TERM|15|decompress" "INT|2|decompress")
for row in "${signal_cases[@]}"; do
    IFS='|' read -r sig number what <<<"$row"
    begin_test "SIG$sig during a -T 8 batch ($what) leaves no temporary and every old output whole"
    linux_only "POSIX signals" && continue
    if [[ $sig == INT && ${#RESET_SIGNALS[@]} == 0 ]]; then
        skip_test "env cannot reset SIGINT, which background jobs of a script ignore"
        continue
    fi
    [[ -d $TREE ]] || make_tree
    for delay in 0.02 0.05 0.1; do
        rm -rf src && fill_src "$what"
        flags=(-q -f -T 8 -r)
        [[ $what == decompress ]] && flags+=(-d)
        # No core files from SIGXFSZ and SIGXCPU.
        (ulimit -c 0 && exec "${RESET_SIGNALS[@]}" "$KERV" "${flags[@]}" src </dev/null >/dev/null 2>"$ERR") &
        pid=$!
        sleep "$delay"
        kill -s "$sig" "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        status=$?
        ((status == 0 || status == 128 + number)) || fail "after $delay s: exit status $status"
        left=$(temporaries_under src)
        [[ -z $left ]] && continue
        fail "after $delay s: left $(wc -l <<<"$left") temporaries: $(head -n 3 <<<"$left" | tr '\n' ' ')"
        break
    done
    outputs_whole "$what"
done

# --- --rm removes only the unchanged file that was read ----------------------
# change made while the output waits | what the input holds after | why it stays
rm_cases=(
    "rm f; echo NEW >f|NEW|its name leads to another file than the one read"
    "echo APPENDED >>f|appended|it changed after it was read"
    "dd if=/dev/zero of=f bs=1 count=1 conv=notrunc status=none|same size|it changed after it was read"
    "mv f elsewhere|gone|its name is gone since it was read"
)
for row in "${rm_cases[@]}"; do
    IFS='|' read -r change after why <<<"$row"
    begin_test "--rm keeps an input changed after it was read: $change"
    need_strace && continue
    make_input f 150000
    cp f original
    stretched_kerv "$change" --rm -T1 f
    assert_status 2
    assert_stderr 'kerv: f: warning: kept: %s\n' "$why"
    "$KERV" -dc f.cmp | cmp -s - original || fail "f.cmp does not restore what was read"
    case $after in
        NEW) [[ $(cat f) == NEW ]] || fail "the new f is gone or changed" ;;
        appended) [[ $(tail -c 9 f) == APPENDED ]] || fail "the appended f is gone or changed" ;;
        "same size") [[ -e f ]] && ! cmp -s f original || fail "the rewritten f is gone" ;;
        gone) cmp -s elsewhere original || fail "the moved file changed" ;;
    esac
done

begin_test "--rm removes an unchanged input, held open from the read to the removal"
make_input f 150000
kerv_run --rm -T1 f
assert_status 0
assert_stderr ''
assert_absent f

# --- -r holds its directories: a swap for a link after the walk leads nowhere -
begin_test "-r --rm: a directory swapped for a link to another tree during the run"
if ! need_strace; then
    mkdir -p tree/sub victim
    make_input tree/a 150000 1
    make_input tree/sub/b 4096 2
    make_input victim/b 4096 3
    cp victim/b victim.orig
    stretched_kerv "mv tree/sub tree/sub.moved && ln -s ../victim tree/sub" -T1 -r --rm tree
    assert_status 0
    assert_same victim/b victim.orig
    assert_absent victim/b.cmp tree/sub.moved/b
    [[ -f tree/sub.moved/b.cmp ]] || fail "b was not written in the directory the walk held"
fi

begin_test "-r: links are never followed, and nothing is written through a link at an output name"
linux_only "symbolic links" || {
    mkdir -p tree outside
    make_input tree/a 64 1
    make_input outside/real 64 2
    cp outside/real real.orig
    ln -s ../outside/real tree/link
    ln -s ../outside/target tree/a.cmp
    kerv_run -v -f -r --rm tree
    assert_status 1
    assert_stderr '%s\n' "kerv: tree/a.cmp: is not a regular file, which -r never writes over" \
        'kerv: tree/a.cmp: skipped: a symbolic link, which -r does not follow' \
        'kerv: tree/link: skipped: a symbolic link, which -r does not follow'
    assert_same outside/real real.orig
    assert_absent outside/target tree/link.cmp
    [[ -f tree/a && -L tree/link ]] || fail "an input went"
}

# --- Without -f an output that appears meanwhile is never replaced ----------
# how | the output | made first
appear_cases=(
    "kerv in|in.cmp|"
    "kerv -d x.cmp|x|packed"
    "kerv -o out in|out|"
    "kerv -r dir|dir/in.cmp|dir"
)
for row in "${appear_cases[@]}"; do
    IFS='|' read -r how output first <<<"$row"
    begin_test "$how: an output that appears during the run stays, and the file fails"
    need_strace && continue
    make_input in 150000
    [[ $first == packed ]] && { "$KERV" -q in && mv in.cmp x.cmp; }
    [[ $first == dir ]] && { mkdir dir && mv in dir/; }
    # shellcheck disable=SC2086 # The arguments are words.
    stretched_kerv "echo PRECIOUS >$output" ${how#kerv }
    assert_status 1
    assert_stderr 'kerv: %s: already exists; use -f to replace it\n' "$output"
    [[ $(cat "$output") == PRECIOUS ]] || fail "$output was replaced"
    [[ -z $(temporaries_under) ]] || fail "left: $(temporaries_under)"
done

# --- Standard output by any name removes nothing -----------------------------
# the name | where standard output goes
stdout_cases=("/dev/stdout|pipe" "/dev/fd/1|pipe" "/proc/self/fd/1|file" "/dev/stdout|file")
for row in "${stdout_cases[@]}"; do
    IFS='|' read -r name sink <<<"$row"
    begin_test "--rm -f -o $name (standard output to a $sink) keeps the input"
    linux_only "/dev/stdout" && continue
    make_input y 16
    if [[ $sink == pipe ]]; then
        timeout -k 5 "$TIMEOUT" "$KERV" --rm -f -o "$name" y 2>"$ERR" | (sleep 0.3; cat >got)
        status=${PIPESTATUS[0]}
    else
        timeout -k 5 "$TIMEOUT" "$KERV" --rm -f -o "$name" y >got 2>"$ERR"
        status=$?
    fi
    assert_status 0
    [[ -f y ]] || fail "the input was removed"
    "$KERV" -c y | cmp -s - got || fail "standard output did not get the compressed file"
done

# --- Set-id bits and owners ----------------------------------------------------
# A compressed file anyone may own restores, even as root, without set-id or
# sticky bits, owned as the input was: the owner is set before the mode.
# who | mode of the input | mode of the output
setid_cases=("root|4755|755" "root|6750|750" "root|1777|777" "nobody|4755|755" "nobody|2755|755")
for row in "${setid_cases[@]}"; do
    IFS='|' read -r who mode want <<<"$row"
    begin_test "kerv -d as $who: a mode $mode input gives mode $want, owned as the input"
    need_nobody && continue
    open_to_nobody
    make_input evil 64
    "$KERV" -q evil && rm evil
    chown nobody evil.cmp
    chmod "$mode" evil.cmp
    if [[ $who == nobody ]]; then
        chown nobody .
        "${AS_NOBODY[@]}" "$KERV" -d evil.cmp 2>"$ERR"
    else
        "$KERV" -d evil.cmp 2>"$ERR"
    fi
    status=$?
    assert_status 0
    [[ $(stat -c %a evil) == "$want" ]] || fail "the output's mode is $(stat -c %a evil)"
    [[ $(stat -c %U evil) == nobody ]] || fail "the output is owned by $(stat -c %U evil)"
done

# --- What -r cannot look at is an error, with its errno -----------------------
begin_test "-r and -t -r as nobody in a directory it may read but not search: exit 1, EACCES"
if ! need_nobody; then
    open_to_nobody
    mkdir d
    make_input d/f 64
    "$KERV" -q d/f
    chmod 444 d
    for flags in -r "-t -r"; do
        # shellcheck disable=SC2086 # The flags are words.
        "${AS_NOBODY[@]}" "$KERV" $flags d >"$OUT" 2>"$ERR"
        status=$?
        assert_status 1
        assert_stderr '%s\n' 'kerv: d/f: cannot inspect: Permission denied' \
            'kerv: d/f.cmp: cannot inspect: Permission denied'
    done
    chmod 755 d
fi

begin_test "-r reaches a file below 22 nested 200-character directories"
linux_only "long paths" || {
    # Made a step at a time: the whole path is longer than PATH_MAX.
    level=$(printf 'd%.0s' {1..200})
    (
        mkdir top && cd top || exit 1
        for ((i = 0; i < 22; i++)); do mkdir "$level" && cd "$level" || exit 1; done
        head -c 64 /dev/urandom >f
    ) || fail "the tree could not be made"
    kerv_run -r top
    assert_status 0
    assert_stderr ''
    kerv_run -t -r top
    assert_status 0
    [[ $(find top -name f.cmp | wc -l) == 1 ]] || fail "no f.cmp at the bottom"
}

begin_test "a failed create says its own errno (EACCES, not a later lookup's ENOENT)"
if ! need_nobody; then
    open_to_nobody
    mkdir ro
    make_input ro/f 64
    chmod 555 ro
    "${AS_NOBODY[@]}" "$KERV" ro/f >"$OUT" 2>"$ERR"
    status=$?
    assert_status 1
    assert_stderr 'kerv: ro/f.cmp: cannot create: Permission denied\n'
fi

# --- Data for closed standard streams is an error -----------------------------
# how it runs | the message
closed_cases=(
    "kerv -c in >&-|kerv: stdout: cannot write: Bad file descriptor"
    "kerv -o - in >&-|kerv: stdout: cannot write: Bad file descriptor"
    "kerv -l in.cmp >&-|kerv: stdout: cannot write: Bad file descriptor"
    "kerv <&-|kerv: stdin: cannot read: Bad file descriptor"
    "kerv -d <&- >/dev/null|kerv: stdin: cannot read: Bad file descriptor"
)
for row in "${closed_cases[@]}"; do
    IFS='|' read -r how message <<<"$row"
    begin_test "$how: exit 1"
    linux_only "closed descriptors" && continue
    make_input in 64
    "$KERV" -q -k in
    eval "timeout -k 5 $TIMEOUT \"\$KERV\" >\"\$OUT\" 2>\"\$ERR\" ${how#kerv }"
    status=$?
    assert_status 1
    assert_stderr '%s\n' "$message"
done

begin_test "Kervcomp to /dev/stdout with standard output closed: exit 1; /dev/null named as itself works"
linux_only "closed descriptors" || {
    make_input in 64
    timeout -k 5 "$TIMEOUT" "$KERVCOMP" in /dev/stdout >&- 2>"$ERR" </dev/null
    status=$?
    assert_status 1
    grep -q 'Bad file descriptor' "$ERR" || fail "no EBADF in: $(cat "$ERR")"
    timeout -k 5 "$TIMEOUT" "$KERVCOMP" in /dev/null >&- 2>"$ERR" </dev/null
    status=$?
    assert_status 0
}

# --- -l on input that never ends -----------------------------------------------
# the input
endless_cases=("/dev/zero" "/dev/urandom" "stdin from yes")
for input in "${endless_cases[@]}"; do
    begin_test "-l $input stops: at most the header's bound is read, and more is an error"
    linux_only "devices" && continue
    if [[ $input == stdin* ]]; then
        yes | timeout -k 5 "$TIMEOUT" "$KERV" -l -f >"$OUT" 2>"$ERR"
        status=${PIPESTATUS[1]}
        shown=stdin
    else
        timeout -k 5 "$TIMEOUT" "$KERV" -l "$input" >"$OUT" 2>"$ERR"
        status=$?
        shown=$input
    fi
    assert_status 1
    grep -Eq "^kerv: $shown: goes on past the [0-9]+ bytes its header allows; -l lists whole files$" "$ERR" ||
        fail "message: $(cat "$ERR")"
done

# --- The same result at any -T --------------------------------------------------
# operands (an input that is another's output)
crossed_cases=("a8 a8.cmp" "a8.cmp a8" "-f a8 ./a8.cmp" "-d a8.cmp a8.cmp.cmp")
for operands in "${crossed_cases[@]}"; do
    begin_test "kerv $operands: one result at -T 1, 2 and 8"
    want=''
    for threads in 1 2 8 8 8; do
        rm -rf run && mkdir run && cd run || exit 2
        make_input a8 152080
        [[ $operands == -d* ]] && { "$KERV" -q a8 && "$KERV" -q a8.cmp && rm a8; }
        # shellcheck disable=SC2086 # The operands are words.
        "$KERV" -T "$threads" $operands >/dev/null 2>"$ERR"
        got="$? $(cat "$ERR") $(ls | tr '\n' ' ')"
        cd .. || exit 2
        [[ -z $want ]] && want=$got
        [[ $got == "$want" ]] || fail "-T $threads gave [$got], -T 1 [$want]"
    done
    [[ $want == "1 "* ]] || fail "not refused: $want"
done

# --- Names that would drive a terminal are escaped ------------------------------
# As GNU ls shows them with --quoting-style=shell-escape, which is the
# reference here; a plain name stays as it is.
names=($'x\e[31m' $'two\nlines' "it's" 'a b' plain.txt)
for name in "${names[@]}"; do
    begin_test "the name $(LC_ALL=C ls --quoting-style=shell-escape -d /dev/null >/dev/null 2>&1 && printf %q "$name") is escaped in messages and in -l"
    if ! LC_ALL=C ls --quoting-style=shell-escape -d . >/dev/null 2>&1; then
        skip_test "ls has no --quoting-style=shell-escape"
        continue
    fi
    linux_only "control characters in names" && continue
    kerv_run "$name"
    make_input "$name" 64
    shown=$(LC_ALL=C ls --quoting-style=shell-escape -d -- "$name")
    assert_status 1
    assert_stderr 'kerv: %s: No such file or directory\n' "$shown"
    kerv_run "$name"
    assert_status 0
    listed=$(LC_ALL=C ls --quoting-style=shell-escape -d -- "$name.cmp")
    kerv_run -l "$name.cmp"
    assert_status 0
    [[ $(tail -n 1 "$OUT") == *"  $listed" ]] || fail "listing: $(cat -A "$OUT")"
done

end_suite
