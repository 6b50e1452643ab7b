// Names as kerv's messages and listings show them, held to what GNU ls
// shows with --quoting-style=shell-escape (each `shown` below is ls's own
// output for the name, in a UTF-8 locale).
#include <gtest/gtest.h>

#include <string>

#include "cli/quote.h"

namespace kerv::cli {
namespace {

TEST(ShellQuoted, AsGnuLsShowsNames) {
    struct row {
        std::string name;
        std::string shown;
    };
    const row rows[] = {
        {"plain", "plain"},
        {"a b", "'a b'"},
        {"a'b", "\"a'b\""},
        {"'", "\"'\""},
        {"it's $x", "'it'\\''s $x'"},
        {"x\x1b[31m", "'x'$'\\033''[31m'"},
        {"nl\nx", "'nl'$'\\n''x'"},
        {"x\n", "'x'$'\\n'"},
        {"a\n\tb", "'a'$'\\n\\t''b'"},
        {"\x1b", "''$'\\033'"},
        {"\a\b\f\r\v", "''$'\\a\\b\\f\\r\\v'"},
        {"\x7f", "''$'\\177'"},
        {"\x80"
         "bad",
         "''$'\\200''bad'"},
        {"\xc2\x9bx", "''$'\\302\\233''x'"},  // C1 CSI, which terminals obey.
        {"\xe2\x80\xa8", "''$'\\342\\200\\250'"},
        {"\xc3\xa9", "\xc3\xa9"},  // é
        {"-dash", "-dash"},
        {"#a", "'#a'"},
        {"a#b", "a#b"},
        {"~t", "'~t'"},
        {"t~", "t~"},
        {"{", "'{'"},
        {"a{", "a{"},
        {"a=b", "'a=b'"},
        {"a[b", "'a[b'"},
        {"a]b", "a]b"},
        {"a^b", "'a^b'"},
        {"a\\b", "'a\\b'"},
        {"a`b", "'a`b'"},
        {"a\"b", "'a\"b'"},
        {"a%b+c,d:e@f", "a%b+c,d:e@f"},
        {"a!b", "'a!b'"},
        {"a*", "'a*'"},
        {"", "''"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(shell_quoted(r.name), r.shown) << r.shown;
    }
}

}  // namespace
}  // namespace kerv::cli
