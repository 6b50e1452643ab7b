// The encoder's output is fixed byte for byte: these tests hold the fast
// encoder to the worked examples, to the reference files written by the
// exhaustive search, and to the reference walk on generated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encode/group_writer.h"
#include "encode/helper_threads.h"
#include "encode/repeats.h"
#include "encode/search.h"
#include "encode/search_mode.h"
#include "encode/slot_run.h"
#include "encode/text_chains.h"
#include "encode/threaded.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "tests/oracle/exhaustive.h"
#include "tests/oracle/premade.h"
#include "tests/support.h"

namespace {

using kerv::test::bytes;
using kerv::test::corpus_dir;
using kerv::test::from_hex;
using kerv::test::from_text;
using kerv::test::position_space;
using kerv::test::read_file;
using kerv::test::to_hex;

// Group data from both encoders; also checks that each stops at the end.
bytes fast_groups(const bytes& data) {
    const bytes space = position_space(data);
    bytes groups;
    EXPECT_EQ(kerv::compress(space, kerv::PREFIX_LEN, groups), space.size());
    return groups;
}

bytes exhaustive_groups(const bytes& data) {
    const bytes space = position_space(data);
    bytes groups;
    EXPECT_EQ(kerv::compress_exhaustive(space, kerv::PREFIX_LEN, groups), space.size());
    return groups;
}

// The groups of one parse stopped every `step` bytes and carried on, as the
// calling thread of a threaded pack carries its parse from piece to piece.
bytes carried_on_groups(const bytes& space_with_slack, std::uint32_t end, std::uint32_t step) {
    bytes groups;
    kerv::group_writer writer(groups, end - kerv::PREFIX_LEN);
    kerv::parse_scratch scratch;
    scratch.start(space_with_slack.data(), end, kerv::PREFIX_LEN);
    std::uint32_t current = kerv::PREFIX_LEN;
    while (current < end) {
        current = kerv::resume_slots(scratch, std::min(end, current + step), writer);
    }
    writer.finish();
    return groups;
}

// The fast encoder's groups for `data` against the reference walk's, and the
// same groups from pieces of each length parsed apart and stitched, and from
// one parse stopped at the end of each piece and carried on; returns the
// fast groups.
bytes expect_reference_and_stitched(const bytes& data,
                                    std::initializer_list<std::uint32_t> piece_lens) {
    const bytes fast = fast_groups(data);
    const bytes slow = exhaustive_groups(data);
    EXPECT_TRUE(fast == slow) << "first difference at group byte "
                              << (std::mismatch(fast.begin(), fast.end(), slow.begin()).first -
                                  fast.begin());
    bytes space = position_space(data);
    const auto end = static_cast<std::uint32_t>(space.size());
    space.resize(space.size() + kerv::COMPRESS_SLACK);
    for (const std::uint32_t piece_len : piece_lens) {
        bytes stitched;
        EXPECT_EQ(kerv::compress_premade(space.data(), end, kerv::PREFIX_LEN, stitched, piece_len,
                                         [](std::uint32_t) { return true; }),
                  end);
        EXPECT_TRUE(stitched == fast) << "pieces of " << piece_len;
        EXPECT_TRUE(carried_on_groups(space, end, piece_len) == fast)
            << "carried on every " << piece_len;
    }
    return fast;
}

TEST(PackExamples, WholeFilesMatchByteForByte) {
    for (const kerv::test::example& ex : kerv::test::examples("pack")) {
        SCOPED_TRACE(ex.name);
        bytes file;
        ASSERT_EQ(kerv::pack(ex.data, file), kerv::pack_status::ok);
        EXPECT_EQ(to_hex(file), to_hex(ex.file));
        // The reference walk writes the same groups: header and padding aside.
        const bytes groups = exhaustive_groups(ex.data);
        ASSERT_LE(kerv::HEADER_LEN + groups.size(), file.size());
        EXPECT_EQ(to_hex(groups), to_hex(bytes(file.begin() + kerv::HEADER_LEN,
                                               file.begin() + kerv::HEADER_LEN +
                                                   static_cast<std::ptrdiff_t>(groups.size()))));
    }
}

TEST(Chewy, AnswersTheLowestFullMatch) {
    const bytes window = from_text("xabcabcab");
    const bytes abc = from_text("abc");
    EXPECT_EQ(kerv::chewy(abc.data(), 3, window.data(), 7), 1u);
    const bytes cab = from_text("cab");
    EXPECT_EQ(kerv::chewy(cab.data(), 3, window.data(), 7), 3u);
    // Index 6 starts "cab" but only indexes below the window length count.
    EXPECT_EQ(kerv::chewy(cab.data(), 3, window.data(), 3), kerv::NO_MATCH);
    const bytes bca = from_text("bca");
    // In "cabcab" with a window of 3, the match at index 2 runs two bytes on
    // past the window into what follows it.
    EXPECT_EQ(kerv::chewy(bca.data(), 3, window.data() + 3, 3), 2u);
    EXPECT_EQ(kerv::chewy(abc.data(), 3, window.data(), 0), kerv::NO_MATCH);
    const bytes none = from_text("zzz");
    EXPECT_EQ(kerv::chewy(none.data(), 3, window.data(), 7), kerv::NO_MATCH);
}

TEST(PackLimits, InputsTheHeaderCannotDescribeAreRefused) {
    bytes file = from_hex("AA");
    const bytes too_long(kerv::MAX_INPUT_SIZE, 0);
    EXPECT_EQ(kerv::pack(too_long, file), kerv::pack_status::input_too_large);
    EXPECT_EQ(file, from_hex("AA"));

    // Incompressible input whose groups would reach the limit.
    std::mt19937 rng(7);
    bytes noise(470000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    EXPECT_EQ(kerv::pack(noise, file), kerv::pack_status::output_too_large);
    EXPECT_EQ(file, from_hex("AA"));

    // The largest legal input: both fields at their top values, no wrap.
    const bytes largest(kerv::MAX_INPUT_SIZE - 1, 'z');
    ASSERT_EQ(kerv::pack(largest, file), kerv::pack_status::ok);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xFF);
    EXPECT_EQ(file.size() % kerv::PAD_MULTIPLE, 0u);
}

TEST(PackFormat, HeaderAndPaddingFollowTheGroups) {
    for (std::size_t n : {1u, 7u, 8u, 13u, 100u, 4095u, 4097u, 9000u}) {
        SCOPED_TRACE(n);
        bytes data(n);
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = static_cast<std::uint8_t>((i * 7) % 13);
        }
        bytes file;
        ASSERT_EQ(kerv::pack(data, file), kerv::pack_status::ok);
        const bytes groups = fast_groups(data);
        const std::size_t used = kerv::HEADER_LEN + groups.size();
        EXPECT_EQ(file.size(), (used + 3) / 4 * 4);
        EXPECT_EQ((file[0] << 8) | file[1], n / 8);
        EXPECT_EQ(static_cast<std::size_t>((file[2] << 8) | file[3]), used / 8);
        EXPECT_EQ(to_hex(bytes(file.begin() + 4, file.begin() + 8)), "00 00 00 00");
        for (std::size_t i = used; i < file.size(); ++i) {
            EXPECT_EQ(file[i], groups.back());
        }
    }
}

