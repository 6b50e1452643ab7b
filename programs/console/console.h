// The console side of Kervcomp and Kervdec: asking for names, opening the
// files behind them, reading the input into memory, writing the output so
// that every failure is noticed, and reporting. Nothing here calls the codec;
// the programs reach it only through kerv/kerv.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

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

// Prepares the process before anything else runs: closed standard streams
// are given the null device, a reader that goes away costs only messages,
// and an interrupting signal removes the temporary file of an output not
// yet complete.
void set_up_process();
// The same, and argv then holds the arguments as UTF-8 on every system (see
// platform::arguments_as_utf8): for programs that take names from it.
void set_up_process(int& argc, char**& argv);

// From now on the text say() shows goes to standard error, because
// standard output carries the data.
void keep_standard_output_for_data();

// A file opened for reading. A directory is refused even where the platform
// opens it, since it yields no bytes.
class input_file {
  public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens `name` for reading. Returns false (and holds nothing) when that
    // fails or when the name is a directory.
    bool open(const std::string& name);
    // Opens the entry `leaf` of `dir`, never through a link.
    bool open_in(const platform::directory& dir, const std::string& leaf);
    // Why the last open failed: an error number (EISDIR for a directory).
    int open_error() const { return open_error_; }
    // The open file's information as it is now.
    int info_now(platform::file_info& out) const;

    // Reads on until `data` holds `limit` bytes or the file ends, appending
    // to `data`. Returns 0, or the error number of a failed read. Where the
    // file's size is known, `data` gets room for `spare` bytes more than it.
    int read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare = 0);

    void close();

    // What "the same file" means, and the attributes an output may take
    // over; as they were when the file was opened.
    const platform::file_id& identity() const { return info_.id; }
    const platform::file_info& info() const { return info_; }

  private:
    // The end of open() and open_in(): `opened` becomes this file where `error` is 0.
    bool take(int error, platform::file opened, const platform::file_info& info);
    platform::file file_;
    platform::file_info info_{};
    std::uint64_t consumed_ = 0;
    int open_error_ = 0;
};

// True when `name` exists and is, after following links, the file `identity`
// describes.
bool names_file(const std::string& name, const platform::file_id& identity);

// True when `name` leads to the program's own standard output.
bool names_standard_output(const std::string& name);

// The file a run writes. Under its name there is, at every moment, either
// the file that was there before or the complete new one:
// - A name with nothing under it gets, where the system can make one, a
//   file without a name, named only once every byte is written: nothing is
//   left behind by a run that ends first, however it ends.
// - A regular file (or a new name elsewhere) is written under a
//   hidden temporary name beside it and renamed over it only once every byte
//   is written and the file closed. It keeps the permission bits of the file
//   it replaces, and its owner and group where the process may set them; a
//   new file gets the usual permissions. Set-id and sticky bits are never
//   carried over. A symbolic link at the name stays,
//   and the file it leads to is replaced. Other hard links keep the old file.
// - Anything else (a device, a FIFO, a terminal) is opened for writing only
//   and written in place: nothing is cut and it is never removed. A FIFO
//   is opened once the bytes are ready, and waits for its reader then.
// - The program's own standard output (see names_standard_output) is written
//   through as it stands, and the dialogue moves to standard error.
class output_file {
  public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Removes a temporary file still there; never anything else.
    ~output_file();

    // Whether `name` can take the output: true when its directory exists and
    // takes new files and what is there, if anything, is no directory and
    // may be written. For a regular file the temporary file is made here.
    // With if_taken::fail a file that appears under a name that was free is
    // never replaced: the last step fails with EEXIST instead.
    bool open(const std::string& name, platform::if_taken taken = platform::if_taken::replace);
    // The same for the entry `leaf` of `dir`, with every step taken from
    // `dir` (which must outlive the output): only a regular file or nothing
    // at all may be there (ENOTSUP for anything else, a link included).
    bool open_in(const platform::directory& dir, const std::string& leaf, platform::if_taken taken);
    // Why the last open() failed: an error number (EISDIR for a directory).
    int open_error() const { return open_error_; }
    // Whether the output is the program's own standard output, whatever its
    // name; it stays so after write_and_close.
    bool is_standard_output() const { return standard_output_; }

    // The output is the program's standard output, whatever it is.
    void open_standard_output();

    // The new file takes the owner and group (where the process may give
    // them), the permission bits and the modification time of `input` (as
    // they were when it was opened) instead of those of the file it
    // replaces. Only for regular files; call after open().
    void keep_metadata_of(const input_file& input);

    // Writes all of `bytes` and makes the file appear under its name; until
    // this returns 0, the name shows what it showed before. Returns 0, or the
    // error number of the first step that failed, after which nothing of
    // this run is left under any name.
    int write_and_close(std::span<const std::uint8_t> bytes);

    // Gives the output up: a temporary file is removed, nothing else is.
    void discard();

    const std::string& name() const { return name_; }

  private:
    // The work of open() and open_in(): 0 or the error number.
    int settle(const std::string& name);
    int settle_in(const platform::directory& dir, const std::string& leaf);
    // A file made without a name, to take `name` once complete.
    void take_unnamed(platform::file made, const std::string& name);
    void remove_temporary();

    enum class way { none, unnamed, replace, in_place, standard_output };
    way way_ = way::none;
    std::string name_;
    std::string target_;     // Where the file goes, every link followed.
    std::string temporary_;  // While it is being written.
    platform::file file_;
    bool keep_input_metadata_ = false;
    platform::file_info metadata_{};  // Taken over by a replacing file.
    bool had_file_ = false;           // The target existed when opened.
    platform::if_taken taken_ = platform::if_taken::replace;
    const platform::directory* dir_ = nullptr;  // Where names are, for open_in.
    int open_error_ = 0;
    bool standard_output_ = false;
};

}  // namespace kerv::console
