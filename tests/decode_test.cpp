// The token decoder: hand-written streams for each rule of the format, the end
// rule and its failures, round trips through the encoder, and damaged input.
// Streams are built here byte by byte, independent of the encoder, so that a
// fault shared by both sides cannot cancel out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/pullfile.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "tests/support.h"

namespace {

using kerv::unpack_status;
using kerv::test::bytes;
using kerv::test::corpus_dir;
using kerv::test::read_file;
using kerv::test::unpack_exact;
using kerv::test::unpack_portable;

// Writes a compressed file item by item. Positions are given as stored (the
// 12-bit value) or as a distance back from the current end, which is turned
// into the stored value the way the format defines it: the source position
// modulo 4,096.
class stream_builder {
  public:
    stream_builder() : bytes_(kerv::HEADER_LEN, 0) {}

    stream_builder& literal(std::uint8_t byte) {
        begin_slot();
        bytes_[flag_at_] = static_cast<std::uint8_t>(bytes_[flag_at_] | (1u << slot_));
        bytes_.push_back(byte);
        ++slot_;
        produced_ += 1;
        return *this;
    }

    stream_builder& literals(const bytes& run) {
        for (std::uint8_t byte : run) {
            literal(byte);
        }
        return *this;
    }

    stream_builder& reference(std::uint32_t position, std::uint32_t length) {
        begin_slot();
        bytes_.push_back(static_cast<std::uint8_t>(position & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - 3)));
        ++slot_;
        produced_ += length;
        return *this;
    }

    stream_builder& back(std::uint32_t distance, std::uint32_t length) {
        return reference((kerv::PREFIX_LEN + produced_ - distance) % 4096, length);
    }

    // Header and groups, with packed_units counting them, padded to a
    // multiple of 4 with copies of the last byte.
    bytes file(std::uint16_t orig_units) const {
        bytes out = unpadded(orig_units);
        const std::uint8_t pad = out.back();
        while (out.size() % 4 != 0) {
            out.push_back(pad);
        }
        return out;
    }

    bytes unpadded(std::uint16_t orig_units) const {
        bytes out = bytes_;
        const auto packed_units = static_cast<std::uint16_t>(out.size() / 8);
        out[0] = static_cast<std::uint8_t>(orig_units >> 8);
        out[1] = static_cast<std::uint8_t>(orig_units & 0xFF);
        out[2] = static_cast<std::uint8_t>(packed_units >> 8);
        out[3] = static_cast<std::uint8_t>(packed_units & 0xFF);
        return out;
    }

  private:
    void begin_slot() {
        if (slot_ == 8) {
            slot_ = 0;
            flag_at_ = bytes_.size();
            bytes_.push_back(0);
        }
    }

    bytes bytes_;
    std::size_t flag_at_ = 0;
    std::uint32_t slot_ = 8;
    std::uint32_t produced_ = 0;
};

// Bytes in which a source read from the wrong place shows.
bytes filler(std::size_t n, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng() & 0xFF);
    }
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bytes repeat(std::uint8_t byte, std::size_t n) {
    return bytes(n, byte);
}

bytes head(const bytes& all, std::size_t n) {
    return bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

struct decoded {
    unpack_status status;
    std::size_t written;
    bytes data;  // The first `written` bytes of the output.
};

// Decodes `file` into a buffer of exactly `capacity` bytes (the declared size
// unless given) that is followed by a guard region, which must come back
// untouched whatever the result.
decoded decode_with(
    const std::function<unpack_status(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                      std::size_t&)>& decoder,
    const bytes& file, std::size_t capacity) {
    constexpr std::size_t GUARD = 64;
    bytes buffer(capacity + GUARD);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const bytes before = buffer;
    std::size_t written = 12345;
    const unpack_status status =
        decoder(file, std::span<std::uint8_t>(buffer.data(), capacity), written);
    EXPECT_TRUE(std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(capacity), buffer.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(capacity)))
        << "bytes written past the output buffer";
    if (status == unpack_status::ok) {
        EXPECT_LE(written, capacity);
    } else {
        EXPECT_EQ(written, 0u) << "a failed decode reports bytes written";
    }
    buffer.resize(std::min(written, capacity));
    return {status, written, buffer};
}