// pack_in_place reads the data where it sits, behind headroom of any value,
// and must write what pack writes, refuse what pack refuses, and leave the
// data as it was, with or without room reserved behind it.
TEST(PackInPlace, SameFileAsPackAndTheDataKept) {
    std::mt19937 rng(11);
    bytes noise(470000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    const bytes cases[] = {{},
                           from_text("abcabcabcabc"),
                           bytes(70000, 'q'),
                           bytes(noise.begin(), noise.begin() + 40000),
                           noise,
                           bytes(kerv::MAX_INPUT_SIZE, 0)};
    for (const bytes& data : cases) {
        for (const bool reserved : {false, true}) {
            SCOPED_TRACE(std::to_string(data.size()) +
                         (reserved ? " bytes, room reserved" : " bytes"));
            bytes expected = from_hex("AA");
            const kerv::pack_status status = kerv::pack(data, expected);
            bytes buffer(kerv::PACK_HEADROOM, 0x5A);  // not zeros
            if (reserved) {
                buffer.reserve(kerv::PACK_HEADROOM + data.size() + kerv::PACK_TAILROOM);
            }
            buffer.insert(buffer.end(), data.begin(), data.end());
            const std::uint8_t* const where = buffer.data();
            bytes file = from_hex("AA");
            EXPECT_EQ(kerv::pack_in_place(buffer, file), status);
            EXPECT_TRUE(file == expected);
            ASSERT_EQ(buffer.size(), kerv::PACK_HEADROOM + data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + kerv::PACK_HEADROOM));
            if (reserved && status != kerv::pack_status::input_too_large) {
                EXPECT_EQ(buffer.data(), where) << "the data was copied";
            }
        }
    }
}

TEST(FormatHelpers, Shortswap) {
    EXPECT_EQ(kerv::shortswap(0x1234), 0x3412);
    EXPECT_EQ(kerv::shortswap(kerv::shortswap(0xBEEF)), 0xBEEF);
}

// Literals handed over up to a group at a time make the same bytes as the
// same literals one at a time, after a full group or none, before a
// reference or at the end; a group opened for a slot that never came is not
// written.
TEST(GroupWriter, LiteralsAtOnceAsOneAtATime) {
    const bytes text(kerv::GROUP_SLOTS, 'q');
    for (const std::uint32_t before : {0u, kerv::GROUP_SLOTS}) {
        for (std::uint32_t count = 0; count <= kerv::GROUP_SLOTS; ++count) {
            for (const bool reference_after : {false, true}) {
                SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(count) +
                             (reference_after ? ", a reference after" : ", the end after"));
                const auto written = [&](bool at_once) {
                    bytes out;
                    kerv::group_writer writer(out, 64);
                    for (std::uint32_t i = 0; i < before; ++i) {
                        writer.literal('b');
                    }
                    EXPECT_TRUE(writer.takes_literals());
                    if (at_once) {
                        writer.literals(text.data(), count);
                    } else {
                        for (std::uint32_t i = 0; i < count; ++i) {
                            writer.literal(text[i]);
                        }
                    }
                    if (reference_after) {
                        writer.reference(5, 4);
                    }
                    writer.finish();
                    return out;
                };
                EXPECT_EQ(written(true), written(false));
            }
        }
    }
}

// The same of a slot run, whose literal bits are kept in words of 64: runs
// of literals that start anywhere in a word, and cross into the next.
TEST(SlotRun, LiteralsAtOnceAsOneAtATime) {
    const bytes text = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    static_assert(kerv::GROUP_SLOTS == 8);
    for (std::uint32_t before = 50; before <= 70; ++before) {
        for (std::uint32_t count = 0; count <= kerv::GROUP_SLOTS; ++count) {
            SCOPED_TRACE(std::to_string(before) + " slots before, " + std::to_string(count));
            kerv::slot_run one(1024);
            kerv::slot_run many(1024);
            for (std::uint32_t i = 0; i < before; ++i) {
                // References and literals by turns, so that bits of both kinds
                // stand before the run.
                for (kerv::slot_run* run : {&one, &many}) {
                    i % 3 == 0 ? run->reference(i, 3) : run->literal('x');
                }
            }
            many.literals(text.data(), count);
            for (std::uint32_t i = 0; i < count; ++i) {
                one.literal(text[i]);
            }
            // One more slot after the run, as the parse always writes.
            one.reference(7, 5);
            many.reference(7, 5);
            ASSERT_EQ(one.slots(), many.slots());
            ASSERT_EQ(one.item_bytes(), many.item_bytes());
            EXPECT_TRUE(std::equal(one.items(), one.items() + one.item_bytes(), many.items()));
            for (std::uint32_t slot = 0; slot < one.slots(); ++slot) {
                ASSERT_EQ(one.is_literal(slot), many.is_literal(slot)) << "slot " << slot;
            }
        }
    }
}

// Each corpus folder, with the files the exhaustive search wrote for it in
// expected/.
class CorpusFolder : public testing::TestWithParam<kerv::test::corpus_folder> {};

