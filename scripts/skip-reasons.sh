#!/usr/bin/env bash
# Prints one line for each test that ctest skipped: its name and the reason
# the test gave (a line "...skipped: REASON", GoogleTest's message under
# "Skipped", or else the first line that says "skipped"), which names the Debian package that would let it run where a
# package would. scripts/test.sh runs it after ctest.
#   bash scripts/skip-reasons.sh CTEST_OUTPUT LAST_TEST_LOG
# CTEST_OUTPUT is what ctest printed; LAST_TEST_LOG is its
# Testing/Temporary/LastTest.log, which holds each test's output.
set -euo pipefail
ctest_output=$1 log=$2
# ctest lists them at the end as "	 85 - cli_format_doc (Skipped)".
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$ctest_output")
((${#skipped[@]})) || exit 0
echo
echo "Skipped tests (${#skipped[@]}), and why:"
for name in "${skipped[@]}"; do
    reason=$(awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Testing: / { inside = (substr($0, index($0, ": ") + 2) == name); output = 0; next }
        !inside { next }
        /^Output:$/ { output = 1; next }
        !output { next }
        /^<end of output>$/ { inside = 0; next }
        after_gtest { print; exit }
        /: Skipped$/ { after_gtest = 1; next }
        /(^|: )skipped: / { sub(/^.*skipped: /, ""); print; found = 1; exit }
        !other && /skipped/ && !/SKIPPED|[0-9] skipped/ { other = $0 }
        END { if (!found && other != "") print other }
    ' "$log")
    echo "  $name: ${reason:-no reason printed (see $log)}"
done