std::size_t declared_size(const bytes& file) {
    kerv::header_info info{};
    return kerv::read_header(file, info) ? info.orig_size : 0;
}

decoded decode(const bytes& file) {
    return decode_with(kerv::unpack, file, declared_size(file));
}
decoded decode(const bytes& file, std::size_t capacity) {
    return decode_with(kerv::unpack, file, capacity);
}

std::string name_of(unpack_status status) {
    switch (status) {
        case unpack_status::ok:
            return "ok";
        case unpack_status::no_header:
            return "no_header";
        case unpack_status::truncated:
            return "truncated";
        case unpack_status::data_ends_early:
            return "data_ends_early";
        case unpack_status::buffer_too_small:
            return "buffer_too_small";
    }
    return "not a status";
}

// Fast and exact decoders agree, the answer is one of the statuses, and a
// success restores exactly the declared size.
void expect_consistent(const bytes& file) {
    const decoded fast = decode(file);
    const decoded exact = decode_with(unpack_exact, file, declared_size(file));
    ASSERT_NE(name_of(fast.status), "not a status");
    const decoded portable = decode_with(unpack_portable, file, declared_size(file));
    ASSERT_EQ(name_of(fast.status), name_of(exact.status));
    ASSERT_EQ(name_of(portable.status), name_of(exact.status));
    if (fast.status == unpack_status::ok) {
        EXPECT_EQ(fast.written, declared_size(file));
        EXPECT_EQ(fast.data, exact.data);
        EXPECT_EQ(portable.data, exact.data);
    }
    // Reading no further than the bound gives the same answer.
    kerv::header_info info{};
    if (kerv::read_header(file, info) && file.size() > kerv::unpack_input_bound(info)) {
        const decoded bounded = decode(head(file, kerv::unpack_input_bound(info)));
        EXPECT_EQ(name_of(bounded.status), name_of(fast.status));
        EXPECT_EQ(bounded.data, fast.data);
    }
}

bytes packed(const bytes& data) {
    bytes file;
    EXPECT_EQ(kerv::pack(data, file), kerv::pack_status::ok);
    return file;
}

bytes first_units(const bytes& data) {
    return head(data, data.size() / 8 * 8);
}

// The worked examples: what each file restores, or the status it fails with.
TEST(DecodeExamples, RestoreTheDeclaredBytes) {
    for (const char* kind : {"pack", "unpack"}) {
        for (const kerv::test::example& ex : kerv::test::examples(kind)) {
            SCOPED_TRACE(ex.name);
            const bytes expected = ex.kind == "pack" ? first_units(ex.data) : ex.data;
            const decoded got = decode(ex.file);
            ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
            EXPECT_EQ(got.written, expected.size());
            EXPECT_EQ(got.data, expected);
            expect_consistent(ex.file);
        }
    }
}

TEST(DecodeExamples, FailuresGiveTheirStatus) {
    for (const char* kind : {"no_header", "truncated", "data_ends_early"}) {
        for (const kerv::test::example& ex : kerv::test::examples(kind)) {
            SCOPED_TRACE(ex.name);
            EXPECT_EQ(name_of(decode(ex.file).status), kind);
            expect_consistent(ex.file);
        }
    }
}

// Streams no run of the encoder is guaranteed to produce, each aimed at one
// rule of reference resolution.
struct handmade {
    const char* name;
    std::function<void(stream_builder&)> items;
    bytes expected;  // A multiple of 8 bytes, all of what the items produce.
};