TEST_P(CorpusFolder, FastEncoderWritesTheReferenceFiles) {
    const std::filesystem::path folder = GetParam().path();
    const auto expected = folder / "expected";
    if (!std::filesystem::is_directory(expected)) {
        GTEST_SKIP() << "no reference files at " << expected << " (a clone without ../shared)";
    }
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        const auto name = entry.path().stem();  // NAME of NAME.cmp
        SCOPED_TRACE(name.string());
        bytes file;
        ASSERT_EQ(kerv::pack(read_file(folder / name), file), kerv::pack_status::ok);
        const bytes want = read_file(entry.path());
        ASSERT_EQ(file.size(), want.size());
        EXPECT_TRUE(file == want) << "first difference at byte "
                                  << (std::mismatch(file.begin(), file.end(), want.begin()).first -
                                      file.begin());
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFolder, testing::ValuesIn(kerv::test::CORPUS_FOLDERS),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Corpus, OversizedFileIsRefused) {
    const auto path = corpus_dir() / "urls.10K";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << "no " << path << " (KERV_CORPUS_DIR)";
    }
    bytes file;
    EXPECT_EQ(kerv::pack(read_file(path), file), kerv::pack_status::input_too_large);
}

// Generated inputs that stress the search's choice: small alphabets with the
// zero byte, runs, periods, and sizes around the window's edges. The last
// kind takes turns between stretches whose buckets are crowded and random
// bytes, so that the encoder's index of long keys is taken up and dropped
// again and again.
constexpr int KINDS = 5;
constexpr int CROWDED_BY_TURNS = KINDS;
bytes generate(std::mt19937& rng, std::size_t size, int kind) {
    bytes data(size);
    const unsigned alphabet = 1 + rng() % 4;
    const std::size_t period = 1 + rng() % 20;
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
            case 0:  // Small alphabet that includes 0x00.
                data[i] = static_cast<std::uint8_t>(rng() % (alphabet + 1));
                break;
            case 1:  // Long runs.
                data[i] =
                    i > 0 && rng() % 40 != 0 ? data[i - 1] : static_cast<std::uint8_t>(rng() % 3);
                break;
            case 2:  // A period with rare changes.
                data[i] = i >= period && rng() % 200 != 0
                              ? data[i - period]
                              : static_cast<std::uint8_t>(rng() % (alphabet + 1));
                break;
            case 3:  // Random bytes.
                data[i] = static_cast<std::uint8_t>(rng());
                break;
            case CROWDED_BY_TURNS:
                data[i] = static_cast<std::uint8_t>(i / 4000 % 2 == 0 ? rng() % 2 : rng());
                break;
            default:  // Words from a tiny vocabulary.
                static const char* words[] = {"the ", "then ", "there ", "a ", "at ", "\0\0\0 "};
                const char* w = words[rng() % 6];
                for (std::size_t k = 0; k < 6 && w[k] != ' ' && i < size; ++k) {
                    data[i++] = static_cast<std::uint8_t>(w[k]);
                }
                if (i < size) {
                    data[i] = ' ';
                }
                break;
        }
    }
    return data;
}

// A fresh seed every run, or KERV_SEED to replay the one a failure printed.
unsigned test_seed() {
    if (const char* given = std::getenv("KERV_SEED")) {
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

TEST(RandomAgainstReferenceWalk, SameGroupsEverywhere) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 20; ++n)
        sizes.push_back(n);
    for (std::size_t n = 4090; n <= 4100; ++n)
        sizes.push_back(n);
    for (std::size_t n = 8165; n <= 8180; ++n)
        sizes.push_back(n);
    for (int i = 0; i < 40; ++i)
        sizes.push_back(rng() % 3000);
    // Every size with every kind would make the reference walk too slow; the
    // kinds take turns instead, and the smallest sizes get all of them.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t n = sizes[i];
        for (int kind = static_cast<int>(i % KINDS); kind < KINDS; kind += n <= 20 ? 1 : KINDS) {
            const bytes data = generate(rng, n, kind);
            const bytes fast = fast_groups(data);
            const bytes slow = exhaustive_groups(data);
            ASSERT_EQ(fast.size(), slow.size()) << "size " << n << ", kind " << kind;
            ASSERT_TRUE(fast == slow)
                << "size " << n << ", kind " << kind << ", first difference at group byte "
                << (std::mismatch(fast.begin(), fast.end(), slow.begin()).first - fast.begin());
        }
    }
}

// The reference walk tries every length at every window index, so large
// inputs are kept to the kinds where it meets long matches early, and the
// random stretches short.
TEST(RandomAgainstReferenceWalk, LargeInputs) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    for (int kind : {1, 2, CROWDED_BY_TURNS}) {
        const std::size_t size =
            kind == CROWDED_BY_TURNS ? 20000 + rng() % 4000 : 100000 + rng() % 30000;
        const bytes data = generate(rng, size, kind);
        const bytes fast = fast_groups(data);
        const bytes slow = exhaustive_groups(data);
        ASSERT_TRUE(fast == slow) << "kind " << kind << ", first difference at group byte "
                                  << (std::mismatch(fast.begin(), fast.end(), slow.begin()).first -
                                      fast.begin());
    }
}

}  // namespace

namespace {

// The parse cut into pieces, as the encoder runs on several threads, against
// one parse from the start. Tiny pieces put a seam inside almost every match,
// and runs keep a piece's own parse out of step with the real one for long.
TEST(PiecesAgainstOneParse, StitchedGroupsAreTheSame) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    kerv::helper_threads racers(3, kerv::helper_threads::start::now);
    for (const std::size_t n : {0u, 1u, 50u, 4100u, 20000u, 70000u}) {
        for (int kind = 0; kind <= CROWDED_BY_TURNS; ++kind) {
            bytes space = position_space(generate(rng, n, kind));
            const auto end = static_cast<std::uint32_t>(space.size());
            space.resize(space.size() + kerv::COMPRESS_SLACK);
            bytes whole;
            ASSERT_EQ(kerv::compress_sequential(space.data(), end, kerv::PREFIX_LEN, whole), end);
            for (const std::uint32_t piece : {1u, 2u, 17u, 18u, 19u, 64u, 4095u, 9000u}) {
                if (n > 5000 && piece < 19) {
                    continue;  // Thousands of pieces, each filling an index: slow, and no new seam.
                }
                // Every piece parsed on its own and then stitched, so that
                // every seam is met; then with some pieces left for the
                // stitching thread to parse, as when a helper is late, in
                // and out of step; then four threads racing for the pieces.
                const std::function<bool(std::uint32_t)> premade[] = {
                    [](std::uint32_t) { return true; },
                    [](std::uint32_t k) { return k % 2 == 1; },
                    [](std::uint32_t k) { return k % 3 != 1; },
                    {},
                };
                for (const auto& made : premade) {
                    bytes stitched;
                    ASSERT_EQ(made ? kerv::compress_premade(space.data(), end, kerv::PREFIX_LEN,
                                                            stitched, piece, made)
                                   : kerv::compress_threaded(space.data(), end, kerv::PREFIX_LEN,
                                                             stitched, {piece, 3, &racers, {}}),
                              end);
                    ASSERT_TRUE(stitched == whole)
                        << "size " << n << ", kind " << kind << ", pieces of " << piece << ", "
                        << (made ? "premade " + std::to_string(&made - premade) : "raced")
                        << ", first difference at group byte "
                        << (std::mismatch(stitched.begin(), stitched.end(), whole.begin()).first -
                            stitched.begin());
                }
            }
        }
    }
}

}  // namespace

