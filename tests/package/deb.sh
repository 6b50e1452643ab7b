#!/usr/bin/env bash
# The Debian packages, used as a user would: builds them (the package
# target of BUILD_DIR), holds them to lintian, installs them with dpkg -i,
# runs kerv, finds the man pages with man -w, loads the bash completion as
# bash-completion does, builds consumers with pkg-config and with the CMake
# package and runs them with no LD_LIBRARY_PATH (and checks that libkerv2's
# shlibs give such a consumer its dependency), then removes and purges the
# packages and checks that nothing of theirs is left under /usr, /etc and
# dpkg's records, nor in the loader's cache.
#
#   bash tests/package/deb.sh [BUILD_DIR]     (default: build)
#
# It installs into the running system, so it is meant for CI (.ci/run) and
# other throwaway machines. Skipped, with a message, when not root, without
# dpkg, or when a kerv package is installed already (it is not this
# script's to replace).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
packages=(kerv libkerv2 libkerv-dev)

skip() {
    echo "deb: skipped: $*"
    exit 0
}
fail() {
    echo "deb: FAILED: $*" >&2
    exit 1
}
[[ $(id -u) == 0 ]] || skip "installing packages needs root"
command -v dpkg >/dev/null || skip "dpkg is missing (not a Debian system)"
for p in "${packages[@]}"; do
    if dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$'; then
        skip "the package $p is installed already; remove it (dpkg -P $p) to run this test"
    fi
done