std::vector<handmade> handmade_cases() {
    const bytes lead = filler(4122);  // History length 8,200 after it.
    const auto slice = [&lead](std::size_t from, std::size_t n) {
        return bytes(lead.begin() + static_cast<std::ptrdiff_t>(from),
                     lead.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    const bytes lead4100 = slice(0, 4100);
    return {
        {"position 0 first: three zeros of the prefix",
         [](stream_builder& s) {
             s.reference(0, 3).literals({1, 2, 3, 4, 5});
         },
         {0, 0, 0, 1, 2, 3, 4, 5}},
        {"position 4077 first: its last zero repeated",
         [](stream_builder& s) {
             s.reference(4077, 18).literals({1, 2, 3, 4, 5, 6});
         },
         concat({repeat(0, 18), {1, 2, 3, 4, 5, 6}})},
        {"from the prefix into the data and on into its own bytes",
         [](stream_builder& s) {
             s.literals({0x41, 0x42}).reference(4076, 6);
         },
         {0x41, 0x42, 0, 0, 0x41, 0x42, 0, 0}},
        {"distance 2 length 5 repeats A B",
         [](stream_builder& s) {
             s.literals({0x41, 0x42}).reference(4078, 5).literal(0x43);
         },
         {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x43}},
        {"distance 1 length 18 repeats the last byte",
         [](stream_builder& s) {
             s.literal(0x41).reference(4078, 18).literals({1, 2, 3, 4, 5});
         },
         concat({repeat(0x41, 19), {1, 2, 3, 4, 5}})},
        {"distance 8 length 18",
         [](stream_builder& s) {
             s.literals({1, 2, 3, 4, 5, 6, 7, 8}).back(8, 18).literals({9, 9, 9, 9, 9, 9});
         },
         concat({{1, 2, 3, 4, 5, 6, 7, 8},
                 {1, 2, 3, 4, 5, 6, 7, 8},
                 {1, 2, 3, 4, 5, 6, 7, 8},
                 {1, 2},
                 repeat(9, 6)})},
        {"distance 9 length 18",
         [](stream_builder& s) {
             s.literals({1, 2, 3, 4, 5, 6, 7, 8, 9}).back(9, 18).literals({7, 7, 7, 7, 7});
         },
         concat({{1, 2, 3, 4, 5, 6, 7, 8, 9},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9},
                 repeat(7, 5)})},
        {"history 8,200, position 5: source 8,197",
         [lead](stream_builder& s) {
             s.literals(lead).reference(5, 3).literals({1, 2, 3});
         },
         concat({lead, slice(8197 - 4078, 3), {1, 2, 3}})},
        {"history 8,200, position 4,080: source 8,176",
         [lead](stream_builder& s) {
             s.literals(lead).reference(4080, 3).literals({1, 2, 3});
         },
         concat({lead, slice(8176 - 4078, 3), {1, 2, 3}})},
        {"distance 4,095, the farthest",
         [lead4100](stream_builder& s) { s.literals(lead4100).reference(4083, 3).literal(1); },
         concat({lead4100, slice(5, 3), {1}})},
        {"eight references in one group (flag 00)",
         [](stream_builder& s) {
             s.literals({1, 2, 3, 4, 5, 6, 7}).back(7, 7);
             s.back(14, 3).back(1, 3).back(20, 3).back(4, 4).back(2, 5).back(32, 18);
             s.back(9, 3).back(53, 3);
         },
         concat({{1, 2, 3, 4, 5, 6, 7},
                 {1, 2, 3, 4, 5, 6, 7},
                 {1, 2, 3},
                 {3, 3, 3},
                 {1, 2, 3},
                 {3, 1, 2, 3},
                 {2, 3, 2, 3, 2},
                 {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 3},
                 {3, 4, 5},
                 {1, 2, 3}})},
        {"a literal then seven references (flag 01)",
         [](stream_builder& s) {
             s.literal(0x10);
             for (int i = 0; i < 7; ++i) {
                 s.back(1, 3);
             }
             s.literals({1, 2});
         },
         concat({repeat(0x10, 22), {1, 2}})},
        // The longest group there is, whose last reference ends the data: copies
        // in chunks must not spill past the end of the output.
        {"eight references of 18 bytes end the data",
         [](stream_builder& s) {
             s.literals({1, 2, 3, 4, 5, 6, 7, 8});
             for (int i = 0; i < 8; ++i) {
                 s.back(8, 18);
             }
         },
         [] {
             bytes out;
             for (int i = 0; i < 19; ++i) {
                 out = concat({out, {1, 2, 3, 4, 5, 6, 7, 8}});
             }
             return out;
         }()},
        // Sources no encoder writes: bytes from outside the history are 0xFF.
        {"source before offset 0", [](stream_builder& s) { s.reference(4090, 8); },
         concat({repeat(0xFF, 6), repeat(0, 2)})},
        {"source 1 before offset 0",
         [](stream_builder& s) {
             s.literals({0x41, 0x42}).reference(4095, 6);
         },
         {0x41, 0x42, 0xFF, 0, 0, 0, 0, 0}},
        {"source at the current end, at the start",
         [](stream_builder& s) {
             s.reference(4078, 5).literals({1, 2, 3});
         },
         concat({repeat(0xFF, 5), {1, 2, 3}})},
        {"source at the current end, in the data",
         [](stream_builder& s) { s.literals(filler(20, 7)).reference((4078 + 20) % 4096, 4); },
         concat({filler(20, 7), repeat(0xFF, 4)})},
    };
}

// Each case runs as written, where its references are decoded near the end of
// the output, and followed by more literals, where the fast loop takes them.
TEST(DecodeHandmade, ReferencesResolveAsTheFormatSays) {
    const bytes tail = filler(160, 99);
    for (const handmade& c : handmade_cases()) {
        ASSERT_EQ(c.expected.size() % 8, 0u) << c.name;
        for (const bool with_tail : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_tail ? ", with a tail" : ""));
            stream_builder s;
            c.items(s);
            bytes expected = c.expected;
            if (with_tail) {
                s.literals(tail);
                expected = concat({expected, tail});
            }
            const bytes file = s.file(static_cast<std::uint16_t>(expected.size() / 8));
            const decoded fast = decode(file);
            ASSERT_EQ(name_of(fast.status), name_of(unpack_status::ok));
            EXPECT_EQ(fast.data, expected);
            for (const auto& other : {unpack_exact, unpack_portable}) {
                const decoded got = decode_with(other, file, expected.size());
                ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
                EXPECT_EQ(got.data, expected);
            }
        }
    }
}

