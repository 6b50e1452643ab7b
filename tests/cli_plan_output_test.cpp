// Where each run of `kerv` writes: the name an output gets from its input,
// and the names a restoring run cannot turn into an output name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/job.h"
#include "cli/options.h"

namespace kerv::cli {
namespace {

std::string planned(mode what, const std::string& name, bool to_stdout = false,
                    std::optional<std::string> output_name = std::nullopt) {
    options o;
    o.what = what;
    o.to_stdout = to_stdout;
    o.output_name = std::move(output_name);
    const input in{name, name == STANDARD_STREAM, {}, {}, {}, {}};
    std::string out;
    switch (plan_output(o, in, out)) {
        case destination::nothing:
            return "nothing";
        case destination::standard_output:
            return "stdout";
        case destination::file:
            return "file " + out;
        case destination::refused:
            return "refused";
    }
    return "?";
}

TEST(PlanOutput, CompressingAppendsTheSuffixWhateverTheNameIs) {
    EXPECT_EQ(planned(mode::compress, "a"), "file a.cmp");
    EXPECT_EQ(planned(mode::compress, "dir/a.txt"), "file dir/a.txt.cmp");
    // Named explicitly, a .cmp file is compressed again, as zstd does.
    EXPECT_EQ(planned(mode::compress, "a.cmp"), "file a.cmp.cmp");
    EXPECT_EQ(planned(mode::compress, "a", false, "out"), "file out");
}

TEST(PlanOutput, RestoringTakesTheSuffixOffOrRefusesTheName) {
    struct row {
        const char* name;
        const char* want;
    };
    const row rows[] = {
        {"a.cmp", "file a"},
        {"dir/a.cmp", "file dir/a"},
        {"a.b.cmp", "file a.b"},
        {"a.cmp.cmp", "file a.cmp"},
        {"dir.cmp/a.cmp", "file dir.cmp/a"},
        // Nothing would be left of the last component.
        {".cmp", "refused"},
        {"dir/.cmp", "refused"},
        // The suffix is matched exactly.
        {"a", "refused"},
        {"a.CMP", "refused"},
        {"a.cmpx", "refused"},
        {"acmp", "refused"},
        {"dir.cmp/a", "refused"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(planned(mode::decompress, r.name), r.want) << r.name;
    }
}

TEST(PlanOutput, StandardOutputAndNamedOutputsNeedNoSuffix) {
    EXPECT_EQ(planned(mode::decompress, "a", true), "stdout");
    EXPECT_EQ(planned(mode::decompress, "a", false, "out"), "file out");
    EXPECT_EQ(planned(mode::decompress, "a", false, "-"), "stdout");
    EXPECT_EQ(planned(mode::compress, "-"), "stdout");
    EXPECT_EQ(planned(mode::decompress, "-"), "stdout");
    EXPECT_EQ(planned(mode::compress, "-", false, "out"), "file out");
    EXPECT_EQ(planned(mode::test, "a.cmp"), "nothing");
    EXPECT_EQ(planned(mode::list, "-"), "nothing");
}

}  // namespace
}  // namespace kerv::cli