namespace {

// Inputs made of pieces: runs of one byte, short repeated patterns and
// random bytes. Inside a periodic stretch that covers the window the encoder
// steps 18 bytes at a time and fills its index again behind the stretch;
// these put breaks, pattern changes and random stretches at and around the
// distances where that begins and ends.
constexpr int RANDOM_FILL = -1;  // a fresh random pattern
constexpr int SAME_AGAIN = -2;   // the last periodic pattern, in phase across random pieces

struct piece {
    std::size_t period;  // 0: random bytes
    std::size_t length;
    int fill = RANDOM_FILL;  // otherwise the pattern's first byte, or SAME_AGAIN
};

bytes from_pieces(std::mt19937& rng, const std::vector<piece>& pieces) {
    bytes data;
    bytes pattern;
    std::size_t phase = 0;
    for (const piece& p : pieces) {
        if (p.period == 0) {
            for (std::size_t i = 0; i < p.length; ++i) {
                data.push_back(static_cast<std::uint8_t>(rng()));
            }
            phase += p.length;  // as if the pattern's bytes were replaced
            continue;
        }
        if (p.fill != SAME_AGAIN) {
            pattern.resize(p.period);
            for (auto& b : pattern) {
                b = static_cast<std::uint8_t>(rng());
            }
            if (p.fill >= 0) {
                pattern[0] = static_cast<std::uint8_t>(p.fill);
            }
            phase = 0;
        }
        for (std::size_t i = 0; i < p.length; ++i) {
            data.push_back(pattern[phase++ % pattern.size()]);
        }
    }
    return data;
}

struct stretch_case {
    std::string name;
    std::vector<piece> pieces;
};

std::vector<stretch_case> stretch_cases() {
    std::vector<stretch_case> cases = {
        {"zeros going on from the prefix", {{1, 30000, 0}}},
        {"zeros, a random stretch, zeros", {{1, 12000, 0}, {0, 300}, {1, 12000, 0}}},
        {"one byte value, the window just too short", {{0, 40}, {1, 4095 + 4095 + 18, 'x'}}},
        {"one byte value around the longest step",
         {{0, 40},
          {1, 8190, 'x'},
          {0, 5},
          {1, 8191, 'x'},
          {0, 5},
          {1, 8192, 'x'},
          {0, 5},
          {1, 8209, 'x'},
          {0, 5},
          {1, 8210, 'x'}}},
        {"stretches of exactly 4095, 4096 and 4097 bytes",
         {{3, 4095}, {0, 20}, {3, 4096}, {0, 20}, {3, 4097}, {0, 20}, {3, 9000}}},
        {"one pattern after another, no break between", {{1, 9000, 'a'}, {2, 9000}, {7, 9000}}},
        {"a period of 18 is not stepped through", {{18, 20000}}},
    };
    stretch_case periods{"every period from 2 to 17 after random bytes", {}};
    for (std::size_t period = 2; period <= 17; ++period) {
        periods.pieces.push_back({0, 150});
        periods.pieces.push_back({period, 9000 + period * 37});
    }
    cases.push_back(periods);
    // A pattern with one byte changed, then the same pattern again in phase:
    // the break leaves the window at every offset from the slots, after a
    // stretch long enough to step through and after one that is not.
    for (const std::size_t period : {1u, 5u}) {
        for (const std::size_t before : {3000u, 9000u}) {
            for (std::size_t shift = 0; shift < kerv::MAX_MATCH; ++shift) {
                cases.push_back({"period " + std::to_string(period) + ", one break after " +
                                     std::to_string(before) + ", shifted by " +
                                     std::to_string(shift),
                                 {{0, 30 + shift},
                                  {period, before, 'q'},
                                  {0, 1},
                                  {period, 14000, SAME_AGAIN}}});
            }
        }
    }
    return cases;
}

TEST(PeriodicStretches, SameGroupsAsTheReferenceWalkAndWhenStitched) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    for (const stretch_case& c : stretch_cases()) {
        SCOPED_TRACE(c.name);
        // Pieces that end inside a stretch, parsed apart and carried on.
        expect_reference_and_stitched(from_pieces(rng, c.pieces), {4095u, 9000u});
        ASSERT_FALSE(HasFailure());
    }
}

}  // namespace