// When decoding ends, and what a stream that ends too soon gives.
TEST(DecodeEndRule, StopsAtTheDeclaredSizeAndNeedsOnlyWhatLiesBefore) {
    struct end_case {
        const char* name;
        bytes file;
        unpack_status status;
        bytes expected;  // When ok.
    };
    const bytes header_16 = {0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    const bytes header_8 = {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    const std::vector<end_case> cases = {
        {"the declared size is reached inside a reference; nothing follows it",
         concat({header_16, {0x00, 0xED, 0xFF}}), unpack_status::ok, repeat(0, 16)},
        {"the declared size is reached inside a group; its other references are missing",
         concat({header_8, {0x07, 1, 2, 3, 0xEE, 0xF2}}),
         unpack_status::ok,
         {1, 2, 3, 1, 2, 3, 1, 2}},
        {"the flag byte of a needed group is missing",
         concat({header_16, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}}),
         unpack_status::data_ends_early,
         {}},
        {"a needed literal is missing",
         concat({header_8, {0xFF, 1, 2, 3, 4, 5, 6, 7}}),
         unpack_status::data_ends_early,
         {}},
        {"the second byte of a needed reference is missing",
         concat({header_8, {0x7F, 1, 2, 3, 4, 5, 6, 7, 0xEE}}),
         unpack_status::data_ends_early,
         {}},
        {"the header promises one unit more than the groups hold",
         {0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0xEE, 0xF3, 0xF3, 0xF3,
          0xF3},
         unpack_status::data_ends_early,
         {}},
        {"nothing to restore and no group at all", {0x00, 0x00, 0x00, 0x00}, unpack_status::ok, {}},
        {"nothing to restore, but the file is shorter than declared",
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         unpack_status::truncated,
         {}},
        {"groups complete, but the file is shorter than declared",
         {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9},
         unpack_status::truncated,
         {}},
        {"no header", {}, unpack_status::no_header, {}},
        {"three bytes of header", {0x00, 0x01, 0x00}, unpack_status::no_header, {}},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        const decoded got = decode(c.file);
        ASSERT_EQ(name_of(got.status), name_of(c.status));
        EXPECT_EQ(got.data, c.expected);
        const decoded exact = decode_with(unpack_exact, c.file, declared_size(c.file));
        EXPECT_EQ(name_of(exact.status), name_of(c.status));
    }
}

TEST(DecodeEndRule, OutputShorterThanTheDeclaredSizeIsRefused) {
    const bytes file = stream_builder().literals(filler(400)).file(50);
    std::size_t written = 1;
    // Refused before anything is decoded: the buffer stays as it was.
    bytes small(399, 0xAB);
    EXPECT_EQ(name_of(kerv::unpack(file, small, written)),
              name_of(unpack_status::buffer_too_small));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(small, repeat(0xAB, 399));
    EXPECT_EQ(name_of(decode(file, 0).status), name_of(unpack_status::buffer_too_small));

    const decoded exact_fit = decode(file, 400);
    EXPECT_EQ(name_of(exact_fit.status), name_of(unpack_status::ok));
    EXPECT_EQ(exact_fit.data, filler(400));

    // A larger buffer is fine, and nothing past the declared size is written.
    bytes big(500, 0xAB);
    ASSERT_EQ(name_of(kerv::unpack(file, big, written)), name_of(unpack_status::ok));
    EXPECT_EQ(written, 400u);
    EXPECT_EQ(head(big, 400), filler(400));
    EXPECT_EQ(bytes(big.begin() + 400, big.end()), repeat(0xAB, 100));
}

// Sizes of 0xFFFF units: 524,280 bytes each, with no overflow anywhere.
TEST(DecodeEndRule, LargestHeaderDecodes) {
    kerv::header_info info{};
    const bytes all_ff(700000, 0xFF);
    ASSERT_TRUE(kerv::read_header(all_ff, info));
    EXPECT_EQ(info.orig_units, 0xFFFF);
    EXPECT_EQ(info.packed_units, 0xFFFF);
    EXPECT_EQ(info.orig_size, 524280u);
    EXPECT_EQ(info.packed_size, 524280u);
    EXPECT_GE(kerv::unpack_input_bound(info), info.packed_size);
    EXPECT_LE(kerv::unpack_input_bound(info), 590000u);

    // All 0xFF: groups of eight literals 0xFF, 9 bytes for 8, after the header.
    const std::size_t needed = 8 + 65535 * 9;
    const decoded whole = decode(head(all_ff, needed));
    ASSERT_EQ(name_of(whole.status), name_of(unpack_status::ok));
    EXPECT_EQ(whole.data, repeat(0xFF, 524280));
    EXPECT_EQ(name_of(decode(head(all_ff, needed - 1)).status),
              name_of(unpack_status::data_ends_early));
}

// The worst case for the bound: all literals, except that the very last slot
// is a reference of which only one byte is needed.
TEST(DecodeEndRule, InputBoundCoversTheCostliestStream) {
    for (const std::uint32_t units : {1u, 2u, 100u, 65535u}) {
        SCOPED_TRACE(units);
        const bytes data = filler(units * 8 - 1, units);
        const bytes file = stream_builder().literals(data).back(1, 18).unpadded(1);
        bytes patched = file;
        patched[0] = static_cast<std::uint8_t>(units >> 8);
        patched[1] = static_cast<std::uint8_t>(units & 0xFF);
        kerv::header_info info{};
        ASSERT_TRUE(kerv::read_header(patched, info));
        EXPECT_EQ(patched.size(), kerv::unpack_input_bound(info));
        const decoded got = decode(patched);
        ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
        EXPECT_EQ(got.data, concat({data, {data.back()}}));
        patched.pop_back();
        EXPECT_EQ(name_of(decode(patched).status), name_of(unpack_status::data_ends_early));
    }
}

// Every cut of a few compressed files: before packed_size the file is
// truncated; after it, decoding succeeds from one point on (at the latest
// with the whole groups, at the earliest at packed_size) and fails before.
TEST(DecodeDamage, EveryCutOfACompressedFile) {
    std::mt19937 rng(2024);
    std::vector<bytes> inputs;
    for (const std::uint32_t alphabet : {2u, 4u, 256u}) {
        bytes data(1600);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>('a' + rng() % alphabet);
        }
        inputs.push_back(data);
    }
    inputs.push_back(bytes(1003, 'x'));  // Not a multiple of 8: its tail is not needed.
    inputs.push_back(filler(19));
    for (const bytes& data : inputs) {
        SCOPED_TRACE("input of " + std::to_string(data.size()) + " bytes");
        const bytes file = packed(data);
        kerv::header_info info{};
        ASSERT_TRUE(kerv::read_header(file, info));
        std::size_t first_ok = file.size() + 1;
        for (std::size_t cut = 0; cut <= file.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const decoded got = decode(head(file, cut), info.orig_size);
            if (cut < 4) {
                ASSERT_EQ(name_of(got.status), name_of(unpack_status::no_header));
            } else if (cut < info.packed_size) {
                ASSERT_EQ(name_of(got.status), name_of(unpack_status::truncated));
            } else if (first_ok > file.size()) {
                if (got.status == unpack_status::ok) {
                    first_ok = cut;
                } else {
                    ASSERT_EQ(name_of(got.status), name_of(unpack_status::data_ends_early));
                }
            } else {
                ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
            }
            if (got.status == unpack_status::ok) {
                ASSERT_EQ(got.data, first_units(data));
            }
        }
        ASSERT_LE(first_ok, file.size());
        if (data.size() % 8 == 0) {
            // Every item is needed, so only the padding (0 to 3 bytes) may go.
            EXPECT_GE(first_ok + 3, file.size());
        }
    }
}

