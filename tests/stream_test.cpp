// The streaming decoder against kerv_unpack: the worked examples, the corpus
// and damaged files, each cut into input and output chunks of many sizes,
// give the same status and, on success, the same bytes; and the input it
// takes in is where the file ends for kerv_unpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/format.h"
#include "kerv/kerv.h"
#include "kerv/kerv.hpp"
#include "tests/support.h"

namespace {

using kerv::test::bytes;
using kerv::test::corpus_dir;
using kerv::test::corpus_real_dir;
using kerv::test::from_hex;
using kerv::test::read_file;

static_assert(KERV_STREAM_RING_SIZE == kerv::WINDOW_SIZE);
static_assert(sizeof(kerv_stream) <= KERV_STREAM_RING_SIZE + 64, "the state's promised size");

// How a caller cuts the file and the room.
struct chunking {
    std::size_t in;   // Input bytes given at a time.
    std::size_t out;  // Output room given at a time.
    // kerv_stream_finish as the last input is given, rather than once the
    // decoder asks for more after it.
    bool finish_early = false;
};

std::string describe(const chunking& c) {
    return "input chunks of " + std::to_string(c.in) + ", output chunks of " +
           std::to_string(c.out) + (c.finish_early ? ", finished early" : "");
}

constexpr std::size_t WHOLE = 1 << 20;

// Sizes at and around the fast loop's margins (41 input bytes, 168 bytes of
// room), the sizes a board or a pipe uses, and the whole file at once.
const std::vector<chunking> CHUNKINGS = {
    {1, 1},         {1, 256},       {7, 1},       {7, 256},           {64, 1},
    {64, 256},      {512, 1},       {512, 256},   {40, 167},          {41, 168},
    {42, 169},      {3, 65536},     {512, 65536}, {WHOLE, 168},       {WHOLE, 4095},
    {WHOLE, 65536}, {WHOLE, WHOLE}, {5, 3, true}, {WHOLE, 100, true},
};

// What the room holds before each step.
constexpr std::uint8_t UNTOUCHED = 0xA5;

struct outcome {
    kerv_status status = KERV_OK;
    bytes data;
    std::size_t taken = 0;  // total_in at the end.
};

// Runs the decoder as a caller does: a chunk of input whenever it asks for
// more, fresh room whenever it is full, kerv_stream_finish once the file is
// given. Checks on the way that the counts move with the pointers.
outcome stream_decode(const bytes& file, const chunking& how) {
    kerv_stream stream;
    kerv_stream_init(&stream);
    outcome got;
    bytes room(how.out);
    std::size_t given = 0;
    const std::uint8_t* next_in = nullptr;
    std::size_t avail_in = 0;
    bool finished = false;
    for (std::size_t steps = 0;; ++steps) {
        if (steps > 8 * (file.size() + 64)) {
            ADD_FAILURE() << "no end after " << steps << " steps";
            return got;
        }
        if (avail_in == 0 && given < file.size()) {
            next_in = file.data() + given;
            avail_in = std::min(how.in, file.size() - given);
            given += avail_in;
            if (how.finish_early && given == file.size()) {
                kerv_stream_finish(&stream);
                finished = true;
            }
        } else if (avail_in == 0 && !finished) {
            kerv_stream_finish(&stream);
            finished = true;
        }
        std::fill(room.begin(), room.end(), UNTOUCHED);
        std::uint8_t* next_out = room.data();
        std::size_t avail_out = room.size();
        const std::uint8_t* const in_before = next_in;
        const std::size_t avail_in_before = avail_in;
        const std::uint32_t total_in_before = stream.total_in;
        const kerv_status status =
            kerv_stream_step(&stream, &next_in, &avail_in, &next_out, &avail_out);
        const auto taken = static_cast<std::size_t>(next_in - in_before);
        const auto made = static_cast<std::size_t>(next_out - room.data());
        EXPECT_EQ(taken, avail_in_before - avail_in);
        EXPECT_EQ(made, room.size() - avail_out);
        EXPECT_EQ(stream.total_in - total_in_before, taken);
        got.data.insert(got.data.end(), room.begin(), room.begin() + static_cast<long>(made));
        EXPECT_EQ(stream.total_out, got.data.size());
        if (status == KERV_NEEDS_INPUT) {
            EXPECT_EQ(avail_in, 0u);
            if (finished) {
                ADD_FAILURE() << "asks for input after kerv_stream_finish";
                return got;
            }
            continue;
        }
        if (status == KERV_NEEDS_OUTPUT) {
            EXPECT_EQ(avail_out, 0u);
            continue;
        }
        if (status == KERV_OK) {
            // Room may be scribbled on past the bytes restored, but never past
            // the last byte of the file.
            EXPECT_TRUE(std::all_of(room.begin() + static_cast<long>(made), room.end(),
                                    [](std::uint8_t b) { return b == UNTOUCHED; }))
                << "written past the last byte restored";
        }
        got.status = status;
        got.taken = stream.total_in;
        break;
    }
    // The answer stays, and nothing more is taken in or restored.
    const std::uint8_t more[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t* next_in_after = more;
    std::size_t avail_in_after = sizeof more;
    std::uint8_t* next_out = room.data();
    std::size_t avail_out = room.size();
    EXPECT_EQ(kerv_stream_step(&stream, &next_in_after, &avail_in_after, &next_out, &avail_out),
              got.status);
    EXPECT_EQ(avail_in_after, sizeof more);
    EXPECT_EQ(avail_out, room.size());
    return got;
}

outcome whole_decode(const bytes& file) {
    outcome want;
    kerv_header header{};
    if (kerv_read_header(file.data(), file.size(), &header) != KERV_OK) {
        want.status = KERV_NO_HEADER;
        return want;
    }
    want.data.resize(header.orig_size);
    std::size_t written = 0;
    want.status =
        kerv_unpack(file.data(), file.size(), want.data.data(), want.data.size(), &written);
    want.data.resize(written);
    return want;
}

// The shortest start of `file` that kerv_unpack restores in full: where a
// caller reading a longer stream finds the file's end.
void expect_taken_is_the_end(const bytes& file, const outcome& got) {
    ASSERT_LE(got.taken, file.size());
    const outcome at_end =
        whole_decode(bytes(file.begin(), file.begin() + static_cast<long>(got.taken)));
    EXPECT_EQ(kerv_status_name(at_end.status), std::string("ok"));
    EXPECT_TRUE(at_end.data == got.data);
    if (got.taken > 0) {
        const bytes shorter(file.begin(), file.begin() + static_cast<long>(got.taken - 1));
        EXPECT_NE(kerv_status_name(whole_decode(shorter).status), std::string("ok"))
            << "a byte less is enough: " << got.taken - 1;
    }
}

// The decoder's answer for `file` under every chunking in `table` is
// kerv_unpack's; returns the status.
kerv_status expect_like_unpack(const bytes& file, const std::vector<chunking>& table) {
    const outcome want = whole_decode(file);
    for (const chunking& how : table) {
        SCOPED_TRACE(describe(how));
        const outcome got = stream_decode(file, how);
        EXPECT_EQ(kerv_status_name(got.status), std::string(kerv_status_name(want.status)));
        if (want.status == KERV_OK && got.status == KERV_OK) {
            EXPECT_EQ(got.data.size(), want.data.size());
            EXPECT_TRUE(got.data == want.data) << "the bytes differ";
            expect_taken_is_the_end(file, got);
        }
        if (::testing::Test::HasFailure()) {
            break;  // One chunking's report is enough to go on.
        }
    }
    return want.status;
}

TEST(StreamExamples, EveryExampleUnderEveryChunking) {
    for (const kerv::test::example& ex : kerv::test::examples()) {
        SCOPED_TRACE(ex.kind + ": " + ex.name);
        const kerv_status status = expect_like_unpack(ex.file, CHUNKINGS);
        if (ex.kind == "pack" || ex.kind == "unpack") {
            EXPECT_EQ(status, KERV_OK);
        } else {
            EXPECT_EQ(kerv_status_name(status), ex.kind);
        }
    }
}

// References whose bytes lie outside the history, from the first slot on,
// and the end decided by the header alone.
TEST(StreamEdges, OutsideTheHistoryAndTheEnd) {
    const struct {
        const char* name;
        const char* file;
        const char* restored;  // For a file that restores.
        kerv_status status;
    } cases[] = {
        {"source at the current end: 0xFF", "00 01 00 01 00 00 00 00 00 ee f5",
         "ff ff ff ff ff ff ff ff", KERV_OK},
        {"a literal, then a source 4,095 back: 16 bytes before the prefix and two of it, "
         "then a source at the current end past the first 4,096 positions",
         "00 03 00 01 00 00 00 00 01 41 f0 ff 01 02",
         "41 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 00 00 ff ff ff ff ff", KERV_OK},
        {"the header counts less than the groups: the rest is not read",
         "00 01 00 00 00 00 00 00 ff 61 62 63 64 65 66 67 68", "61 62 63 64 65 66 67 68", KERV_OK},
        {"the reserved bytes are missing", "00 01 00 00 00 00", "", KERV_DATA_ENDS_EARLY},
        {"nothing to restore, no reserved bytes", "00 00 00 00", "", KERV_OK},
        {"nothing to restore, but cut short", "00 00 00 02 00 00 00 00", "", KERV_TRUNCATED},
        {"all restored, but cut short of packed_size", "00 01 00 02 00 00 00 00 01 61 ee f4 00", "",
         KERV_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes file = from_hex(c.file);
        EXPECT_EQ(expect_like_unpack(file, CHUNKINGS), c.status);
        if (c.status == KERV_OK) {
            EXPECT_EQ(stream_decode(file, {1, 1}).data, from_hex(c.restored));
        }
    }
}

TEST(StreamCorpus, CompressedFilesUnderEveryChunking) {
    int files = 0;
    for (const std::filesystem::path& expected :
         {corpus_dir() / "expected", corpus_real_dir() / "expected"}) {
        if (!std::filesystem::is_directory(expected)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(expected)) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(expect_like_unpack(read_file(entry.path()), CHUNKINGS), KERV_OK);
            ++files;
        }
    }
    if (files == 0) {
        GTEST_SKIP() << "no compressed corpus files under " << corpus_dir() << " or "
                     << corpus_real_dir();
    }
}

// Cuts and flipped bytes of a packed text, and random files whose headers
// ask for about as much as they hold, under a few chunkings each.
TEST(StreamDamage, CutsFlipsAndRandomFiles) {
    const std::vector<chunking> few = {{1, 1}, {7, 256}, {64, 3}, {WHOLE, 65536}, {5, 200, true}};
    const std::uint32_t seed = 0x5EED31;
    std::mt19937 rng(seed);
    bytes text(3000);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>("a stream in a ring "[i % 19] ^ (rng() % 9 == 0));
    }
    bytes good;
    ASSERT_EQ(kerv::pack(text, good), kerv::pack_status::ok);
    for (std::size_t cut = 0; cut <= good.size();
         cut += cut < 16 || cut + 40 > good.size() ? 1u : 37u) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expect_like_unpack(bytes(good.begin(), good.begin() + static_cast<long>(cut)), few);
    }
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        bytes file = good;
        for (std::uint32_t f = 0, flips = 1 + rng() % 4; f < flips; ++f) {
            const std::size_t at = rng() % 4 == 0 ? rng() % 8 : rng() % file.size();
            file[at] = static_cast<std::uint8_t>(file[at] ^ (1u << (rng() % 8)));
        }
        expect_like_unpack(file, few);
    }
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", random file " + std::to_string(round));
        bytes file(rng() % 2000);
        for (auto& b : file) {
            b = static_cast<std::uint8_t>(rng());
        }
        if (file.size() >= 4) {
            file[0] = static_cast<std::uint8_t>(rng() % 2);
            file[2] = 0;
            file[3] = static_cast<std::uint8_t>(rng() % 4);
        }
        expect_like_unpack(file, few);
    }
}

