# Shared by the CLI suites (sourced, never run on its own; the .bash name
# keeps it out of the suites that ctest collects).
#
# A suite is called as: bash NAME.sh KERVCOMP KERVDEC CORPUS_DIR [KERV]
# (KERV, the `kerv` command, is needed only by the suites that call `kerv_run`).
# KERV_WRAP, when set, is put in front of every program run, for instance
#   KERV_WRAP="valgrind --error-exitcode=1 -q"
# KERV_RUNNER, when set, runs programs built for another system, for instance
#   KERV_RUNNER="bash scripts/wine.sh"
# for the .exe files of the Windows preset (its ctest sets it). The suites
# then reach the programs through small scripts that put the runner in
# front, so that every use of $KERVCOMP, $KERVDEC and $KERV goes through it.
# KERV_TIMEOUT overrides the seconds one run may take before it counts as a
# hang (10, 60 under KERV_RUNNER, or 300 under KERV_WRAP).
#
# WINDOWS is 1 for .exe programs: their console text ends lines with CR LF,
# which the assert_* helpers for standard output and standard error expect
# (the suites write "\n" as on Linux), and cases that need Linux alone are
# skipped through linux_only.
#
# Each case starts with begin_test, which gives it a fresh, empty directory
# as the current directory and /dev/null as standard input. `comp` and `dec`
# run the programs there; the assert_* helpers look at the last run and at
# the files. A failed assertion marks the case and the suite goes on, so one
# run reports every broken case.

set -u