namespace {

// Inputs of long random stretches, where the encoder searches newest-first
// chains instead of its index, and changes between those and text, runs and
// sources placed on purpose: at the window's far edge and just past it,
// sources of equal length at two distances, inside the window's first bytes
// where it still holds the zero prefix, and at the input's very end.
enum class fill { random, text, run, copy };
struct sparse_piece {
    fill kind;
    std::size_t length;
    std::size_t distance = 0;  // for a copy: its bytes are those this far back
};

bytes from_sparse_pieces(std::mt19937& rng, const std::vector<sparse_piece>& pieces) {
    static const char* const words[] = {"the ", "then ", "there ", "a ", "at ", "which "};
    bytes data;
    for (const sparse_piece& p : pieces) {
        for (std::size_t i = 0; i < p.length;) {
            switch (p.kind) {
                case fill::random:
                    data.push_back(static_cast<std::uint8_t>(rng()));
                    ++i;
                    break;
                case fill::text:
                    for (const char* w = words[rng() % 6]; *w != '\0' && i < p.length; ++w, ++i) {
                        data.push_back(static_cast<std::uint8_t>(*w));
                    }
                    break;
                case fill::run:
                    data.push_back('r');
                    ++i;
                    break;
                case fill::copy:  // from the zero prefix where it reaches back that far
                    data.push_back(data.size() >= p.distance ? data[data.size() - p.distance] : 0);
                    ++i;
                    break;
            }
        }
    }
    return data;
}

struct sparse_case {
    std::string name;
    std::vector<sparse_piece> pieces;
};

std::vector<sparse_case> sparse_cases() {
    using enum fill;
    std::vector<sparse_case> cases = {
        {"random bytes, text, random bytes, a run, random bytes",
         {{random, 6000}, {text, 3000}, {random, 6000}, {run, 5000}, {random, 3000}}},
        {"short runs and text between random stretches",
         {{random, 3000}, {run, 40}, {random, 2000}, {text, 300}, {random, 2000}, {run, 400}}},
        {"a source exactly 4,095 back, deep in random bytes",
         {{random, 9000}, {copy, 8, 4095}, {random, 500}}},
        {"a source 4,096 back, out of reach", {{random, 9000}, {copy, 8, 4096}, {random, 500}}},
        {"a source 4,095 back and a newer one of the same length",
         {{random, 7000}, {copy, 9, 2000}, {random, 2080}, {copy, 9, 4095}, {random, 300}}},
        // At 8010 the bytes of 6000 and of 7000 match ten bytes each.
        {"two sources of equal length: the older one",
         {{random, 7000}, {copy, 10, 1000}, {random, 1000}, {copy, 10, 2010}, {random, 300}}},
        // At 8000 the bytes of 7000 match twelve bytes, those of 6000 six.
        {"a newer source that is longer",
         {{random, 7000}, {copy, 6, 1000}, {random, 994}, {copy, 12, 1000}, {random, 300}}},
        {"zeros while the window still holds the zero prefix",
         {{random, 1500}, {copy, 20, 5000}, {random, 1500}, {copy, 3, 5000}, {random, 1200}}},
        {"one key five times in random bytes, then a run",
         {{random, 3000},
          {copy, 3, 1000},
          {random, 30},
          {copy, 3, 1033},
          {random, 30},
          {copy, 3, 1066},
          {random, 30},
          {copy, 3, 1099},
          {random, 30},
          {copy, 3, 1132},
          {random, 2000},
          {run, 100},
          {random, 1000}}},
        // The last slot's lookahead is 7 bytes; its source is followed by
        // zeros, as is the end of the input in memory.
        {"a last match cut short where zeros follow its source",
         {{random, 5000}, {copy, 30, 1u << 20}, {random, 2000}, {copy, 7, 2035}}},
    };
    // More sources of three bytes for one slot than a walk over the chains
    // may visit: each copies the three bytes 2,490 bytes in.
    sparse_case crowded{"one key more often than a walk may go", {{random, 2500}}};
    for (std::size_t k = 1; k <= kerv::sparse_rule::MOST_WALKED + 8; ++k) {
        crowded.pieces.push_back({copy, 3, 10 * k});
        crowded.pieces.push_back({random, 7});
    }
    crowded.pieces.push_back({random, 500});
    cases.push_back(crowded);
    // The input ends inside a random stretch, on a match whose lookahead is
    // cut short, or a few bytes after one.
    for (const std::size_t tail : {0u, 1u, 2u, 3u, 4u, 10u, 16u, 17u, 18u, 19u}) {
        cases.push_back({"random bytes ending on a copy of " + std::to_string(tail),
                         {{random, 2600}, {copy, tail, 1300}}});
        cases.push_back({"random bytes ending " + std::to_string(tail) + " bytes after a copy",
                         {{random, 2600}, {copy, 12, 1300}, {random, tail}}});
    }
    return cases;
}

TEST(SparseStretches, SameGroupsAsTheReferenceWalkAndWhenStitched) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    kerv::helper_threads racers(3, kerv::helper_threads::start::now);
    for (const sparse_case& c : sparse_cases()) {
        SCOPED_TRACE(c.name);
        const bytes data = from_sparse_pieces(rng, c.pieces);
        const bytes fast = fast_groups(data);
        const bytes slow = exhaustive_groups(data);
        ASSERT_TRUE(fast == slow) << "first difference at group byte "
                                  << (std::mismatch(fast.begin(), fast.end(), slow.begin()).first -
                                      fast.begin());
        // Pieces that start inside a random stretch, parsed apart and
        // stitched, and raced for by threads.
        bytes space = position_space(data);
        const auto end = static_cast<std::uint32_t>(space.size());
        space.resize(space.size() + kerv::COMPRESS_SLACK);
        for (const std::uint32_t piece_len : {700u, 4095u, 5000u}) {
            bytes stitched;
            ASSERT_EQ(kerv::compress_premade(space.data(), end, kerv::PREFIX_LEN, stitched,
                                             piece_len, [](std::uint32_t) { return true; }),
                      end);
            ASSERT_TRUE(stitched == fast) << "pieces of " << piece_len;
            bytes raced;
            ASSERT_EQ(kerv::compress_threaded(space.data(), end, kerv::PREFIX_LEN, raced,
                                              {piece_len, 3, &racers, {}}),
                      end);
            ASSERT_TRUE(raced == fast) << "raced, pieces of " << piece_len;
        }
    }
}

}  // namespace

