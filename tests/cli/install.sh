#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the way an outside
# project would: through the CMake package (find_package(kerv) ->
# kerv::kerv and kerv::kerv_shared) and through kerv.pc, building
# tests/install/consumer.cpp and the C99 consumer.c against the static and the
# shared library and running them on the worked examples and the corpus;
# checks that the shared library exports the API and nothing else, and that
# the package refuses another major version; runs the installed programs,
# renders the man pages and holds them to the programs' messages; builds
# and runs the library examples of README.md, and runs README.md's commands
# for a program linked against a prefix of one's own.
#
# Usage: bash install.sh KERVCOMP KERVDEC CORPUS_DIR
# The build directory is the nearest directory above KERVCOMP that holds a
# CMakeCache.txt; set KERV_BUILD_DIR to name it explicitly. Without
# CORPUS_DIR the C consumer runs on the examples alone. Exit 77 (skipped) when
# cmake is missing, or after the CMake part when pkg-config is missing.
set -uo pipefail

comp=$1
corpus=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
consumer_src=$here/../install

fail() {
    echo "install: FAILED: $*" >&2
    exit 1
}

if ! command -v cmake >/dev/null; then
    echo "install: skipped: cmake is not installed (cmake)" >&2
    exit 77
fi

build=${KERV_BUILD_DIR:-}
if [[ -z $build ]]; then
    build=$(cd "$(dirname "$comp")" && pwd)
    while [[ $build != / && ! -f $build/CMakeCache.txt ]]; do
        build=$(dirname "$build")
    done
fi
[[ -f $build/CMakeCache.txt ]] || fail "no CMakeCache.txt above $comp; set KERV_BUILD_DIR"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# The consumers are built with the build's compiler and run here, which a
# cross build (the Windows preset) cannot do; its release is the zip.
if [[ -n $(cache CMAKE_TOOLCHAIN_FILE) ]]; then
    echo "install: skipped: a cross build ($(cache CMAKE_TOOLCHAIN_FILE))" >&2
    exit 77