// Damaged and foreign files end with one of the statuses, the fast loop and
// the exact decoder agree, and a file cut at the input bound answers the same.
TEST(DecodeDamage, FlippedBytesAndRandomFiles) {
    const std::uint32_t seed = 0xC0FFEE;
    std::mt19937 rng(seed);
    bytes text(6000);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>("the cat sat on a mat "[i % 21] ^ (rng() % 7 == 0));
    }
    const bytes good = packed(text);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        bytes file = good;
        const std::uint32_t flips = 1 + rng() % 4;
        for (std::uint32_t f = 0; f < flips; ++f) {
            // Flips in the header too, a quarter of the time.
            const std::size_t at = rng() % 4 == 0 ? rng() % 8 : rng() % file.size();
            file[at] = static_cast<std::uint8_t>(file[at] ^ (1u << (rng() % 8)));
        }
        expect_consistent(file);
    }
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", random file " + std::to_string(round));
        bytes file(rng() % 3000);
        for (auto& b : file) {
            b = static_cast<std::uint8_t>(rng());
        }
        if (file.size() >= 4) {
            // Sizes that the file can mostly meet, so that decoding gets far,
            // or that it cannot, so that decoding runs into its end.
            file[0] = static_cast<std::uint8_t>(round % 2 == 0 ? rng() % 2 : rng());
            file[1] = static_cast<std::uint8_t>(rng());
            file[2] = 0;
            file[3] = static_cast<std::uint8_t>(rng() % 4);
        }
        expect_consistent(file);
    }
}