cmake --build "$build" --target package >"$build/package.log" 2>&1 ||
    { cat "$build/package.log" >&2; fail "cmake --build $build --target package"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
    deb=$build/${p}_${version}_$arch.deb
    [[ -f $deb ]] || fail "$deb was not written"
    debs+=("$deb")
done
# The fields a user and apt read.
[[ $(dpkg-deb -f "${debs[0]}" Section) == utils ]] || fail "kerv is not in section utils"
for deb in "${debs[@]}"; do
    for field in Maintainer Description Version Architecture; do
        [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "$(basename "$deb") has no $field"
    done
done
[[ $(dpkg-deb -f "${debs[1]}" Depends) == *libstdc++6* ]] ||
    fail "libkerv2 does not depend on the C++ runtime: $(dpkg-deb -f "${debs[1]}" Depends)"
[[ $(dpkg-deb -f "${debs[2]}" Depends) == *"libkerv2 (= $version)"* ]] ||
    fail "libkerv-dev does not depend on libkerv2 (= $version)"

# lintian: every error and warning counts; what the packages do on purpose
# is overridden, with the reason, in cmake/debian/*.lintian-overrides.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "${debs[@]}" ||
        fail "lintian flags the packages (above)"
    echo "deb: lintian: no error or warning"
else
    echo "deb: note: lintian is missing, the packages are not checked with it"
fi

tmp=$(mktemp -d)
# What /usr and /etc hold before, to compare with what is left after purging.
snapshot() { find /usr /etc -xdev | LC_ALL=C sort; }
snapshot >"$tmp/before"
installed=''
cleanup() {
    [[ -z $installed ]] || dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT

installed=1
dpkg -i "${debs[@]}" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "dpkg -i"; }

# The programs on PATH, and a round trip through kerv.
[[ $(command -v kerv) == /usr/bin/kerv ]] || fail "kerv is not /usr/bin/kerv: $(command -v kerv)"
kerv --version | grep -qF "$version" || fail "kerv --version does not name $version"
printf 'packaged kerv round trip %.0s' {1..40} | head -c 800 >"$tmp/data"
(cd "$tmp" && kerv data && kerv -t data.cmp && kerv -dc data.cmp >back) || fail "kerv on a file"
cmp -s "$tmp/data" "$tmp/back" || fail "kerv -d does not restore the file"
for program in Kervcomp Kervdec; do
    [[ -x /usr/bin/$program ]] || fail "/usr/bin/$program is not installed"
done

# man finds each page.
if command -v man >/dev/null; then
    for page in kerv Kervcomp Kervdec; do
        where=$(man -w "$page") || fail "man -w $page finds nothing"
        [[ $where == /usr/share/man/man1/$page.1.gz ]] || fail "man -w $page gives $where"
    done
else
    echo "deb: note: man is missing (man-db), the man pages are not looked up"
fi

# bash-completion loads the completion on first use, and it completes.
completion=/usr/share/bash-completion/completions/kerv
[[ -f $completion ]] || fail "$completion is not installed"
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    # shellcheck disable=SC2016 # expanded by the inner bash
    loaded=$(bash -c 'source /usr/share/bash-completion/bash_completion >/dev/null 2>&1
        __load_completion kerv && complete -p kerv') || fail "bash-completion does not load $completion"
    [[ $loaded == *'-F _kerv kerv'* ]] || fail "bash-completion loads: $loaded"
    bash "$source_dir/tests/completion/bash.sh" /usr/bin/kerv "$completion" || fail "the installed completion"
else
    echo "deb: note: bash-completion is missing, the completion is not loaded"
fi

# Consumers found through the system's pkg-config and CMake paths alone,
# run with no LD_LIBRARY_PATH: the loader finds libkerv.so.2 in /usr/lib.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
consumer=$source_dir/tests/install
examples=$source_dir/tests/data/examples.txt
[[ $(pkg-config --modversion kerv) == "$version" ]] || fail "pkg-config does not find kerv $version"
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Werror -o "$tmp/consumer-c" "$consumer/consumer.c" $(pkg-config --cflags --libs kerv) ||
    fail "the C consumer does not build with pkg-config"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Werror -o "$tmp/consumer-cpp" "$consumer/consumer.cpp" $(pkg-config --cflags --libs kerv) ||
    fail "the C++ consumer does not build with pkg-config"
# shellcheck disable=SC2046
cc -static -std=c99 -o "$tmp/consumer-static" "$consumer/consumer.c" $(pkg-config --static --cflags --libs kerv) ||
    fail "the static C consumer does not build with pkg-config --static"
readelf -d "$tmp/consumer-c" | grep -q 'NEEDED.*\[libkerv.so.2\]' || fail "the C consumer does not load libkerv.so.2"
# libkerv2's shlibs file gives a program built against it its dependency.
if command -v dpkg-shlibdeps >/dev/null; then
    mkdir -p "$tmp/shlibs/debian"
    printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$tmp/shlibs/debian/control"
    depends=$(cd "$tmp/shlibs" && dpkg-shlibdeps -O "$tmp/consumer-c" 2>&1) || fail "dpkg-shlibdeps: $depends"
    [[ $depends == *"libkerv2 (>= $version)"* ]] ||
        fail "dpkg-shlibdeps gives a consumer of libkerv.so.2 no libkerv2 (>= $version): $depends"
fi
for program in consumer-c consumer-static; do
    out=$("$tmp/$program" "$examples") || fail "$program: $out"
    [[ $out == "c consumer: ok (kerv $version, "* ]] || fail "$program printed: $out"
done
out=$("$tmp/consumer-cpp") || fail "consumer-cpp: $out"
[[ $out == "consumer: ok" ]] || fail "consumer-cpp printed: $out"
if ! cmake -S "$consumer" -B "$tmp/cmake-build" -DCMAKE_BUILD_TYPE=Release >"$tmp/cmake.log" 2>&1 ||
    ! cmake --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1; then
    cat "$tmp/cmake.log" >&2
    fail "the CMake consumer does not build"
fi
[[ $(sed -n 's/^kerv_DIR:[A-Z]*=//p' "$tmp/cmake-build/CMakeCache.txt") == /usr/lib/cmake/kerv ]] ||
    fail "find_package(kerv) did not find /usr/lib/cmake/kerv"
for library in kerv kerv_shared; do
    out=$("$tmp/cmake-build/consumer_$library") || fail "the CMake consumer against kerv::$library: $out"
    [[ $out == "consumer: ok" ]] || fail "the CMake consumer against kerv::$library printed: $out"
done
echo "deb: installed: kerv, man pages, completion, and consumers built with pkg-config and CMake run"

# Removing keeps nothing but configuration files (the packages have none);
# purging leaves the system as it was.
dpkg -r "${packages[@]}" >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "dpkg -r"; }
[[ ! -e /usr/bin/kerv && ! -e /usr/lib/libkerv.so.2 ]] || fail "dpkg -r leaves the files"
dpkg -P "${packages[@]}" >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "dpkg -P"; }
installed=''
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null || echo not-installed)
    [[ $status == not-installed ]] || fail "$p is still known to dpkg as $status"
    ! ls /var/lib/dpkg/info/"$p".* >/dev/null 2>&1 || fail "dpkg's records of $p are left"
done
snapshot >"$tmp/after"
diff "$tmp/before" "$tmp/after" >"$tmp/left" || { cat "$tmp/left" >&2; fail "purging leaves /usr or /etc changed"; }
! ldconfig -p | grep -q libkerv || fail "the loader's cache still names libkerv"
echo "deb: ok (${packages[*]} $version: built, lintian, installed, used, removed and purged without a trace)"