TEST(StreamArguments, NullPointersAreRefusedAndChangeNothing) {
    kerv_stream stream;
    kerv_stream_init(&stream);
    const bytes file = from_hex("00 01 00 01 00 00 00 00 01 61 ee f4");
    const std::uint8_t* next_in = file.data();
    std::size_t avail_in = file.size();
    std::uint8_t room[8];
    std::uint8_t* next_out = room;
    std::size_t avail_out = sizeof room;
    const std::uint8_t* null_in = nullptr;
    std::uint8_t* null_out = nullptr;
    std::size_t one = 1;
    EXPECT_EQ(kerv_stream_step(nullptr, &next_in, &avail_in, &next_out, &avail_out),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, nullptr, &avail_in, &next_out, &avail_out),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, &next_in, nullptr, &next_out, &avail_out),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, &next_in, &avail_in, nullptr, &avail_out),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, &next_in, &avail_in, &next_out, nullptr),
              KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, &null_in, &one, &next_out, &avail_out), KERV_BAD_ARGUMENT);
    EXPECT_EQ(kerv_stream_step(&stream, &next_in, &avail_in, &null_out, &one), KERV_BAD_ARGUMENT);
    EXPECT_EQ(stream.total_in, 0u);
    kerv_stream_init(nullptr);
    kerv_stream_finish(nullptr);
    // NULL with a count of 0 is an empty chunk; the decoder then goes on.
    std::size_t none = 0;
    EXPECT_EQ(kerv_stream_step(&stream, &null_in, &none, &null_out, &none), KERV_NEEDS_INPUT);
    EXPECT_EQ(kerv_stream_step(&stream, &next_in, &avail_in, &next_out, &avail_out), KERV_OK);
    EXPECT_EQ(bytes(room, room + 8), bytes(8, 0x61));
}

