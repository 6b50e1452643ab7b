// Where one run reads from: a named file or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace kerv::cli {

class source {
  public:
    // Opens the file `name`. Returns 0 or an error number (EISDIR for a
    // directory).
    int open_file(const std::string& name);
    // Opens the entry `leaf` of `dir`, never through a link.
    int open_in(const platform::directory& dir, const std::string& leaf);
    // Reads standard input from here on.
    void use_standard_input() {
        standard_ = true;
        stdin_ = platform::file::standard_input();
    }

    // As console::input_file::read_up_to.
    int read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare = 0);
    // Appends what one read brings, at most up to `limit` bytes in all (for
    // a named file, as read_up_to): for a pipe, what has arrived, so that a
    // caller can use it before more comes. Returns 0 or an error number;
    // nothing appended and 0 is the end.
    int read_some(std::size_t limit, std::vector<std::uint8_t>& data);
    // Reads to the end, or until more than `limit` bytes have gone by
    // (`cut` is then set), without keeping the bytes; `count` grows by how
    // many there were. Returns 0 or an error number.
    int skip_rest(std::size_t& count, std::size_t limit, bool& cut);
    int skip_rest(std::size_t& count) {
        bool cut = false;
        return skip_rest(count, static_cast<std::size_t>(-1), cut);
    }

    bool standard() const { return standard_; }
    // The open file; only for a named file.
    const console::input_file& file() const { return file_; }
    // The size of a regular file, or -1 when the size is not known ahead.
    long long known_size() const;

    void close() { file_.close(); }

  private:
    console::input_file file_;
    platform::file stdin_;
    bool standard_ = false;
};

}  // namespace kerv::cli