// The rule for resolving a reference, written apart from both decoders: the
// history is the zero prefix and every byte so far, the source is placed by
// the block arithmetic, and a byte read from outside the history is 0xFF.
class history_model {
  public:
    void literal(std::uint8_t byte) { history_.push_back(byte); }

    void reference(std::uint32_t position, std::uint32_t length) {
        const auto c = static_cast<std::int64_t>(history_.size());
        std::int64_t source = position + (c & ~std::int64_t{4095});
        if (source > c) {
            source -= 4096;
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::int64_t at = source + i;
            const bool inside = at >= 0 && at < static_cast<std::int64_t>(history_.size());
            history_.push_back(inside ? history_[static_cast<std::size_t>(at)] : 0xFF);
        }
    }

    std::size_t produced() const { return history_.size() - kerv::PREFIX_LEN; }
    bytes first(std::size_t n) const {
        return bytes(history_.begin() + kerv::PREFIX_LEN,
                     history_.begin() + static_cast<std::ptrdiff_t>(kerv::PREFIX_LEN + n));
    }

  private:
    bytes history_ = bytes(kerv::PREFIX_LEN, 0);
};

// Random streams of one kind each, aimed at the places where the fast loop's
// shortcuts meet the exact rule: distances of 1 to 17 (copies that overlap
// their own chunks), sources in the prefix, before it and at the current end
// while the history is shorter than a window, runs of eight-literal groups
// broken by a mixed group at each place, references from the current end
// itself, and text-like mixes. Each stream is decoded with every declared
// size of its last 40 units, so that decoding ends in the middle of groups
// and references and the fast loop hands over to the exact one at every
// offset of a group, and once cut right after its last item, so that the
// input ends at its last needed byte.
TEST(DecodeFastLoop, AgreesWithTheRuleAtItsEdges) {
    struct shape {
        const char* name;
        std::uint32_t literal_percent;
        std::uint32_t max_distance;        // References from 1 to this far back...
        std::uint32_t any_position_until;  // ...or to any position while produced is below this.
        bool literal_groups;               // Mostly whole groups of eight literals.
        std::uint32_t min_length;          // References of this many bytes up to 18.
        std::uint32_t end_percent;         // References from the current end itself.
    };
    const shape shapes[] = {
        {"text-like mix", 40, 4095, 0, false, 3, 0},
        {"short periods, distances 1 to 17", 40, 17, 0, false, 3, 0},
        {"any position near the start", 30, 4095, 5000, false, 3, 0},
        {"eight-literal groups broken by mixed ones", 50, 4095, 0, true, 3, 0},
        // A literal after several long references in its group lies far
        // from the group's first output byte.
        {"long references with literals among them", 20, 4095, 0, false, 17, 0},
        // Their bytes lie outside the history (0xFF) however long it is.
        {"references from the current end among short periods", 40, 17, 0, false, 3, 10},
    };
    for (const shape& sh : shapes) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(sh.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const auto next = [&rng] { return static_cast<std::uint32_t>(rng()); };
            stream_builder s;
            history_model model;
            std::uint32_t slot = 0;
            bool literal_group = false;
            while (model.produced() < 6000) {
                if (slot % 8 == 0) {
                    literal_group = sh.literal_groups && next() % 4 != 0;
                }
                ++slot;
                if (literal_group || next() % 100 < sh.literal_percent) {
                    const auto byte = static_cast<std::uint8_t>(next());
                    s.literal(byte);
                    model.literal(byte);
                    continue;
                }
                const std::uint32_t length = sh.min_length + next() % (19 - sh.min_length);
                const auto produced = static_cast<std::uint32_t>(model.produced());
                std::uint32_t position;
                if (sh.end_percent != 0 && next() % 100 < sh.end_percent) {
                    position = (kerv::PREFIX_LEN + produced) % 4096;
                } else if (produced < sh.any_position_until) {
                    position = next() % 4096;
                } else {
                    const std::uint32_t reach = std::max(1u, std::min(sh.max_distance, produced));
                    const std::uint32_t distance = 1 + next() % reach;
                    position = (kerv::PREFIX_LEN + produced - distance) % 4096;
                }
                s.reference(position, length);
                model.reference(position, length);
            }
            const auto units = static_cast<std::uint16_t>(model.produced() / 8);
            std::vector<bytes> files;
            for (std::uint16_t declared = units - 40; declared <= units; ++declared) {
                files.push_back(s.file(declared));
            }
            files.push_back(s.unpadded(units));
            for (const bytes& file : files) {
                const std::size_t size = declared_size(file);
                SCOPED_TRACE("declared " + std::to_string(size) + " of a file of " +
                             std::to_string(file.size()) + " bytes");
                const decoded fast = decode(file);
                ASSERT_EQ(name_of(fast.status), name_of(unpack_status::ok));
                ASSERT_EQ(fast.data, model.first(size));
                for (const auto& other : {unpack_exact, unpack_portable}) {
                    const decoded got = decode_with(other, file, size);
                    ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
                    ASSERT_EQ(got.data, model.first(size));
                }
            }
        }
    }
}

