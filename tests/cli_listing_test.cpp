// Where a compressed file ends, as -d, -t and -l judge bytes after the
// padding: never inside what the encoder wrote, whatever the input's tail,
// and never more than 8 bytes short of bytes appended to it (the encoder's
// file ends at most 8 bytes past packed_size, so that many appended bytes
// can read as a lost tail's items and padding). And the JSON form of a
// listing's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cli/end_finder.h"
#include "cli/listing.h"
#include "kerv/kerv.hpp"

namespace kerv::cli {
namespace {

std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> file;
    EXPECT_EQ(pack(data, file), pack_status::ok);
    return file;
}

header_info header_of(const std::vector<std::uint8_t>& file) {
    header_info header{};
    EXPECT_TRUE(read_header(file, header));
    return header;
}

// Inputs of every tail, text-like and random, from empty to a few groups
// past a window.
std::vector<std::vector<std::uint8_t>> inputs() {
    std::mt19937 random(29);
    std::vector<std::vector<std::uint8_t>> all;
    const std::size_t sizes[] = {0,  1,  2,  3,  7,  8,   9,    15,   16,
                                 17, 23, 40, 41, 63, 100, 4093, 4100, 9001};
    for (const std::size_t size : sizes) {
        std::vector<std::uint8_t> text(size), noise(size), runs(size);
        for (std::size_t i = 0; i < size; ++i) {
            text[i] = static_cast<std::uint8_t>("to be or not to be, "[i % 20]);
            noise[i] = static_cast<std::uint8_t>(random());
            runs[i] = static_cast<std::uint8_t>(i / 37 % 3);
        }
        all.push_back(text);
        all.push_back(noise);
        all.push_back(runs);
    }
    return all;
}

TEST(EncodedEnd, IsTheEndOfEveryFileTheEncoderWrites) {
    for (const auto& data : inputs()) {
        const std::vector<std::uint8_t> file = packed(data);
        EXPECT_EQ(encoded_end(file, header_of(file)), file.size()) << data.size() << " bytes";
    }
}

TEST(EncodedEnd, FindsBytesAppendedToAFileWithin8) {
    std::mt19937 random(32);
    for (const auto& data : inputs()) {
        const std::vector<std::uint8_t> clean = packed(data);
        for (const std::size_t extra : std::vector<std::size_t>{1, 3, 4, 8, 9, 17, 100}) {
            std::vector<std::uint8_t> file = clean;
            for (std::size_t i = 0; i < extra; ++i) {
                file.push_back(static_cast<std::uint8_t>(random()));
            }
            const std::size_t end = std::min(file.size(), encoded_end(file, header_of(file)));
            const std::size_t seen = file.size() - end;
            EXPECT_LE(seen, extra) << data.size() << " bytes, " << extra << " appended";
            EXPECT_GE(seen + 8, extra) << data.size() << " bytes, " << extra << " appended";
        }
        // A second file after the first: all of it, or all but 8 bytes.
        std::vector<std::uint8_t> two = clean;
        two.insert(two.end(), clean.begin(), clean.end());
        const std::size_t end = std::min(two.size(), encoded_end(two, header_of(two)));
        EXPECT_GE(two.size() - end + 8, clean.size()) << data.size() << " bytes, twice";
    }
}

// -d from a pipe finds the end as the bytes go by, a chunk at a time: the
// answer must not depend on where the chunks are cut, for files the encoder
// wrote, with bytes appended, and damaged.
TEST(EncodedEnd, IsTheSameWhereverTheBytesAreCut) {
    std::mt19937 random(31);
    for (const auto& data : inputs()) {
        const std::vector<std::uint8_t> clean = packed(data);
        std::vector<std::vector<std::uint8_t>> files = {clean, clean};
        files[1].insert(files[1].end(), clean.begin(), clean.begin() + 11);
        for (int damaged = 0; damaged < 4; ++damaged) {
            std::vector<std::uint8_t> file = clean;
            for (int flip = 0; flip < 3 && file.size() > HEADER_LEN; ++flip) {
                file[HEADER_LEN + random() % (file.size() - HEADER_LEN)] ^=
                    static_cast<std::uint8_t>(1U << random() % 8);
            }
            file.resize(file.size() + random() % 20, static_cast<std::uint8_t>(random()));
            files.push_back(file);
        }
        for (const auto& file : files) {
            const header_info header = header_of(file);
            const std::size_t whole = encoded_end(file, header);
            for (const std::size_t cut :
                 std::vector<std::size_t>{1, 2, 3, 5, 16, 17, 18, 19, 64, 4096}) {
                end_finder finder(header);
                for (std::size_t at = 0; at < file.size(); at += cut) {
                    finder.take(std::span(file).subspan(at, std::min(cut, file.size() - at)));
                }
                EXPECT_EQ(finder.end(), whole) << data.size() << " bytes in chunks of " << cut;
            }
        }
    }
}

TEST(ListJson, HoldsTheLineFieldsAndEscapesNames) {
    const listed_file facts{16, 8, true};
    EXPECT_EQ(
        list_json(facts, "a.cmp"),
        "{\"compressed\":16,\"restored\":8,\"ratio\":0.500,\"exact\":true,\"name\":\"a.cmp\"}\n");
    struct row {
        std::string name;
        std::string json;
    };
    const row rows[] = {
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"t\tn\n\x01", "\"t\\u0009n\\u000a\\u0001\""},
        {"n\xc3\xa9"
         "e",
         "\"n\xc3\xa9"
         "e\""},                                        // UTF-8 stays as it is
        {"caf\xe9", "\"caf\\udce9\""},                  // a lone Latin-1 byte
        {"\xe2\x82", "\"\\udce2\\udc82\""},             // a cut sequence
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // an overlong form
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // a surrogate in UTF-8
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // four bytes
    };
    for (const row& r : rows) {
        const std::string line = list_json({16, 8, false}, r.name);
        const std::string want = "\"name\":" + r.json + "}\n";
        ASSERT_GE(line.size(), want.size());
        EXPECT_EQ(line.substr(line.size() - want.size()), want) << r.json;
    }
}

}  // namespace
}  // namespace kerv::cli
