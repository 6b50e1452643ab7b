// The scans the encoder uses to find runs and short repeated patterns:
// their answers at the edges of the 16-byte steps they take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/periodic.h"
#include "format/format.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Text followed by slack, since the scans read up to 15 bytes past their end.
bytes padded(const std::string& text) {
    bytes b(text.begin(), text.end());
    b.resize(b.size() + 16, '#');
    return b;
}

TEST(SmallestPeriod, OfEighteenBytes) {
    const struct {
        std::string text;
        std::uint32_t period;
    } cases[] = {
        {"aaaaaaaaaaaaaaaaaa", 1},
        {"abababababababababab", 2},
        {"abcabcabcabcabcabc", 3},
        {"aaaabaaaabaaaabaaa", 5},
        {"abcdefghijklmnopqa", 17},
        {"abcdefghijklmnopqr", kerv::MAX_MATCH},
        {"aaaaaaaaaaaaaaaaab", kerv::MAX_MATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kerv::smallest_period(padded(c.text).data()), c.period);
    }
}

TEST(Breaks, FirstAndLastAtEveryOffset) {
    // A period-3 pattern of 70 bytes with one byte changed at `at`: both
    // scans find it from any start, across and inside their 16-byte steps.
    for (std::uint32_t at = 3; at < 70; ++at) {
        SCOPED_TRACE(at);
        std::string text;
        for (std::uint32_t i = 0; i < 70; ++i) {
            text += "xyz"[i % 3];
        }
        text[at] = '!';
        const bytes b = padded(text);
        // data[at] differs from data[at - 3], and data[at + 3] from data[at].
        const std::uint32_t last = at + 3 < 70 ? at + 3 : at;
        EXPECT_EQ(kerv::first_break(b.data(), 3, 70, 3), at);
        EXPECT_EQ(kerv::last_break(b.data(), 3, 70, 3), last);
        EXPECT_EQ(kerv::first_break(b.data(), 3, at, 3), at);  // none before `to`
        EXPECT_EQ(kerv::last_break(b.data(), 3, at, 3), kerv::NO_POSITION);
        if (last + 1 < 70) {
            EXPECT_EQ(kerv::first_break(b.data(), last + 1, 70, 3), 70u);
            EXPECT_EQ(kerv::last_break(b.data(), last + 1, 70, 3), kerv::NO_POSITION);
        }
    }
}

}  // namespace
