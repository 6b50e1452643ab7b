#!/usr/bin/env bash
# Runs a Windows program under Wine: scripts/wine.sh PROGRAM.exe [ARGS...]
# Debian's wine64 package puts its loader in /usr/lib/wine without a `wine`
# on PATH, so the usual places are tried in turn. Wine's own chatter
# (fixme:, err:) is turned off unless WINEDEBUG says otherwise, so that
# the program's standard error is its own.
set -euo pipefail
wine=''
for candidate in "${KERV_WINE:-}" wine wine64 /usr/lib/wine/wine64 /usr/lib/wine/wine \
    /usr/lib/x86_64-linux-gnu/wine/wine64 /opt/wine-stable/bin/wine64; do
    [[ -n $candidate ]] || continue
    if command -v "$candidate" >/dev/null 2>&1; then
        wine=$(command -v "$candidate")
        break
    fi
done
if [[ -z $wine ]]; then
    echo "wine.sh: no Wine loader found (install wine64, or set KERV_WINE)" >&2
    exit 127
fi
export WINEDEBUG=${WINEDEBUG:--all}
# Wine takes arguments and file names in the locale's character set; names
# here are UTF-8 (données.txt, 文件.txt), whatever locale CI starts with.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8
exec "$wine" "$@"