namespace {

// Inputs for the encoder's two ways of searching: newest-first chains, taken
// while a slot meets few members of its bucket (text), and the oldest-first
// index, taken while it would meet many (tables over a small alphabet, long
// runs) or a search along the chains runs away. Words from a vocabulary of a
// few hundred are text enough for the chains from the start, unless zeros
// come within the first window; the other stretches make the parse change
// over and back.
enum class stretch_kind { words, two_letters, zeros, rare_key };

struct choice_stretch {
    stretch_kind kind;
    std::size_t length;
};

bytes from_choice_stretches(std::mt19937& rng, const std::vector<choice_stretch>& stretches) {
    std::vector<std::string> vocabulary(300);
    for (std::string& word : vocabulary) {
        for (std::size_t k = 0, n = 2 + rng() % 8; k < n; ++k) {
            word += static_cast<char>('a' + rng() % 26);
        }
    }
    bytes data;
    for (const choice_stretch& s : stretches) {
        const std::size_t stop = data.size() + s.length;
        while (data.size() < stop) {
            switch (s.kind) {
                case stretch_kind::words: {
                    const std::string& w = vocabulary[rng() % vocabulary.size()];
                    data.insert(data.end(), w.begin(), w.end());
                    data.push_back(rng() % 12 == 0 ? '.' : ' ');
                    break;
                }
                case stretch_kind::two_letters:
                    data.push_back(static_cast<std::uint8_t>('x' + rng() % 2));
                    break;
                case stretch_kind::zeros:
                    data.push_back(0);
                    break;
                case stretch_kind::rare_key:  // Met once here, and again a stretch later.
                    data.insert(data.end(), {'Q', 'Z', 'J', '#', 'Q', 'Z', 'J'});
                    break;
            }
        }
        data.resize(stop);
    }
    return data;
}

struct choice_case {
    std::string name;
    std::vector<choice_stretch> stretches;
};

TEST(SearchChoice, SameGroupsAsTheReferenceWalkAndWhenStitched) {
    using enum stretch_kind;
    const choice_case cases[] = {
        {"words throughout", {{words, 40000}}},
        // Crowded, or with zeros that match the zero prefix, from the start:
        // runs shorter than a match and longer, while the prefix is in the
        // window and as it leaves it.
        {"a table over two letters, then words", {{two_letters, 6000}, {words, 12000}}},
        {"zeros 1,000 bytes in, then words", {{words, 1000}, {zeros, 40}, {words, 12000}}},
        {"runs of 3 to 20 zeros in the first 5,000 bytes",
         {{words, 300},
          {zeros, 3},
          {words, 700},
          {zeros, 17},
          {words, 900},
          {zeros, 5},
          {words, 1200},
          {zeros, 20},
          {words, 1700},
          {zeros, 4},
          {words, 9000}}},
        {"words, a table over two letters, words again",
         {{words, 24000}, {two_letters, 6000}, {words, 24000}}},
        {"words and tables by turns",
         {{words, 16000},
          {two_letters, 3000},
          {words, 14000},
          {two_letters, 3000},
          {words, 14000},
          {two_letters, 3000},
          {words, 14000}}},
        {"words broken by runs of zeros of 1,500 and 4,095 bytes",
         {{words, 24000}, {zeros, 1500}, {words, 12000}, {zeros, 4095}, {words, 12000}}},
        // The key's bucket holds nothing else, so its chain runs from the
        // second time back past slots of the ring used since.
        {"a key met again 9,000 and 4,096 bytes later",
         {{words, 24000},
          {rare_key, 7},
          {words, 9000},
          {rare_key, 7},
          {words, 4089},
          {rare_key, 7},
          {words, 4000}}},
        // The same over the index and its long keys (the table keeps the
        // parse there): the key's buckets empty as it leaves the window and
        // fill again, the last time at the ring slots of the time before.
        {"a key met again inside a table, 5,000 and 8,192 bytes later",
         {{two_letters, 12000},
          {rare_key, 7},
          {two_letters, 4993},
          {rare_key, 7},
          {two_letters, 8185},
          {rare_key, 7},
          {two_letters, 3000}}},
    };
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reference_and_stitched(from_choice_stretches(rng, c.stretches), {4095u, 16384u});
        ASSERT_FALSE(HasFailure());
    }
}

}  // namespace