if [[ $# -lt 3 ]]; then
    echo "usage: bash $0 KERVCOMP KERVDEC CORPUS_DIR" >&2
    exit 2
fi
KERVCOMP=$(realpath "$1")
KERVDEC=$(realpath "$2")
for program in "$KERVCOMP" "$KERVDEC"; do
    # A missing program would make every case fail for one dull reason.
    if [[ ! -x $program ]]; then
        echo "no program at $program" >&2
        exit 2
    fi
done
CORPUS=$(realpath -m "$3")
KERV=''
if [[ $# -ge 4 ]]; then
    KERV=$(realpath "$4")
fi
read -r -a WRAP <<<"${KERV_WRAP:-}"
if [[ -n ${KERV_WRAP:-} ]]; then
    TIMEOUT=${KERV_TIMEOUT:-300}
elif [[ -n ${KERV_RUNNER:-} ]]; then
    TIMEOUT=${KERV_TIMEOUT:-60}
else
    TIMEOUT=${KERV_TIMEOUT:-10}
fi
WINDOWS=0
[[ $KERVCOMP == *.exe ]] && WINDOWS=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kerv-cli.XXXXXX")
trap 'cd /; rm -rf "$WORK"' EXIT

if [[ -n ${KERV_RUNNER:-} ]]; then
    mkdir "$WORK/runner"
    for program in KERVCOMP KERVDEC KERV; do
        [[ -n ${!program} ]] || continue
        wrapper=$WORK/runner/$(basename "${!program}")
        printf '#!/usr/bin/env bash\nexec %s %q "$@"\n' "$KERV_RUNNER" "${!program}" >"$wrapper"
        chmod +x "$wrapper"
        printf -v "$program" %s "$wrapper"
    done
fi
OUT=$WORK/stdout
ERR=$WORK/stderr
EXPECT=$WORK/expect

# The programs' fixed texts, as printf formats (used by the suites).
# shellcheck disable=SC2034
P_COMPRESS='\nCompress what file? '
P_WHERE='\nWhere did you want it again? '
BANNER='\nCompressing.\nThis will take a while due to some crappy code...\n'
BYE='\n\nRoswell that ends well.  Have a nice day ;*)\n'
P_OPEN='\nFile to open: '
P_NAME_OUTPUT="\\ncouldn't open %s\\nName output file: "
PULL_FAILED='\nFailure to pull file.\nAborting...'
NO_MEMORY='\nhorrible memory allocation problem\naborting....'
# "abababab" and its compressed form: the smallest file with a reference.
ABABABAB="61 62 61 62 61 62 61 62"
ABABABAB_CMP="00 01 00 01 00 00 00 00 03 61 62 ee f3 f3 f3 f3"

tests_run=0
tests_failed=0
tests_skipped=0
current=''
case_failed=0
STDIN=/dev/null
status=0

finish_test() {
    [[ -z $current ]] && return
    if ((case_failed)); then
        echo "FAIL: $current"
        tests_failed=$((tests_failed + 1))
    else
        echo "ok:   $current"
    fi
    current=''
}

begin_test() {
    finish_test
    current=$1
    case_failed=0
    tests_run=$((tests_run + 1))
    STDIN=/dev/null
    status=0
    cd "$WORK" && rm -rf case && mkdir case && cd case || exit 2
}

# Ends the current case as skipped, with the reason.
skip_test() {
    echo "skip: $current: $*"
    tests_skipped=$((tests_skipped + 1))
    tests_run=$((tests_run - 1))
    current=''
}

# For a case that needs Linux itself: on Windows it skips the current case
# with the reason and succeeds, so the case reads
#   linux_only "no /dev/full on Windows" && continue    (or: || { ...; })
linux_only() {
    ((WINDOWS)) || return 1
    skip_test "Linux only: $*"
    return 0
}

# The text of FILE with Linux line ends. On Windows each line must end in
# CR LF (a bare LF fails the case), and the CRs are taken out.
text_of() {
    if ((WINDOWS)); then
        [[ $(sed -z 's/\r\n//g' "$1" | tr -dc '\r\n' | wc -c) == 0 ]] ||
            fail "$1 has a line end other than CR LF"
        tr -d '\r' <"$1"
    else
        cat "$1"
    fi
}

# Writes printf FORMAT [ARGS...] to FILE as the programs' console text:
# on Windows every "\n" becomes CR LF.
console_text() {
    local file=$1
    shift
    # shellcheck disable=SC2059
    printf "$@" >"$file"
    ((WINDOWS)) && sed -i -z 's/\n/\r\n/g' "$file"
    return 0
}

# Prints the summary and leaves with 0, 1 (a case failed) or 77 (nothing ran).
end_suite() {
    finish_test
    echo "$tests_run cases run, $tests_failed failed, $tests_skipped skipped"
    ((tests_failed > 0)) && exit 1
    ((tests_run == 0)) && exit 77
    exit 0
}

fail() {
    echo "    $*"
    case_failed=1
}

# What the next run reads on standard input: printf FORMAT [ARGS...].
type_in() {
    # shellcheck disable=SC2059
    printf "$@" >"$WORK/stdin"
    STDIN=$WORK/stdin
}

# Runs a program with STDIN, keeping its status and both output streams.
run() {
    timeout -k 5 "$TIMEOUT" "${WRAP[@]}" "$@" <"$STDIN" >"$OUT" 2>"$ERR"
    status=$?
    if ((status == 124)); then
        fail "timed out after ${TIMEOUT}s: $*"
    fi
}
comp() { run "$KERVCOMP" "$@"; }
dec() { run "$KERVDEC" "$@"; }
kerv_run() { run "$KERV" "$@"; }

# Bytes as spaced lower-case hex, for messages and comparisons.
hex_of() { od -An -v -tx1 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# Writes the bytes given as hex ("00 01 ee") to standard output.
unhex() {
    local byte
    for byte in $*; do
        # shellcheck disable=SC2059
        printf "\\x$byte"
    done
}

show_diff() {
    local label=$1 got=$2 want=$3
    fail "$label differs:"
    echo "      got:  $(od -An -c "$got" | head -c 600 | tr -s ' \n' ' ')"
    echo "      want: $(od -An -c "$want" | head -c 600 | tr -s ' \n' ' ')"
}

assert_status() {
    if [[ $status != "$1" ]]; then
        fail "exit status $status, expected $1"
        head -c 400 "$ERR" | sed 's/^/      stderr: /'
    fi
}

# The exact bytes of standard output or standard error: printf FORMAT [ARGS...].
assert_stdout() {
    console_text "$EXPECT" "$@"
    cmp -s "$OUT" "$EXPECT" || show_diff stdout "$OUT" "$EXPECT"
}
# Standard output begins with these bytes: printf FORMAT [ARGS...].
assert_stdout_begins() {
    console_text "$EXPECT" "$@"
    cmp -s -n "$(stat -c %s "$EXPECT")" "$OUT" "$EXPECT" || show_diff "start of stdout" "$OUT" "$EXPECT"
}
assert_stderr() {
    console_text "$EXPECT" "$@"
    cmp -s "$ERR" "$EXPECT" || show_diff stderr "$ERR" "$EXPECT"
}

# A message of the programs' own on standard error: it begins with a line
# break and matches every extended regular expression given (each is a
# fixed string when it starts with "=").
assert_message() {
    local start='\n' text=$ERR
    if ((WINDOWS)); then
        # Every line ends in CR LF and no CR stands anywhere else; the
        # patterns are then matched against the text without its CRs.
        start='\r\n'
        if [[ $(sed -z 's/\r\n//g' "$ERR" | tr -dc '\r\n' | wc -c) != 0 ]]; then
            fail "stderr has a line end other than CR LF: $(head -c 200 "$ERR" | od -An -c)"
        fi
        text=$WORK/stderr.text
        tr -d '\r' <"$ERR" >"$text"
    fi
    printf "$start" >"$EXPECT"
    if ! cmp -s -n "$(stat -c %s "$EXPECT")" "$ERR" "$EXPECT"; then
        fail "stderr does not begin with a line break: $(head -c 200 "$ERR")"
    fi
    local pattern
    for pattern in "$@"; do
        if [[ $pattern == =* ]]; then
            grep -qF -- "${pattern#=}" "$text" || fail "stderr lacks '${pattern#=}': $(head -c 300 "$ERR")"
        else
            grep -qE -- "$pattern" "$text" || fail "stderr does not match /$pattern/: $(head -c 300 "$ERR")"
        fi
    done
}

# The file holds exactly these bytes, given as hex ("" for an empty file).
assert_file_hex() {
    local name=$1 want=$2
    if [[ ! -f $name ]]; then
        fail "$name is missing"
        return
    fi
    local got
    got=$(hex_of "$name")
    [[ $got == "$want" ]] || fail "$name holds [$got], expected [$want]"
}

# The file holds exactly the bytes of another file.
assert_same() {
    if [[ ! -f $1 ]]; then
        fail "$1 is missing"
    elif ! cmp -s "$1" "$2"; then
        fail "$1 differs from $2 ($(stat -c %s "$1") and $(stat -c %s "$2") bytes)"
    fi
}

assert_absent() {
    local name
    for name in "$@"; do
        [[ -e $name || -L $name ]] && fail "$name exists but should not"
    done
}

# The case directory holds exactly these names (sorted, top level only).
assert_files() {
    local got want
    got=$(ls -A | LC_ALL=C sort | tr '\n' ' ')
    want=''
    (($# > 0)) && want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [[ $got == "$want" ]] || fail "directory holds [$got], expected [$want]"
}

assert_char_device() {
    [[ -c $1 ]] || fail "$1 is no longer a character device"
}

# stdout of a complete Kervcomp run for an input of $1 bytes, after the
# prompts given as a printf format in $2.
assert_compressed_stdout() {
    assert_stdout "${2:-}${BANNER}\\n%X of %X bytes compressed${BYE}" "$1" "$1"
}

# Writes COUNT pseudo-random bytes from SEED to FILE (the same every run).
random_bytes() {
    python3 -c 'import random, sys
r = random.Random(int(sys.argv[2]))
sys.stdout.buffer.write(r.randbytes(int(sys.argv[1])))' "$2" "$3" >"$1"
}

have_python() { command -v python3 >/dev/null 2>&1; }

# The worked examples of one KIND from tests/data/examples.txt (its opening
# comment says what each kind holds), one "NAME|DATA|FILE" line each, into
# the array named by the second argument. A kind with no example is an error,
# so that a loop over them cannot pass by running no case.
EXAMPLES_FILE=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../data/examples.txt")
examples_of() {
    local kind=$1
    local -n into=$2
    mapfile -t into < <(sed -n "s/^$kind *| *//p" "$EXAMPLES_FILE" | sed 's/ *| */|/g; s/ *$//')
    if ((${#into[@]} == 0)); then
        echo "no example of kind $kind in $EXAMPLES_FILE" >&2
        exit 2
    fi
}