// Encoder and decoder together: the first (n / 8) * 8 bytes come back.
TEST(DecodeRoundTrip, RandomInputs) {
    const std::uint32_t base_seed = 0x5EED;
    for (std::uint32_t round = 0; round < 300; ++round) {
        const std::uint32_t seed = base_seed + round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::uint32_t alphabets[] = {1, 2, 3, 4, 16, 256};
        const std::uint32_t alphabet = alphabets[rng() % 6];
        const std::size_t size = round % 50 == 0 ? rng() % 120000 : rng() % 3000;
        bytes data;
        data.reserve(size);
        while (data.size() < size) {
            if (!data.empty() && rng() % 4 == 0) {
                // Repeat an earlier stretch, sometimes overlapping itself.
                const std::size_t distance = 1 + rng() % std::min<std::size_t>(data.size(), 5000);
                const std::size_t length = 1 + rng() % 40;
                for (std::size_t i = 0; i < length && data.size() < size; ++i) {
                    data.push_back(data[data.size() - distance]);
                }
            } else {
                data.push_back(static_cast<std::uint8_t>(rng() % alphabet));
            }
        }
        const decoded got = decode(packed(data));
        ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
        ASSERT_EQ(got.data, first_units(data));
    }
}

TEST(DecodeRoundTrip, Corpus) {
    if (!std::filesystem::is_directory(corpus_dir())) {
        GTEST_SKIP() << "no corpus folder at " << corpus_dir();
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        if (!entry.is_regular_file() || entry.file_size() >= kerv::MAX_INPUT_SIZE) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const bytes data = read_file(entry.path());
        const decoded got = decode(packed(data));
        ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
        EXPECT_EQ(got.data, first_units(data));
        ++files;
    }
    EXPECT_GT(files, 0) << "the corpus folder holds no file to pack";
}

// The compressed files that come with each corpus folder restore their
// originals.
class CorpusFolder : public testing::TestWithParam<kerv::test::corpus_folder> {};

TEST_P(CorpusFolder, CompressedFilesRestoreTheirOriginals) {
    const std::filesystem::path folder = GetParam().path();
    const std::filesystem::path expected = folder / "expected";
    if (!std::filesystem::is_directory(expected)) {
        GTEST_SKIP() << "no compressed corpus files at " << expected;
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        if (entry.path().extension() != ".cmp") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const bytes original = read_file(folder / entry.path().stem());
        const decoded got = decode(read_file(entry.path()));
        ASSERT_EQ(name_of(got.status), name_of(unpack_status::ok));
        EXPECT_EQ(got.written, original.size() / 8 * 8);
        EXPECT_EQ(got.data, first_units(original));
        ++files;
    }
    EXPECT_GT(files, 0) << "no .cmp file in " << expected;
}

INSTANTIATE_TEST_SUITE_P(DecodeRoundTrip, CorpusFolder,
                         testing::ValuesIn(kerv::test::CORPUS_FOLDERS),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