fi
cxx=$(cache CMAKE_CXX_COMPILER)
version=$(cache CMAKE_PROJECT_VERSION)
sanitize=$(cache KERV_SANITIZE)
[[ -n $cxx && -n $version ]] || fail "CMAKE_CXX_COMPILER or CMAKE_PROJECT_VERSION missing from $build/CMakeCache.txt"
# The C consumer is built with the C compiler of the same family.
case $(basename "$cxx") in
    clang++*) cc=${cxx%/*}/clang${cxx##*clang++} ;;
    g++*) cc=${cxx%/*}/gcc${cxx##*g++} ;;
    *) cc=cc ;;
esac
[[ $cxx == */* ]] || cc=${cc##*/}
command -v "$cc" >/dev/null || cc=cc

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Install into one place, then move it: nothing installed may depend on the
# path it was installed to.
cmake --install "$build" --prefix "$tmp/staged" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install $build"; }
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix

for f in bin/Kervcomp bin/Kervdec bin/kerv include/kerv/kerv.h include/kerv/kerv_stream.h \
    include/kerv/kerv.hpp share/man/man1/Kervcomp.1 share/man/man1/Kervdec.1 share/man/man1/kerv.1 \
    share/bash-completion/completions/kerv; do
    [[ -f $prefix/$f ]] || fail "$f is not installed"
done
[[ -x $prefix/bin/Kervcomp && -x $prefix/bin/Kervdec && -x $prefix/bin/kerv ]] || fail "the programs are not executable"
for page in Kervcomp Kervdec kerv; do
    grep -q "^\.TH [A-Z]* 1 \"[0-9-]*\" \"kerv $version\" " "$prefix/share/man/man1/$page.1" ||
        fail "$page.1 does not name version $version: $(head -n 1 "$prefix/share/man/man1/$page.1")"
done
lib=$(find "$prefix" -name libkerv.a)
[[ -n $lib ]] || fail "libkerv.a is not installed"
libdir=$(dirname "$lib")
major=${version%%.*}
[[ -f $libdir/libkerv.so.$version && $(readlink "$libdir/libkerv.so.$major") == libkerv.so.$version &&
    $(readlink "$libdir/libkerv.so") == libkerv.so.$major ]] ||
    fail "libkerv.so.$version with its links libkerv.so.$major and libkerv.so is not installed"
[[ -f $prefix/share/doc/kerv/LICENSE ]] || fail "LICENSE is not installed"
cmp -s "$here/../../LICENSE" "$prefix/share/doc/kerv/LICENSE" || fail "the installed LICENSE differs"
pc=$(find "$prefix" -name kerv.pc)
[[ -n $pc ]] || fail "kerv.pc is not installed"
config=$(find "$prefix" -name kervConfig.cmake)
[[ -n $config && -f $(dirname "$config")/kervConfigVersion.cmake ]] ||
    fail "kervConfig.cmake or kervConfigVersion.cmake is not installed"
for header in kerv.h kerv_stream.h kerv.hpp; do
    cmp -s "$here/../../include/kerv/$header" "$prefix/include/kerv/$header" ||
        fail "the installed $header differs from include/kerv/$header"
done

# The shared library's SONAME carries the major version, and it exports what
# the headers mark KERV_API, nothing more and nothing less: the C names, and
# the C++ functions of namespace kerv (and the members of classes so marked).
if command -v nm >/dev/null && command -v readelf >/dev/null; then
    soname=$(readelf -d "$libdir/libkerv.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname == "libkerv.so.$major" ]] || fail "the SONAME is '$soname', not libkerv.so.$major"
    headers=("$prefix/include/kerv/kerv.h" "$prefix/include/kerv/kerv_stream.h"
        "$prefix/include/kerv/kerv.hpp")
    declared=$(sed -n 's/^KERV_API .*[ *&]\([a-z_][a-z_0-9]*\)(.*/\1/p' "${headers[@]}" | sort -u)
    classes=$(sed -n 's/^class KERV_API \([a-z_][a-z_0-9]*\).*/\1/p' "${headers[@]}" | sort -u)
    [[ -n $declared ]] || fail "no KERV_API declaration found in the installed headers"
    nm -D --defined-only "$libdir/libkerv.so.$version" | awk '{ print $3 }' | c++filt >"$tmp/exports"
    while read -r symbol; do
        name=${symbol%%(*}
        if [[ $name == kerv_* && $symbol != *'('* ]]; then
            grep -qx "$name" <<<"$declared" || fail "exported but not declared KERV_API: $symbol"
        elif [[ $name == kerv::* && $name != kerv::*::* ]]; then
            grep -qx "${name#kerv::}" <<<"$declared" || fail "exported but not declared KERV_API: $symbol"
        elif [[ $name == kerv::*::* ]]; then
            class=${name#kerv::}
            grep -qx "${class%%::*}" <<<"$classes" || fail "exported but not a KERV_API class: $symbol"
        else
            fail "exported, not part of the API: $symbol"
        fi
    done <"$tmp/exports"
    while read -r name; do
        grep -qE "^(kerv::)?$name(\(|$)" "$tmp/exports" || fail "declared KERV_API but not exported: $name"
    done <<<"$declared"
else
    echo "install: note: nm or readelf is missing, the shared library's exports are not checked" >&2
fi

# The man pages must render without a single warning.
if command -v groff >/dev/null; then
    for page in Kervcomp Kervdec kerv; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
        [[ -z $warnings ]] || fail "$page.1 renders with warnings: $warnings"
    done
else
    echo "install: note: groff is missing, the man pages are not rendered" >&2
fi

# The man pages quote what the installed programs really print. Each message
# is taken from a run, with its line breaks written as \n the way the pages
# show them and trailing blanks dropped, and looked up in the rendered page.
if command -v groff >/dev/null; then
    talk=$tmp/talk
    mkdir -p "$talk/dec/name" "$talk/dec/nowhere.cmp.dec" "$talk/comp/nowhere"
    (
        bin=$prefix/bin
        cd "$talk/comp" || exit 1
        head -c 1024 /dev/zero >plain
        head -c 13 /dev/zero >x
        head -c 600000 /dev/zero >name
        "$bin/Kervcomp" </dev/null >prompt.out 2>/dev/null
        "$bin/Kervcomp" plain nowhere </dev/null >output-prompt.out 2>/dev/null
        "$bin/Kervcomp" plain </dev/null >run.out 2>/dev/null
        "$bin/Kervcomp" x </dev/null >/dev/null 2>tail.err
        "$bin/Kervcomp" name </dev/null >/dev/null 2>large.err
        cd "$talk/dec" || exit 1
        cp ../comp/plain.cmp nowhere.cmp
        head -c 11 nowhere.cmp >cut.cmp
        "$bin/Kervdec" </dev/null >prompt.out 2>/dev/null
        printf 'name\n' | "$bin/Kervdec" nowhere.cmp >output-prompt.out 2>/dev/null
        "$bin/Kervdec" cut.cmp </dev/null >/dev/null 2>fail.err
        true
    ) || fail "could not run the programs for their messages"
    as_shown() { awk 'BEGIN { RS = "^$" } { gsub(/\n/, "\\n"); sub(/ +$/, ""); printf "%s", $0 }' "$1"; }
    quotes() { # PAGE TEXT...: every TEXT must appear in the rendered PAGE.
        local page=$1 text
        shift
        LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$prefix/share/man/man1/$page.1" >"$tmp/$page.txt"
        for text in "$@"; do
            if [[ -z $text ]]; then
                fail "$page: a run meant to show a message printed nothing"
            fi
            grep -qF -- "$text" "$tmp/$page.txt" || fail "$page.1 does not show the message: $text"
        done
    }
    run=$(as_shown "$talk/comp/run.out")          # \nCompressing...\n\n400 of 400 ...
    large=$(as_shown "$talk/comp/large.err")      # the name of the file is "name"
    second=$(as_shown "$talk/dec/output-prompt.out")
    quotes Kervcomp "$(as_shown "$talk/comp/prompt.out")" \
        "$(as_shown "$talk/comp/output-prompt.out")" \
        "${run%%\\n400 of 400 bytes compressed*}" \
        "$(sed 's/.*\(\\n400 of 400 bytes compressed\).*/\1/; s/400/X/g' <<<"$run")" \
        "${run##*bytes compressed}" \
        "$(as_shown "$talk/comp/tail.err")" "${large:0:60}"
    quotes Kervdec "$(as_shown "$talk/dec/prompt.out")" \
        "${second#*Name output file: }" \
        "$(as_shown "$talk/dec/fail.err")"
fi

# The installed programs round-trip a file whose size is a multiple of 8.
data=$tmp/data.bin
for i in $(seq 1 300); do printf 'line %d of the installed round trip\n' "$((i % 37))"; done |
    head -c 8000 >"$data"
"$prefix/bin/Kervcomp" "$data" </dev/null >/dev/null 2>"$tmp/comp.err" ||
    fail "installed Kervcomp exited $?: $(cat "$tmp/comp.err")"
"$prefix/bin/Kervdec" "$data.cmp" </dev/null >/dev/null 2>"$tmp/dec.err" ||
    fail "installed Kervdec exited $?: $(cat "$tmp/dec.err")"
cmp -s "$data" "$data.cmp.dec" || fail "the installed programs do not restore the file"

# The corpus files the C consumer packs and unpacks, with their expected
# files beside them in expected/.
corpus_files=()
if [[ -n $corpus && -d $corpus ]]; then
    mapfile -t corpus_files < <(find "$corpus" -maxdepth 1 -type f | sort)
else
    echo "install: note: no corpus at ${corpus:-(none given)}, the C consumer runs on the examples alone" >&2
fi
examples=$here/../data/examples.txt
run_c_consumer() { # PROGRAM LABEL
    local out
    out=$("$1" "$examples" "${corpus_files[@]}") || fail "the $2 failed: $out"
    [[ $out == "c consumer: ok (kerv $version, "*" examples, ${#corpus_files[@]} files)" ]] ||
        fail "the $2 printed: $out"
}

# Consumer 1: CMake package, the C++ and the C consumer against each library,
# which also builds the library example of README.md.
readme=$here/../../README.md
[[ $(grep -c '^```cpp$' "$readme") == 1 ]] || fail "README.md must hold exactly one \`\`\`cpp block"
awk '/^```cpp$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$readme" >"$tmp/readme.cpp"
cmake -S "$consumer_src" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
    -DKERV_README_EXAMPLE="$tmp/readme.cpp" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/consumer.log" 2>&1 &&
    cmake --build "$tmp/cmake-build" >>"$tmp/consumer.log" 2>&1 ||
    { cat "$tmp/consumer.log" >&2; fail "the CMake consumer does not build"; }
found=$(sed -n 's/^kerv_DIR:[A-Z]*=//p' "$tmp/cmake-build/CMakeCache.txt")
[[ $found == "$(dirname "$config")" ]] ||
    fail "find_package(kerv) found $found, not the package in $prefix"
for library in kerv kerv_shared; do
    out=$("$tmp/cmake-build/consumer_$library") || fail "the CMake consumer against $library failed: $out"
    [[ $out == "consumer: ok" ]] || fail "the CMake consumer against $library printed: $out"
    run_c_consumer "$tmp/cmake-build/consumer_c_$library" "CMake C consumer against $library"
done
for program in consumer_kerv consumer_c_kerv; do
    readelf -d "$tmp/cmake-build/$program" 2>/dev/null | grep -q 'NEEDED.*libkerv' &&
        fail "$program, linked with kerv::kerv, needs the shared library"
done
for program in consumer_kerv_shared consumer_c_kerv_shared; do
    if command -v readelf >/dev/null; then
        readelf -d "$tmp/cmake-build/$program" | grep -q "NEEDED.*\[libkerv.so.$major\]" ||
            fail "$program, linked with kerv::kerv_shared, does not load libkerv.so.$major"
    fi
done
"$tmp/cmake-build/readme_example" || fail "the library example in README.md exits $?"

# The version file refuses the next major version.
next_major=$((${version%%.*} + 1)).0
if cmake -S "$consumer_src" -B "$tmp/cmake-v2" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DKERV_WANT_VERSION="$next_major" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/v2.log" 2>&1; then
    fail "find_package(kerv $next_major) accepts the installed version $version"
fi
grep -q "compatible with requested version \"$next_major\"" <(tr -s " \n" "  " <"$tmp/v2.log") ||
    { cat "$tmp/v2.log" >&2; fail "find_package(kerv $next_major) failed, but not on the version"; }

# Consumer 2: pkg-config. Without it the rest has still been checked, and the
# test ends as skipped so that the gap shows.
if ! command -v pkg-config >/dev/null; then
    echo "install: skipped: pkg-config is not installed (pkg-config); the CMake package and the installed programs passed" >&2
    exit 77
fi
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
got=$(pkg-config --modversion kerv) || fail "pkg-config does not find kerv.pc"
[[ $got == "$version" ]] || fail "kerv.pc says version $got, the build is $version"
flags=$(pkg-config --cflags --libs kerv)
static_flags=$(pkg-config --static --cflags --libs kerv)
# shellcheck disable=SC2086 # the flags are meant to split
"$cxx" -std=c++20 -Wall -Wextra -Werror -o "$tmp/consumer-pc" "$consumer_src/consumer.cpp" \
    $flags 2>"$tmp/pc.log" || { cat "$tmp/pc.log" >&2; fail "the pkg-config consumer does not build with: $flags"; }
out=$(LD_LIBRARY_PATH=$libdir "$tmp/consumer-pc") || fail "the pkg-config consumer failed: $out"
[[ $out == "consumer: ok" ]] || fail "the pkg-config consumer printed: $out"
c_flags=(-std=c99 -Wall -Wextra -pedantic -Werror)
# shellcheck disable=SC2086 # the flags are meant to split
"$cc" "${c_flags[@]}" -o "$tmp/consumer-c-pc" "$consumer_src/consumer.c" $flags 2>"$tmp/pc-c.log" ||
    { cat "$tmp/pc-c.log" >&2; fail "the C consumer does not build with: $cc ${c_flags[*]} $flags"; }
LD_LIBRARY_PATH=$libdir run_c_consumer "$tmp/consumer-c-pc" "pkg-config C consumer"
# A static program cannot carry the sanitizers' runtime.
if [[ -z $sanitize ]]; then
    # shellcheck disable=SC2086 # the flags are meant to split
    "$cc" -static "${c_flags[@]}" -o "$tmp/consumer-c-static" "$consumer_src/consumer.c" \
        $static_flags 2>"$tmp/pc-static.log" ||
        { cat "$tmp/pc-static.log" >&2; fail "the static C consumer does not build with: $static_flags"; }
    run_c_consumer "$tmp/consumer-c-static" "static pkg-config C consumer"
else
    echo "install: note: a sanitizer build, the static C consumer is not built" >&2
fi
[[ $(sed -n 's/^License: *//p' "$pc") == MIT ]] || fail "kerv.pc does not name the MIT licence"

# The C example of README.md, built as C99 through kerv.pc.
[[ $(grep -c '^```c$' "$readme") == 1 ]] || fail "README.md must hold exactly one \`\`\`c block"
awk '/^```c$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$readme" >"$tmp/readme.c"
# shellcheck disable=SC2086 # the flags are meant to split
"$cc" "${c_flags[@]}" -o "$tmp/readme-c" "$tmp/readme.c" $flags 2>"$tmp/readme-c.log" ||
    { cat "$tmp/readme-c.log" >&2; fail "the C example in README.md does not build"; }
LD_LIBRARY_PATH=$libdir "$tmp/readme-c" || fail "the C example in README.md exits $?"

# README.md's commands for a program built against a prefix of one's own,
# run as they stand: with the prefix as $HOME/.local, the C example as app.c,
# no LD_LIBRARY_PATH or PKG_CONFIG_PATH, and `cc` the build's C compiler.
awk '/^```sh$/ { inside = 1; block = ""; next }
    inside && /^```$/ { inside = 0; if (block ~ /--variable=libdir kerv/) { printf "%s", block; found++ } next }
    inside { block = block $0 "\n" }
    END { exit found == 1 ? 0 : 1 }' "$readme" >"$tmp/readme-prefix.sh" ||
    fail "README.md must hold exactly one \`\`\`sh block that links with pkg-config --variable=libdir kerv"
mkdir -p "$tmp/home" "$tmp/readme-run" "$tmp/bin"
ln -s "$prefix" "$tmp/home/.local"
ln -s "$(command -v "$cc")" "$tmp/bin/cc"
cp "$tmp/readme.c" "$tmp/readme-run/app.c"
out=$(cd "$tmp/readme-run" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH HOME="$tmp/home" \
    PATH="$tmp/bin:$PATH" bash -euo pipefail "$tmp/readme-prefix.sh" 2>&1) ||
    fail "README.md's commands for a prefix fail: $out"
[[ $out == "app runs" ]] || fail "README.md's commands for a prefix print: $out"
readelf -d "$tmp/readme-run/app" | grep -qE '\((RPATH|RUNPATH)\).*'"$tmp/home/.local" ||
    fail "the program of README.md's commands holds no rpath to the prefix"

echo "install: ok (prefix layout, exports, man pages, installed programs, CMake consumers and README examples, pkg-config consumers)"