// The C++ class, over a file cut in three and room for a few bytes at once.
TEST(StreamDecoderClass, RestoresAFileInPieces) {
    bytes data(5003);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>("ring of four thousand "[i % 22]);
    }
    bytes file;
    ASSERT_EQ(kerv::pack(data, file), kerv::pack_status::ok);
    file.push_back(0x99);  // Something after the file, to be left alone.
    kerv::stream_decoder decoder;
    bytes got;
    std::uint8_t room[300];
    std::span<const std::uint8_t> rest(file);
    kerv::stream_status status = kerv::stream_status::needs_input;
    while (status == kerv::stream_status::needs_input ||
           status == kerv::stream_status::needs_output) {
        const std::size_t given = std::min<std::size_t>(rest.size(), 1000);
        std::span<const std::uint8_t> in = rest.first(given);
        std::span<std::uint8_t> out(room);
        status = decoder.step(in, out);
        rest = rest.subspan(given - in.size());
        got.insert(got.end(), room, room + (sizeof room - out.size()));
        if (rest.empty()) {
            decoder.finish();
        }
    }
    EXPECT_EQ(status, kerv::stream_status::done);
    EXPECT_EQ(got, bytes(data.begin(), data.begin() + 5000));
    EXPECT_EQ(decoder.total_out(), 5000u);
    // The padding and the byte after the file are left.
    EXPECT_EQ(decoder.total_in(), file.size() - rest.size());
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), 0x99);
    EXPECT_LE(rest.size(), 4u);

    decoder.reset();
    std::span<const std::uint8_t> cut = std::span<const std::uint8_t>(file).first(10);
    std::span<std::uint8_t> out(room);
    EXPECT_EQ(decoder.step(cut, out), kerv::stream_status::needs_input);
    decoder.finish();
    EXPECT_EQ(decoder.step(cut, out), kerv::stream_status::truncated);
}

}  // namespace
