#!/usr/bin/env bash
# The shipped .exe files run on a bare Windows: each may import only DLLs
# that every Windows has. A MinGW runtime DLL (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) among them means the static link
# was lost, and the program would not start outside this build tree.
#
#   bash system_imports.sh OBJDUMP PROGRAM.exe...
set -u
if [[ $# -lt 2 ]]; then
    echo "usage: bash $0 OBJDUMP PROGRAM.exe..." >&2
    exit 2
fi
objdump=$1
shift
# Windows' own DLLs, as the import tables spell them (compared without case).
system_dlls=' kernel32.dll msvcrt.dll ucrtbase.dll advapi32.dll user32.dll shell32.dll ntdll.dll ws2_32.dll bcrypt.dll '
failed=0
for program in "$@"; do
    if ! dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); then
        echo "FAIL: $program: $objdump could not read it"
        failed=1
        continue
    fi
    if [[ -z $dlls ]]; then
        echo "FAIL: $program: no imports found; not a Windows program?"
        failed=1
        continue
    fi
    bad=''
    while read -r dll; do
        lower=${dll,,}
        [[ $system_dlls == *" $lower "* || $lower == api-ms-win-* ]] || bad+=" $dll"
    done <<<"$dlls"
    if [[ -n $bad ]]; then
        echo "FAIL: $program imports DLLs that are not Windows' own:$bad"
        failed=1
    else
        echo "ok:   $(basename "$program") imports only$(printf ' %s' $dlls)"
    fi
done
exit $failed
