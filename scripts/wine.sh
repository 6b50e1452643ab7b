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
# The prefix (Wine's C: drive and registry) is build-windows/wine-prefix, the
# Windows preset's build tree, so that building and testing leave ~/.wine
# alone and removing the build tree takes it away; a WINEPREFIX already set
# is used as it is.
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-windows/wine-prefix}
# A fresh prefix is made on the first run (about 15 s). It is then told to
# start no debugger for a program that crashes: winedbg would wait for a
# console that a test run does not have, and the test would hang until its
# timeout instead of failing at once. One run does this; others wait.
prefix=$WINEPREFIX
if [[ ! -e $prefix/.kerv-ready ]]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [[ ! -e $prefix/.kerv-ready ]]; then
            "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
                /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1 &&
                touch "$prefix/.kerv-ready"
        fi
    ) 9>"$prefix.kerv-lock"
fi
exec "$wine" "$@"
