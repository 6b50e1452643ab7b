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
    # compressed files (.cmp, or the suffix -S gives); compressing on
    # everything else. After --, every word is a file.
    local i word letters before value reads_cmp='' force='' options_ended='' suffix=.cmp
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $options_ended ]]; then
            continue
        fi
        case $word in
            --) options_ended=1 ;;
            --decompress | --test | --list) reads_cmp=1 ;;
            --force) force=1 ;;
            -S | --suffix) suffix=${words[i + 1]-} && ((i++)) ;;
            --suffix=*) suffix=${word#--suffix=} ;;
            -o | -T | --threads) ((i++)) ;;
            --*) ;;
            -?*)
                # A cluster such as -dcf; a -T, -o or -S in it takes the rest
                # of the word as its value, or the next word when it ends it.
                letters=${word#-}
                before=${letters%%[ToS]*}
                if [[ $before != "$letters" ]]; then
                    value=${letters:${#before}+1}
                    if [[ -z $value ]]; then
                        value=${words[i + 1]-}
                        ((i++))
                    fi
                    [[ ${letters:${#before}:1} != S ]] || suffix=$value
                fi
                letters=$before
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

    # Directories always (for -r, and to go down a path). Compressing offers
    # no compressed file but with -f, as gzip's completion does with .gz
    # files.
    _filedir
    [[ -n $suffix ]] || suffix=.cmp
    local name kept=()
    for name in "${COMPREPLY[@]}"; do
        if [[ -d $name ]]; then
            kept+=("$name")
        elif [[ $reads_cmp ]]; then
            [[ $name != *"$suffix" ]] || kept+=("$name")
        elif [[ $force || $name != *"$suffix" ]]; then
            kept+=("$name")
        fi
    done
    COMPREPLY=("${kept[@]}")
} &&
    complete -F _kerv kerv

# ex: filetype=sh
