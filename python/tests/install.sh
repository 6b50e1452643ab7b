#!/usr/bin/env bash
# Installs the module both ways the README gives and imports it from outside
# the tree each time:
#   1. cmake --install BUILD --component python into a temporary prefix;
#   2. pip install --no-index --no-build-isolation into a venv made with
#      --system-site-packages, from a copy of the source tree (its tracked and
#      untracked files, as a fresh clone with local changes would have them);
#   3. pip wheel from the same copy, and that wheel installed into a fresh
#      venv that sees nothing of the system's packages.
# Then runs the README's Python example and `python -m kerv -l` with each,
# and checks that neither pip route left anything in the copied tree.
#
# Usage: bash install.sh BUILD_DIR PYTHON SOURCE_DIR
# Exit 77 (skipped) before the pip route when PYTHON cannot make a venv.
set -uo pipefail

build=$1
python=$2
source=$3

fail() {
    echo "python install: FAILED: $*" >&2
    exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Imports kerv with INTERPRETER (PYTHONPATH as given in the environment) from
# an empty directory, checks it was loaded from under WHERE, and runs the
# README example and a listing with it.
check_import() {
    local interpreter=$1 where=$2 route=$3
    mkdir -p "$tmp/cwd" && cd "$tmp/cwd" || fail "cd $tmp/cwd"
    local file
    file=$("$interpreter" -c 'import kerv; print(kerv.__file__)') || fail "$route: import kerv"
    [[ $file == "$where"/* ]] || fail "$route: kerv came from $file, not from under $where"
    "$interpreter" - "$source/README.md" <<'EOF' || fail "$route: the README example"
import re, sys
block = re.findall(r"```python\n(.*?)```", open(sys.argv[1], encoding="utf-8").read(), re.S)[0]
exec(block, {})
EOF
    printf 'kerv kerv kerv k' >sample
    "$interpreter" -m kerv sample || fail "$route: python -m kerv sample"
    "$interpreter" -m kerv -l sample.cmp >listing || fail "$route: python -m kerv -l"
    grep -q ' yes  sample.cmp$' listing || fail "$route: the listing: $(cat listing)"
    rm -f sample sample.cmp
}

# 1. The CMake route.
cmake --install "$build" --component python --prefix "$tmp/prefix" >"$tmp/cmake.log" 2>&1 ||
    { cat "$tmp/cmake.log" >&2; fail "cmake --install $build --component python"; }
site=$(dirname "$(find "$tmp/prefix" -name __init__.py -path '*/kerv/*')")
[[ -f $site/py.typed && -f $site/_kerv.pyi ]] || fail "py.typed or _kerv.pyi not installed in $site"
(export PYTHONPATH=$(dirname "$site") && check_import "$python" "$tmp/prefix" cmake) || exit 1
echo "python install: the CMake route imports from $(dirname "$site")"

# 2. The pip route.
if ! "$python" -m venv --system-site-packages "$tmp/venv" >"$tmp/venv.log" 2>&1; then
    cat "$tmp/venv.log"
    echo "python install: skipped the pip route: $python cannot make a venv (python3-venv)"
    exit 77
fi
mkdir "$tmp/clone"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$source" && tar --null -T - -cf -) | tar -C "$tmp/clone" -xf - ||
        fail "copying the tree"
else
    (cd "$source" && tar --exclude='./build*' --exclude='./python/build' -cf - .) |
        tar -C "$tmp/clone" -xf - || fail "copying the tree"
fi
# Every file of the tree with its size and time, to see what a build leaves.
tree_state() {
    (cd "$tmp/clone" && find . -printf '%p %s %T@\n' | LC_ALL=C sort)
}
tree_state >"$tmp/tree.before"
"$tmp/venv/bin/pip" install --no-index --no-build-isolation "$tmp/clone/python" \
    >"$tmp/pip.log" 2>&1 || { cat "$tmp/pip.log" >&2; fail "pip install"; }
tree_state | diff "$tmp/tree.before" - >&2 || fail "pip install changed the source tree"
(unset PYTHONPATH && check_import "$tmp/venv/bin/python" "$tmp/venv" pip) || exit 1
echo "python install: the pip route imports from $tmp/venv"

# 3. A wheel, into a venv of its own.
"$tmp/venv/bin/pip" wheel --no-deps --no-index --no-build-isolation -w "$tmp/wheels" \
    "$tmp/clone/python" >"$tmp/wheel.log" 2>&1 || { cat "$tmp/wheel.log" >&2; fail "pip wheel"; }
tree_state | diff "$tmp/tree.before" - >&2 || fail "pip wheel changed the source tree"
wheel=$(find "$tmp/wheels" -name 'kerv-*.whl')
[[ -n $wheel ]] || fail "pip wheel made no kerv-*.whl"
"$python" -m venv "$tmp/fresh" >"$tmp/fresh.log" 2>&1 || { cat "$tmp/fresh.log" >&2; fail "venv"; }
"$tmp/fresh/bin/pip" install --no-index "$wheel" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "pip install $(basename "$wheel")"; }
(unset PYTHONPATH && check_import "$tmp/fresh/bin/python" "$tmp/fresh" wheel) || exit 1
echo "python install: $(basename "$wheel") installs and imports in a fresh venv"
