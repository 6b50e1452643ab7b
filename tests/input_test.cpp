// Reading an input whole: a regular file is read into room made once for
// all of it, pieces of a pipe are gathered to its end, and nothing past the
// limit is ever asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"

namespace {

namespace fs = std::filesystem;
using kerv::console::input_file;

// Runs input_file against real files, a named pipe and names that must not open. Each test gets a
// fresh directory that is removed with its contents afterwards. The reading tests write generated
// bytes there, open the path, let read_up_to fill a vector and compare it with the source, taking
// 0 as success.
class input_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kerv-input-test.XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

std::vector<std::uint8_t> pattern_of(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes; i / 251 breaks that, so a misplaced block shows:
        // byte 0 is 0, byte 256 is 1.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

TEST_F(input_test, a_regular_file_is_read_into_room_made_once) {
    // Sizes below, at and above the step the reader grows by otherwise.
    for (const std::size_t size : {0u, 1u, 4096u, 65536u, 65537u, 300000u}) {
        SCOPED_TRACE(size);
        const auto bytes = pattern_of(size);
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the open below.
        std::ofstream(at("in"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        constexpr std::size_t SPARE = 40;
        input_file input;
        ASSERT_TRUE(input.open(at("in")));
        std::vector<std::uint8_t> data;
        ASSERT_EQ(input.read_up_to(1 << 20, data, SPARE), 0);
        EXPECT_EQ(data, bytes);
        // Growing once more would copy the whole input and touch fresh pages.
        EXPECT_EQ(data.capacity(), size + 1 + SPARE);
    }
}

TEST_F(input_test, reading_goes_on_from_where_it_stopped_and_never_past_the_limit) {
    const auto bytes = pattern_of(100000);
    std::ofstream(at("in"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    input_file input;
    ASSERT_TRUE(input.open(at("in")));
    std::vector<std::uint8_t> data;
    ASSERT_EQ(input.read_up_to(4, data), 0);
    EXPECT_EQ(data, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4));
    // The limit counts what data already holds: this call adds 69996 bytes to the first 4.
    ASSERT_EQ(input.read_up_to(70000, data), 0);
    EXPECT_EQ(data, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 70000));
    ASSERT_EQ(input.read_up_to(1 << 20, data), 0);
    EXPECT_EQ(data, bytes);
}

TEST_F(input_test, a_pipe_that_comes_in_small_pieces_is_read_to_its_end) {
    const auto bytes = pattern_of(200000);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end opens too, so the writer needs its own thread.
    std::thread writer([&] {
        const int fd = open(at("fifo").c_str(), O_WRONLY);
        for (std::size_t at_byte = 0; at_byte < bytes.size(); at_byte += 1000) {
            if (write(fd, bytes.data() + at_byte,
                      std::min<std::size_t>(1000, bytes.size() - at_byte)) < 0) {
                break;
            }
        }
        // The reader sees the end of the pipe only once this end is closed.
        close(fd);
    });
    input_file input;
    const bool opened = input.open(at("fifo"));
    std::vector<std::uint8_t> data;
    const int error = opened ? input.read_up_to(1 << 20, data) : -1;
    input.close();
    writer.join();
    // Asserted only after the join: an early return would destroy a joinable thread and terminate
    // the program.
    ASSERT_TRUE(opened);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(data, bytes);
}

TEST_F(input_test, a_directory_or_a_missing_name_does_not_open) {
    fs::create_directory(at("dir"));
    input_file input;
    // A plain read-only open() succeeds on a directory, so this refusal needs a check of its own.
    EXPECT_FALSE(input.open(at("dir")));
    EXPECT_FALSE(input.open(at("missing")));
}

}  // namespace
