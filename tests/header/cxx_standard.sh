#!/usr/bin/env bash
# kerv.hpp in a translation unit that is not C++20 stops with one error that
# says what is needed, rather than a page about std::span; the same file
# compiles cleanly as C++20. A C file that includes it is told to use kerv.h.
#   bash cxx_standard.sh CXX INCLUDE_DIR
set -u
cxx=$1 include=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
printf '#include <kerv/kerv.hpp>\nint main() { return 0; }\n' >"$tmp/uses_hpp.cpp"

# LANGUAGE_FLAGS | the one error expected ("" when the file must compile)
cases=(
    "-std=c++20|"
    "-std=c++17|kerv.hpp needs C++20"
    "-std=c++14|kerv.hpp needs C++20"
    "-x c -std=c99|kerv.hpp is C++ (C++20); a C program includes kerv/kerv.h"
)
for entry in "${cases[@]}"; do
    flags=${entry%%|*} want=${entry#*|}
    # shellcheck disable=SC2086 # the flags are meant to split
    "$cxx" $flags -fsyntax-only -I"$include" "$tmp/uses_hpp.cpp" >"$tmp/out" 2>&1
    status=$?
    errors=$(grep -c 'error:' "$tmp/out")
    if [[ -z $want ]]; then
        if ((status != 0)) || [[ -s $tmp/out ]]; then
            fail "$flags: exit $status: $(cat "$tmp/out")"
        fi
    elif ((status == 0)); then
        fail "$flags: compiles, expected the error \"$want\""
    elif ! grep -qF -- "$want" "$tmp/out"; then
        fail "$flags: no \"$want\" among: $(cat "$tmp/out")"
    elif ((errors != 1)); then
        fail "$flags: $errors errors, not the one: $(cat "$tmp/out")"
    fi
done
((failed)) || echo "ok: kerv.hpp refuses C++17, C++14 and C with one clear error, and compiles as C++20"
exit $failed