namespace {

// Byte runs: the text chains keep positions inside a run of one byte value
// out of their buckets and search each earlier run as one candidate, from
// the lengths of the run and of the lookahead's own run. These put runs of
// every length from 1 to 24 after and before one another, followed by bytes
// that agree with what follows earlier runs or not (so that the one source
// that matches past the run is needed), runs older than the window that
// reach into it, a run the slot stands in that began before the window,
// many short runs of one value, and runs at the input's end.
struct run_piece {
    std::uint8_t value;
    std::size_t length;     // 0: a word of letters instead
    std::uint8_t then = 0;  // the byte after the run, when not 0
};

bytes from_run_pieces(std::mt19937& rng, const std::vector<run_piece>& pieces) {
    bytes data;
    for (const run_piece& p : pieces) {
        if (p.length == 0) {
            for (std::size_t k = 2 + rng() % 6; k > 0; --k) {
                data.push_back(static_cast<std::uint8_t>('a' + rng() % 6));
            }
            continue;
        }
        data.insert(data.end(), p.length, p.value);
        if (p.then != 0) {
            data.push_back(p.then);
        }
    }
    return data;
}

std::vector<run_piece> words_and_runs(std::mt19937& rng, std::size_t count,
                                      std::initializer_list<std::uint8_t> values,
                                      std::size_t longest) {
    std::vector<run_piece> pieces;
    const std::vector<std::uint8_t> of(values);
    for (std::size_t i = 0; i < count; ++i) {
        pieces.push_back({0, 0});
        if (rng() % 3 != 0) {
            const std::uint8_t after =
                rng() % 2 == 0 ? 'a' : static_cast<std::uint8_t>('a' + rng() % 6);
            pieces.push_back({of[rng() % of.size()], 1 + rng() % longest, after});
        }
    }
    return pieces;
}

TEST(ByteRuns, SameGroupsAsTheReferenceWalkAndWhenStitched) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KERV_SEED=" + std::to_string(seed) +
                 " replays it)");
    std::mt19937 rng(seed);
    struct run_case {
        std::string name;
        std::vector<run_piece> pieces;
    };
    std::vector<run_case> cases = {
        {"spaces of 1 to 24 between words", words_and_runs(rng, 2500, {' '}, 24)},
        {"spaces, zeros and dashes, short", words_and_runs(rng, 3000, {' ', 0, '-'}, 6)},
        {"indentation: runs of 4 to 16 spaces after a newline",
         words_and_runs(rng, 2000, {' '}, 16)},
    };
    // Every pair of lengths, the earlier run shorter, as long and longer
    // than the slot's, then the same byte or another after both.
    run_case pairs{"pairs of runs of every length", {}};
    for (std::size_t earlier = 1; earlier <= 21; ++earlier) {
        for (std::size_t later = 1; later <= 21; ++later) {
            pairs.pieces.push_back({0, 0});
            pairs.pieces.push_back({'x', earlier, 'q'});
            pairs.pieces.push_back({0, 0});
            pairs.pieces.push_back(
                {'x', later, later % 2 == 0 ? std::uint8_t{'q'} : std::uint8_t{'r'}});
        }
    }
    cases.push_back(pairs);
    // A run longer than the window, then words, then short runs of its
    // value while it leaves the window byte by byte.
    run_case leaving{"a long run leaving the window", {{0, 0}, {'z', 5000, 'q'}}};
    for (int i = 0; i < 600; ++i) {
        leaving.pieces.push_back({0, 0});
        leaving.pieces.push_back({'z', 3 + static_cast<std::size_t>(i) % 19, 'q'});
    }
    cases.push_back(leaving);
    // Slots inside a long run whose start has left the window, broken by one
    // byte now and then.
    run_case inside{"a run that began before the window", {{0, 0}}};
    for (const std::size_t length : {4200u, 5000u, 40u, 4100u}) {
        inside.pieces.push_back({' ', length, 'q'});
        inside.pieces.push_back({0, 0});
    }
    cases.push_back(inside);
    // An executable's symbol table: short names, each with a few bytes and
    // runs of zeros. The chains with the runs apart meet every earlier run
    // there and leave for the index, whose walks meet every zero, and take
    // the chains back after a few dozen slots. Then strings without a run,
    // where the chains give the runs back, and another table, which bursts
    // the chains that hold them and takes them apart again. Made from a
    // seed of its own, with which all of that happens (with most seeds it
    // does, but with some the index takes its long keys first).
    run_case symbols{"symbol tables, words and strings", {}};
    const auto add_table = [&symbols](int entries) {
        for (int i = 0; i < entries; ++i) {
            symbols.pieces.push_back({0, 0});
            symbols.pieces.push_back({0, 2, 0x12});
            symbols.pieces.push_back({0, 1, 'k'});
            symbols.pieces.push_back({0, 17});
        }
    };
    for (int i = 0; i < 700; ++i) {
        symbols.pieces.push_back({0, 0});
    }
    add_table(800);
    for (int i = 0; i < 6000; ++i) {
        symbols.pieces.push_back({static_cast<std::uint8_t>('A' + i * 7 % 26), 1,
                                  static_cast<std::uint8_t>('a' + i * 11 % 26)});
    }
    add_table(300);
    for (int i = 0; i < 100; ++i) {
        symbols.pieces.push_back({0, 0});
    }
    // Hundreds of runs of one value in the window, few bytes after them: a
    // slot's answer is among the runs followed by its own next byte, or the
    // oldest run as long as its own run, far back along them.
    run_case crowded{"hundreds of runs of one value, three bytes after them", {}};
    for (int i = 0; i < 3000; ++i) {
        crowded.pieces.push_back(
            {' ', 1 + rng() % 18, static_cast<std::uint8_t>("qrs"[rng() % 3])});
    }
    cases.push_back(crowded);
    // Lengths that climb and fall, each met several times, so that the
    // walk to the oldest run of a length passes by runs no longer than one
    // it met, and never by one it needs.
    run_case stairs{"runs climbing from 3 to 20 and falling again", {}};
    for (int round = 0; round < 40; ++round) {
        for (std::size_t step = 0; step < 36; ++step) {
            const std::size_t length = step < 18 ? 3 + step : 38 - step;
            for (std::size_t again = 1 + rng() % 3; again > 0; --again) {
                stairs.pieces.push_back({0, 0});
                stairs.pieces.push_back(
                    {'-', length, rng() % 4 == 0 ? std::uint8_t{'r'} : std::uint8_t{'q'}});
            }
        }
    }
    cases.push_back(stairs);
    // Runs of every value followed by every byte, among runs of spaces that
    // keep the runs apart: pairs that share a hashed chain must be told
    // apart by their bytes.
    run_case every{"runs of every value, each followed by any byte", {}};
    for (int i = 0; i < 6000; ++i) {
        every.pieces.push_back({' ', 1 + rng() % 18, 'q'});
        const auto value = static_cast<std::uint8_t>(rng());
        auto then = static_cast<std::uint8_t>(1 + rng() % 255);
        then = then == value ? static_cast<std::uint8_t>(then % 255 + 1) : then;
        every.pieces.push_back({value, 1 + rng() % 20, then});
    }
    cases.push_back(every);
    // A value gone for longer than the chains' ring, then back: its runs
    // start over, the first one a long one that the chains reach inside
    // before its end.
    run_case gone{"runs of a value, then none for 9,000 and 17,000 bytes, then runs again", {}};
    for (const std::size_t gap : {0u, 9000u, 0u, 8150u, 17000u}) {
        for (std::size_t words = gap / 5; words > 0; --words) {
            gone.pieces.push_back({0, 0});
        }
        gone.pieces.push_back({'z', gap > 16000 ? 600u : 3u, 'q'});
        for (int i = 0; i < 200; ++i) {
            gone.pieces.push_back({'z', 2 + rng() % 19, 'q'});
            gone.pieces.push_back({0, 0});
        }
    }
    cases.push_back(gone);
    // Data that starts with zeros joins the zero prefix, which the chains
    // add only from their floor: runs of zeros then meet the floor's
    // candidate and the prefix's run cut at the floor.
    for (const std::size_t zeros : {1u, 3u, 17u, 18u, 19u, 40u, 3000u, 4100u}) {
        run_case floor{"data starting with " + std::to_string(zeros) + " zeros, then runs of zeros",
                       {{0, zeros, 'q'}}};
        for (int i = 0; i < 400; ++i) {
            floor.pieces.push_back(
                {0, 1 + rng() % 20, rng() % 2 == 0 ? std::uint8_t{'q'} : std::uint8_t{'r'}});
            floor.pieces.push_back({0, 0});
        }
        cases.push_back(floor);
    }
    for (const std::size_t tail : {1u, 2u, 3u, 4u, 17u, 18u, 19u, 30u}) {
        run_case ending{"words, then a run of " + std::to_string(tail) + " at the end",
                        words_and_runs(rng, 300, {' ', 0}, 20)};
        ending.pieces.push_back({' ', tail});
        cases.push_back(ending);
    }
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reference_and_stitched(from_run_pieces(rng, c.pieces), {4095u, 16384u});
        ASSERT_FALSE(HasFailure());
    }
    SCOPED_TRACE(symbols.name);
    std::mt19937 symbols_rng(1);
    expect_reference_and_stitched(from_run_pieces(symbols_rng, symbols.pieces), {4095u, 16384u});
}

