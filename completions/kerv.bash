# bash completion for kerv                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/kerv, where bash-completion
# loads it the first time `kerv` is completed. The options are those of
# `kerv --help`; tests/completion/bash.sh holds the two lists together.

# Options that take a value (as the next word, or after = for a long one),
# and those that stand alone.
_kerv_value_options='-o -T --threads= -S --suffix='
_kerv_switches='-d --decompress -c --stdout -k --keep --rm -f --force -t --test -l --list
    -r --recursive -q --quiet -v --verbose -h --help -V --version --json --lossy-tail'

_kerv()
{
    local cur prev words cword
    _init_completion -s || return

    case $prev in
        -o | -!(-*)o)
            _filedir
            return
            ;;
        -T | -!(-*)T | --threads)
            # 0 is the default, the CPUs this process may use.
            mapfile -t COMPREPLY < <(compgen -W "0 $(seq -s ' ' 1 "$(_ncpus)")" -- "$cur")
            return
            ;;
        -h | --help | -V | --version | -S | -!(-*)S | --suffix)
            return
            ;;
    esac
    # What the earlier words ask for: restoring, testing or listing work on
    # .cmp files; compressing on everything else. After --, every word is a
    # file.
    local i word letters reads_cmp='' force='' options_ended=''
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $options_ended ]]; then
            continue
        fi
        case $word in
            --) options_ended=1 ;;
            --decompress | --test | --list) reads_cmp=1 ;;
            --force) force=1 ;;
            -o | -T | --threads | -S | --suffix) ((i++)) ;;
            --*) ;;
            -?*)
                # A cluster such as -dcf; a -T, -o or -S in it takes the rest
                # of the word as its value, or the next word when it ends it.
                letters=${word#-}
                [[ ${letters%%[ToS]*}T == "$letters" || ${letters%%[ToS]*}o == "$letters" ||
                    ${letters%%[ToS]*}S == "$letters" ]] && ((i++))
                letters=${letters%%[ToS]*}
                [[ $letters == *[dtl]* ]] && reads_cmp=1
                [[ $letters == *f* ]] && force=1
                ;;
        esac
    done

    if [[ $cur == -* && ! $options_ended ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_kerv_value_options $_kerv_switches" -- "$cur")
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi

    if [[ $reads_cmp ]]; then
        _filedir cmp
        return
    fi
    _filedir
    # Compressing offers no .cmp file but with -f, as gzip's completion does
    # with .gz files.
    if [[ ! $force ]]; then
        local name kept=()
        for name in "${COMPREPLY[@]}"; do
            [[ $name == *.cmp && ! -d $name ]] || kept+=("$name")
        done
        COMPREPLY=("${kept[@]}")
    fi
} &&
    complete -F _kerv kerv

# ex: filetype=sh
