#!/usr/bin/env bash
# The bash completion of kerv, loaded the way bash-completion loads it and
# asked for completions as a shell would ask (COMP_WORDS, COMP_CWORD): the
# options are exactly those `kerv --help` lists, -T offers thread counts,
# -d, -t and -l (alone, in a cluster or long) offer .cmp files, or those
# with the suffix -S names, and directories; compressing offers every file
# but those (all with -f), and -o and the words after -- take any file.
#   bash bash.sh KERV COMPLETION_FILE
# Exit 77 (skipped) without bash-completion, whose helpers it runs on.
set -u
kerv=$1 completion=$(realpath "$2")
loader=/usr/share/bash-completion/bash_completion
if [[ ! -f $loader ]]; then
    echo "completion: skipped: no $loader (bash-completion)"
    exit 77
fi
# bash_completion reads unset variables and returns non-zero on its way.
# shellcheck disable=SC1090
source "$loader" || true
# shellcheck disable=SC1090
source "$completion" || {
    echo "FAIL: $completion does not load"
    exit 1
}

# compopt works only inside a completion that readline runs; here it notes
# a request to add no blank (after --threads=). -o filenames, which
# _filedir asks for, shows as the slash added below.
# shellcheck disable=SC2317 # called by the completion
compopt() { [[ $* != *nospace* ]] || no_blank=' (no blank after it)'; }

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The completions for a command line that ends where the cursor is (a blank
# at the end: a new word), as readline would show them, sorted.
complete_line() {
    local line=$1
    local -a words
    read -ra words <<<"$line"
    [[ $line == *' ' ]] && words+=('')
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    no_blank=''
    _kerv kerv "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    # readline shows a name once, and a directory with its slash.
    local reply shown
    shown=$(for reply in "${COMPREPLY[@]}"; do
        [[ -d $reply ]] && reply+=/
        printf '%s\n' "$reply"
    done | LC_ALL=C sort -u | tr '\n' ' ')
    printf '%s%s\n' "${shown% }" "$no_blank"
}

# Every option of the help, the long ones with their = where they take a
# value, against what the completion offers for "-".
help_options=$("$kerv" --help | grep -E '^ +-' | grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*=?' |
    tr -d ' ,' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[[ -n $help_options ]] || fail "no option found in kerv --help"
offered=$(complete_line 'kerv -')
[[ $offered == "$help_options" ]] ||
    fail "the completion offers [$offered] for -, kerv --help lists [$help_options]"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
cd "$fixture" || exit 1
mkdir dir dir2.cmp
touch notes.txt notes.txt.cmp data.bin data.cmp notes.kv

ncpus=$(_ncpus)
threads="0 $(seq 1 "$ncpus" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
# LINE | COMPLETIONS
cases=(
    "kerv --dec|--decompress"
    "kerv --thr|--threads= (no blank after it)"
    "kerv -T |$threads"
    "kerv -dT |$threads"
    "kerv --threads=|$threads"
    "kerv --threads |$threads"
    "kerv |data.bin dir/ dir2.cmp/ notes.kv notes.txt"
    "kerv -c |data.bin dir/ dir2.cmp/ notes.kv notes.txt"
    "kerv -f |data.bin data.cmp dir/ dir2.cmp/ notes.kv notes.txt notes.txt.cmp"
    "kerv -d |data.cmp dir/ dir2.cmp/ notes.txt.cmp"
    "kerv -t |data.cmp dir/ dir2.cmp/ notes.txt.cmp"
    "kerv -l |data.cmp dir/ dir2.cmp/ notes.txt.cmp"
    "kerv -cdk |data.cmp dir/ dir2.cmp/ notes.txt.cmp"
    "kerv --test |data.cmp dir/ dir2.cmp/ notes.txt.cmp"
    "kerv -l notes.txt.cmp n|notes.txt.cmp"
    "kerv --decompress -- d|data.cmp dir/ dir2.cmp/"
    "kerv -o |data.bin data.cmp dir/ dir2.cmp/ notes.kv notes.txt notes.txt.cmp"
    "kerv -co |data.bin data.cmp dir/ dir2.cmp/ notes.kv notes.txt notes.txt.cmp"
    "kerv -odone |data.bin dir/ dir2.cmp/ notes.kv notes.txt"
    "kerv -o d |data.bin dir/ dir2.cmp/ notes.kv notes.txt"
    "kerv -T 4 |data.bin dir/ dir2.cmp/ notes.kv notes.txt"
    "kerv -- -|"
    "kerv -d notes.txt.cmp --v|--verbose --version"
    "kerv -V |"
    "kerv -S .kv -d |dir/ dir2.cmp/ notes.kv"
    "kerv --suffix=.kv -t |dir/ dir2.cmp/ notes.kv"
    "kerv -dS.kv |dir/ dir2.cmp/ notes.kv"
    "kerv -dS .kv |dir/ dir2.cmp/ notes.kv"
    "kerv -S .kv |data.bin data.cmp dir/ dir2.cmp/ notes.txt notes.txt.cmp"
    "kerv -S |"
)
for entry in "${cases[@]}"; do
    line=${entry%%|*} want=${entry#*|}
    got=$(complete_line "$line")
    [[ $got == "$want" ]] || fail "'$line': got [$got], expected [$want]"
done
((failed)) || echo "ok: the bash completion of kerv: its options are kerv --help's, and ${#cases[@]} command lines"
exit $failed
