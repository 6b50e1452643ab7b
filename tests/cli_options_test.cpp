// The command line of `kerv`: each spelling of each option reaches the same
// setting, bundles and values split the way gzip and zstd users type them,
// and what is wrong is refused before any file is touched.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace kerv::cli {
namespace {

// Takes the list by value so that a test can write the command line in braces at the call, as in
// parse({"-h", "-V"}). The elements are views, so whatever they point at has to outlive the call;
// the literals used here live as long as the program.
parsed_command parse(std::vector<std::string_view> args) {
    return parse_command(args);
}

// The settings a run gets, in one line, so that a table row states them all.
std::string summary(const options& o) {
    // Indexed by the numeric value of the mode, so the words must stand in the order of its
    // enumerators. A mode added without a word here would read past the end of the array.
    const char* modes[] = {"compress", "decompress", "test", "list"};
    // The same holds for the three levels of talk: the order here is the order of their values.
    const char* talk[] = {"quiet", "normal", "verbose"};
    // The words come in the order of these lines, not in the order typed: "--lossy-tail --rm"
    // still gives "compress rm lossy T=0 normal". A flag that is off adds nothing, so a row names
    // just what differs from a plain run, plus the mode, the threads and the talk level.
    std::string text = modes[static_cast<int>(o.what)];
    text += o.to_stdout ? " stdout" : "";
    // Tests whether a name was given, not what it is, so "-o -" shows as "o=-". The name is read
    // only when there is one.
    text += o.output_name ? " o=" + *o.output_name : "";
    text += o.force ? " force" : "";
    text += o.remove_inputs ? " rm" : "";
    text += o.recursive ? " recursive" : "";
    text += o.lossy_tail ? " lossy" : "";
    text += o.json ? " json" : "";
    // A suffix equal to the default is left out, so giving the default with -S would look the same
    // as giving no -S.
    text += o.suffix != DEFAULT_SUFFIX ? " S=" + o.suffix : "";
    // Shown even when it is 0, which is both the setting without -T and the one that -T0 asks for.
    text += " T=" + std::to_string(o.threads);
    // The std::string is needed because a literal and a const char* cannot be added.
    text += std::string(" ") + talk[static_cast<int>(o.talk)];
    // The brackets keep operands apart from settings and from each other: after "--", "-v" shows
    // as "[-v]" and not as "verbose".
    for (const std::string& file : o.files) {
        text += " [" + file + "]";
    }
    return text;
}

// Compares the whole summary for each row, so an option that also disturbs another setting fails
// too. The rows fix two different rules for conflicts: between --rm and -k, or -q and -v, the last
// one given wins, while -d, -t and -l are ranked whatever their order.
TEST(Options, EverySpellingReachesItsSetting) {
    struct row {
        // An empty list is a run without arguments.
        std::vector<std::string_view> args;
        std::string want;
    };
    // In a bundle, a letter that takes a value ends it: "-dcT3" is -d, -c and then -T with the
    // rest, "3". When nothing is left, as in "-do out", the next argument is the value, even one
    // that looks like an option: "-o -d in" names the output "-d" and leaves the mode at compress.
    const row rows[] = {
        {{}, "compress T=0 normal"},
        {{"a", "b"}, "compress T=0 normal [a] [b]"},
        {{"-d", "x.cmp"}, "decompress T=0 normal [x.cmp]"},
        {{"--decompress"}, "decompress T=0 normal"},
        {{"-c", "--stdout"}, "compress stdout T=0 normal"},
        {{"-o", "out", "in"}, "compress o=out T=0 normal [in]"},
        {{"-oout", "in"}, "compress o=out T=0 normal [in]"},
        {{"-do", "out", "in"}, "decompress o=out T=0 normal [in]"},
        {{"--rm"}, "compress rm T=0 normal"},
        {{"--rm", "-k"}, "compress T=0 normal"},
        {{"-k", "--rm"}, "compress rm T=0 normal"},
        {{"--keep"}, "compress T=0 normal"},
        {{"-f", "--force"}, "compress force T=0 normal"},
        {{"-t"}, "test T=0 normal"},
        {{"--test"}, "test T=0 normal"},
        {{"-l"}, "list T=0 normal"},
        {{"--list"}, "list T=0 normal"},
        {{"-r", "--recursive"}, "compress recursive T=0 normal"},
        {{"-T", "4"}, "compress T=4 normal"},
        {{"-T4"}, "compress T=4 normal"},
        {{"--threads=4"}, "compress T=4 normal"},
        {{"--threads", "4"}, "compress T=4 normal"},
        {{"-T256"}, "compress T=256 normal"},
        {{"-T0"}, "compress T=0 normal"},
        {{"-q"}, "compress T=0 quiet"},
        {{"--quiet"}, "compress T=0 quiet"},
        {{"-v", "--verbose"}, "compress T=0 verbose"},
        {{"-v", "-q"}, "compress T=0 quiet"},
        {{"-qv"}, "compress T=0 verbose"},
        // Bundles, with a value at the end of one.
        {{"-dcfkrv"}, "decompress stdout force recursive T=0 verbose"},
        {{"-dcT3", "x.cmp"}, "decompress stdout T=3 normal [x.cmp]"},
        {{"-T", "2", "-d"}, "decompress T=2 normal"},
        // Of -d, -t and -l the strongest wins, in either order.
        {{"-dt"}, "test T=0 normal"},
        {{"-td"}, "test T=0 normal"},
        {{"-lt"}, "list T=0 normal"},
        {{"-t", "-l", "-d"}, "list T=0 normal"},
        // "-" is an operand; "--" makes the rest operands.
        {{"-"}, "compress T=0 normal [-]"},
        {{"-d", "-", "a.cmp"}, "decompress T=0 normal [-] [a.cmp]"},
        {{"--", "-v", "--rm", "-"}, "compress T=0 normal [-v] [--rm] [-]"},
        {{"a", "-d", "b"}, "decompress T=0 normal [a] [b]"},
        {{"-o", "-", "in"}, "compress o=- T=0 normal [in]"},
        {{"-o", "-d", "in"}, "compress o=-d T=0 normal [in]"},
        // Levels change nothing, alone, bundled or long.
        {{"-1"}, "compress T=0 normal"},
        {{"-9", "a"}, "compress T=0 normal [a]"},
        {{"-6kf"}, "compress force T=0 normal"},
        {{"-d9c"}, "decompress stdout T=0 normal"},
        {{"-19"}, "compress T=0 normal"},
        {{"--fast", "--best"}, "compress T=0 normal"},
        {{"-T4", "-3"}, "compress T=4 normal"},
        {{"-S", ".z", "a"}, "compress S=.z T=0 normal [a]"},
        {{"-S.z"}, "compress S=.z T=0 normal"},
        {{"-dS", "_k"}, "decompress S=_k T=0 normal"},
        {{"--suffix=.z"}, "compress S=.z T=0 normal"},
        {{"--suffix", ".z"}, "compress S=.z T=0 normal"},
        {{"--lossy-tail", "--rm"}, "compress rm lossy T=0 normal"},
        {{"-l", "--json"}, "list json T=0 normal"},
        {{"--json", "-lq"}, "list json T=0 quiet"},
        // One stream holds one file: restoring several to it is fine.
        {{"-dc", "a.cmp", "b.cmp"}, "decompress stdout T=0 normal [a.cmp] [b.cmp]"},
        {{"-c", "a"}, "compress stdout T=0 normal [a]"},
    };
    for (const row& r : rows) {
        const parsed_command got = parse(r.args);
        // Joins the arguments back into a command line, so that a failure says which row it was.
        std::string shown;
        for (const std::string_view arg : r.args) {
            shown += std::string(arg) + " ";
        }
        // Leaves the test at the first row that is refused, since its settings would say nothing;
        // the parser's own reason is printed with it.
        ASSERT_EQ(got.what, action::run) << shown << ": " << got.error;
        EXPECT_EQ(summary(got.settings), r.want) << shown;
    }
}

// Help outranks version in either order, so the parser cannot settle on the first of the two it
// meets: in "-Vh" the V comes first and help still wins.
TEST(Options, HelpAndVersionEndTheRunWhateverElseIsGiven) {
    EXPECT_EQ(parse({"-h"}).what, action::help);
    EXPECT_EQ(parse({"--help", "a", "b"}).what, action::help);
    EXPECT_EQ(parse({"-V"}).what, action::version);
    EXPECT_EQ(parse({"--version"}).what, action::version);
    EXPECT_EQ(parse({"-Vh"}).what, action::help);
    EXPECT_EQ(parse({"-h", "-V"}).what, action::help);
    // Even a combination that would be refused.
    EXPECT_EQ(parse({"-h", "-o", "x", "a", "b"}).what, action::help);
    EXPECT_NE(help_text().find("--threads=N"), std::string::npos);
}

// Holds each message word for word, so a change of wording in the parser needs the same change
// here. Messages name the option as it was typed: -T or --threads, and for the bundle "-dx" just
// the letter at fault, "-x".
TEST(Options, WhatIsWrongIsRefusedWithItsReason) {
    struct row {
        std::vector<std::string_view> args;
        std::string error;
    };
    // "--threads" has no value at all, while "--threads=" has an empty one and gets the message
    // about the range. The 20-digit count is more than 64 bits hold and must be refused, not
    // wrapped into the range. Where two rules are broken, the row fixes which is reported: "-c -
    // -" has two inputs for -c, but the repeated "-" is what the message names.
    const row rows[] = {
        {{"-x"}, "unknown option -x"},
        {{"-dx"}, "unknown option -x"},
        {{"--bogus"}, "unknown option --bogus"},
        // Long options are not abbreviated: a prefix is not a name.
        {{"--dec"}, "unknown option --dec"},
        {{"-T"}, "option -T needs a value"},
        {{"--threads"}, "option --threads needs a value"},
        {{"-o"}, "option -o needs a value"},
        {{"-T", "x"}, "option -T takes a number of threads from 0 to 256, not 'x'"},
        {{"-T-1"}, "option -T takes a number of threads from 0 to 256, not '-1'"},
        {{"-T", "4x"}, "option -T takes a number of threads from 0 to 256, not '4x'"},
        {{"-T257"}, "option -T takes a number of threads from 0 to 256, not '257'"},
        {{"--threads="}, "option --threads takes a number of threads from 0 to 256, not ''"},
        {{"-T99999999999999999999"},
         "option -T takes a number of threads from 0 to 256, not '99999999999999999999'"},
        {{"--keep=yes"}, "option --keep takes no value"},
        {{"-o", "x", "a", "b"}, "option -o takes one input only"},
        {{"-c", "-o", "x", "a"}, "options -c and -o cannot both be given"},
        {{"-t", "-o", "x", "a"}, "option -o does not go with -t or -l, which write no file"},
        {{"-l", "-ox", "a"}, "option -o does not go with -t or -l, which write no file"},
        {{"-c", "a", "b"},
         "option -c compresses one input only: the format cannot hold several files in one stream"},
        {{"-c", "-", "a"},
         "option -c compresses one input only: the format cannot hold several files in one stream"},
        {{"-c", "-", "-"}, "standard input (-) can be named once only: it can be read once"},
        {{"-d", "-", "-"}, "standard input (-) can be named once only: it can be read once"},
        {{"-l", "--", "-", "-"}, "standard input (-) can be named once only: it can be read once"},
        {{"--json"}, "option --json goes with -l only"},
        {{"-t", "--json"}, "option --json goes with -l only"},
        {{"-0"}, "unknown option -0"},
        {{"--fast=1"}, "option --fast takes no value"},
        {{"-S"}, "option -S needs a value"},
        {{"-S", ""}, "option -S takes a suffix that is not empty and has no '/', not ''"},
        {{"--suffix=a/b"},
         "option --suffix takes a suffix that is not empty and has no '/', not 'a/b'"},
    };
    for (const row& r : rows) {
        const parsed_command got = parse(r.args);
        // Neither check stops the test, so one run reports every row that differs.
        EXPECT_EQ(got.what, action::usage_error) << r.error;
        EXPECT_EQ(got.error, r.error);
    }
}

}  // namespace
}  // namespace kerv::cli
