#!/usr/bin/env bash
# Cross-builds the Windows preset, writes the zip, and runs every test under
# Wine: the unit tests, the CLI suites against the .exe files and the
# Windows cases (tests/windows/). Needs g++-mingw-w64-x86-64-posix, wine64
# (scripts/wine.sh finds its loader on PATH or in Debian's /usr/lib/wine)
# and googletest (Debian's GoogleTest sources, built here for MinGW).
set -euo pipefail
cd "$(dirname "$0")/.."
# A first run makes Wine's prefix (build-windows/wine-prefix unless
# WINEPREFIX is set: scripts/wine.sh); done once here, before the build runs
# test programs to list their cases, so that they do not all race to make it.
SECONDS=0
bash scripts/wine.sh cmd /c ver >/dev/null
echo "Wine ready after ${SECONDS} s"
cmake --preset windows >/dev/null
cmake --build --preset windows
cmake --build --preset windows --target windows_zip
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build-windows/CMakeCache.txt)
bash tests/windows/zip_contents.sh cmake "build-windows/kerv-$version-win64.zip" .
# With four suites at once, Wine now and then ends a process with status 1
# and nothing printed, where the same run passes thousands of times alone
# (seen in the suites that start hundreds of processes: in two of three CI
# runs on one day, one or three suites failed once so). A test that fails
# is run up to twice more, so that such a run fails only when the same
# suite meets it three times; its failures stay in the log above the next
# run. The skipped tests are listed at the end with their reasons, as
# scripts/test.sh lists them.
status=0
ctest --preset windows --repeat until-pass:3 2>&1 | tee build-windows/ctest-output.log || status=$?
bash scripts/skip-reasons.sh build-windows/ctest-output.log build-windows/Testing/Temporary/LastTest.log
exit $status
