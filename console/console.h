// The console side of Kervcomp and Kervdec: asking for names, opening the
// files behind them, reading the input into memory, writing the output so
// that every failure is noticed, and reporting. Nothing here calls the codec;
// the programs reach it only through kerv/kerv.hpp.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kerv::console {

// Longest typed line taken as a name. Longer lines count as a name that does
// not open; no path that long could open anyway, and it bounds the memory a
// single answer can take.
inline constexpr std::size_t MAX_TYPED_NAME = 4096;

enum class line_status {
    ok,           // `line` holds the whole line without its terminator.
    too_long,     // The line had more than MAX_TYPED_NAME bytes; `line` holds the first
                  // MAX_TYPED_NAME of them and the rest has been read and dropped.
    end_of_input  // Nothing was left to read; `line` is empty.
};

// Reads one line from `in` into `line` (replacing its contents). The line
// ends at "\n"; a "\r" just before it is part of the terminator. A last line
// without "\n" is still a line.
line_status read_line(std::FILE* in, std::string& line);

// Settles on a name the way both programs do: `name` is tried first (it may
// be empty, which never opens); while it is not accepted, `prompt_for(name)`
// is shown on standard output and the next line of standard input replaces
// `name`. An empty name, a name holding a NUL byte (it cannot be opened under
// exactly that name) and a line that is too long count as names that do not
// open: `accept` is not asked about them. Returns false when standard input
// ends before a name is accepted; `name` is then the last one that failed.
bool settle_name(std::string& name,
                 const std::function<std::string(const std::string&)>& prompt_for,
                 const std::function<bool(const std::string&)>& accept);
// The same with a prompt that does not depend on the failed name.
bool settle_name(std::string& name, std::string_view prompt,
                 const std::function<bool(const std::string&)>& accept);

// Writes `text` to standard output and flushes it, so that a prompt shows
// before the answer is read.
void say(std::string_view text);
// Writes `text` to standard error exactly as given.
void complain(std::string_view text);
// `what` followed by ": " and the text of the error number.
std::string with_reason(std::string_view what, int error);

// Stands in for the command processor's "PAUSE" before a fatal exit: only a
// user at a terminal is asked to press Enter; scripts are never held up.
void pause();

// A file opened for reading. A directory is refused even where the platform
// opens it, since it yields no bytes.
class input_file {
  public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens `name` in mode "rb". Returns false (and holds nothing) when that
    // fails or when the name is a directory.
    bool open(const std::string& name);

    // Reads on until `data` holds `limit` bytes or the file ends, appending
    // to `data`. Returns 0, or the error number of a failed read. Where the
    // file's size is known, `data` gets room for `spare` bytes more than it.
    int read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare = 0);

    void close();

    // Device and inode of the open file: what "the same file" means.
    const struct stat& identity() const { return identity_; }

  private:
    std::FILE* stream_ = nullptr;
    struct stat identity_ {};
};

// True when `name` exists and is, after following links, the file `identity`
// describes.
bool names_file(const std::string& name, const struct stat& identity);

// The file a run writes. It is opened for reading and writing, and created if
// it does not exist; an existing file is written over and cut to the new
// length by write_and_close, so that it ends as if it had been emptied when
// opened. Only a regular file is ever removed, and only the very file this
// object opened: a device such as /dev/full or /dev/null stays.
class output_file {
  public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Closes a file still open, but never removes it.
    ~output_file();

    bool open(const std::string& name);

    // Writes all of `bytes`, flushes and closes. Returns 0, or the error
    // number of the first write, flush or close that failed; the file is
    // closed in either case.
    int write_and_close(std::span<const std::uint8_t> bytes);

    // Closes the file if it is still open and removes it if it is a regular
    // file and the name still leads to it.
    void discard();

    void close();

    const std::string& name() const { return name_; }

  private:
    std::FILE* stream_ = nullptr;
    std::string name_;
    struct stat identity_ {};
    bool opened_ = false;
};

}  // namespace kerv::console