// The one path of the runs' search that a whole parse seldom takes: the
// oldest run of a value found again from the slot's own chain of older runs,
// after no slot asked for that value for most of a ring. A run that ends
// exactly where the window starts still has its last position in the
// window, and is the oldest run there.
TEST(ByteRuns, OldestRunFoundAgainKeepsOneEndingAtTheWindowStart) {
    using chains = kerv::text_chains<kerv::MIN_MATCH, 12>;  // any bucket count will do
    using chains_ring = chains::buckets;
    // Run ends: one too old for any window, one at the slot's window start,
    // and the slot's own run. The first is far enough back that the value's
    // oldest-run mark is stale by the slot's time, near enough that the
    // second run still linked to it.
    const std::uint32_t first = 100;
    const std::uint32_t at_start = first + chains_ring::RING_SIZE / 2;
    const std::uint32_t slot = at_start + kerv::MAX_BACK;
    ASSERT_GE(slot - first, chains_ring::RING_SIZE - chains::MOST_AHEAD);
    ASSERT_LT(at_start - first, chains_ring::RING_SIZE);
    // Filler with no byte three times in a row, and runs of exactly three.
    bytes data(slot + 64);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>('a' + i % 7);
    }
    for (const std::uint32_t run : {first, at_start, slot}) {
        std::fill_n(data.begin() + run, 3, std::uint8_t{'x'});
    }
    auto held = std::make_unique<chains>();
    held->clear(true);
    held->insert_range(data.data(), 0, slot + 32);
    EXPECT_EQ(held->older_run(slot), at_start);
    EXPECT_EQ(held->oldest_run('x', slot, slot - kerv::MAX_BACK), at_start);
    // One position later the window has passed it, and no run is left.
    EXPECT_EQ(held->oldest_run('x', slot, slot - kerv::MAX_BACK + 1), kerv::NO_POSITION);
}

}  // namespace

namespace {

// Inputs that repeat stretches of themselves further back than the window:
// the encoder copies its own earlier slots there, moved by the distance.
// Each part is new text, or a copy of earlier bytes of the input; the cases
// put the copy at the input's end, copies of copies, a copy broken by one
// changed byte, a second repeat whose earlier slots were themselves copied,
// the shortest distance (a whole window), a repeat too short to copy and a
// run of zeros, which the parse steps through instead.
constexpr std::size_t NEW = SIZE_MAX;
constexpr std::size_t ZEROS = SIZE_MAX - 1;
constexpr std::size_t UNCHANGED = SIZE_MAX;
struct repeat_part {
    std::size_t length;
    std::size_t from = NEW;              // where the copied bytes begin in the input
    std::size_t changed_at = UNCHANGED;  // one byte of the copy made different
};

// New text: letters of a small alphabet, so that windows hold many short
// matches but no stretch repeats by chance; runs of zeros where asked.
bytes from_repeat_parts(std::mt19937& rng, const std::vector<repeat_part>& parts) {
    bytes data;
    for (const repeat_part& p : parts) {
        for (std::size_t i = 0; i < p.length; ++i) {
            // Byte by byte, so that a copy may overlap what it copies.
            data.push_back(p.from == NEW     ? static_cast<std::uint8_t>('a' + rng() % 16)
                           : p.from == ZEROS ? std::uint8_t{0}
                                             : data[p.from + i]);
        }
        if (p.changed_at != UNCHANGED) {
            data[data.size() - p.length + p.changed_at] ^= 0x20;
        }
    }
    return data;
}

struct repeat_case {
    std::string name;
    std::vector<repeat_part> parts;
    std::vector<std::uint32_t> distances;  // of the repeats the encoder finds
};

TEST(Repeats, CopiedSlotsAreTheReferenceWalksAndTheRepeatsAreFound) {
    const repeat_case cases[] = {
        {"a stretch stored twice, the copy at the input's end", {{14003}, {14003, 0}}, {14003}},
        {"a stretch stored three times: copies of a copy", {{13000}, {26000, 0}}, {13000}},
        {"a copy with one byte changed in its middle",
         {{30000}, {30000, 0, 15000}, {600}},
         {30000, 30000}},
        // The second copy's first half lies in the first copy, its second in
        // new text: it repeats nowhere else.
        {"a second repeat whose earlier slots were copied",
         {{14000}, {14000, 0}, {10000}, {14000, 21000}, {300}},
         {14000, 17000}},
        {"a pattern a window long, over and over", {{4096}, {26000, 0}}, {4096}},
        {"a repeat too short to copy", {{12000}, {12000, 0}, {500}}, {}},
        // Zeros equal the zeros a window back, but their 18-byte slots would
        // seldom start where the earlier ones did: the parse steps through
        // them on its own.
        {"a long run of zeros is no repeat", {{3000}, {40000, ZEROS}, {3000}}, {}},
    };
    // Which repeats are found depends on the finder's table as well as the
    // data (it finds most, not all): one fixed input for each case keeps the
    // expectation exact; fuzz/repeats tries others.
    std::mt19937 rng(20261221);
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = from_repeat_parts(rng, c.parts);
        bytes space = position_space(data);
        const auto end = static_cast<std::uint32_t>(space.size());
        space.resize(space.size() + kerv::COMPRESS_SLACK);
        std::vector<std::uint32_t> distances;
        for (const kerv::repeat& r : kerv::find_repeats(space.data(), end, kerv::PREFIX_LEN)) {
            distances.push_back(r.distance);
            EXPECT_GE(r.until - r.from, kerv::REPEAT_MIN);
        }
        EXPECT_EQ(distances, c.distances);
        expect_reference_and_stitched(data, {16384u});
        // Threads asked for: where repeats cover most of the data the call
        // copies them on the calling thread; the file is the same.
        bytes one;
        bytes threaded;
        ASSERT_EQ(kerv::pack(data, one), kerv::pack_status::ok);
        ASSERT_EQ(kerv::pack(data, threaded, {.threads = 4}), kerv::pack_status::ok);
        EXPECT_TRUE(threaded == one);
        ASSERT_FALSE(HasFailure());
    }
}

}  // namespace
