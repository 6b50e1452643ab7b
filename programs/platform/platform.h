// Every call the programs make to the operating system, behind one
// interface that names no system type, so that another system can supply
// its own implementation of this header. Errors are reported as error
// numbers (the <cerrno> values, which every supported system maps its own
// codes to); 0 means success.
//
// Names are the bytes the user typed, passed to the system unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kerv::platform {

// What "the same file" means: two names lead to one file exactly when their
// ids are equal (device and inode; volume serial and file index).
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const file_id&, const file_id&) = default;
};

enum class file_kind {
    regular,    // Holds bytes and has a length: replaced whole when written.
    directory,  // Never read, never written.
    other,      // A device, a pipe, a socket, a terminal: written in place.
    link        // A symbolic link, as directory::info_of sees one (never followed).
};

struct file_time {
    std::int64_t seconds = 0;  // Since 1970-01-01 UTC.
    std::uint32_t nanoseconds = 0;
};

struct file_info {
    file_id id;
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;         // Meaningful for regular files only.
    std::uint32_t permissions = 0;  // The 12 low mode bits (rwx for all three, set-id, sticky).
    std::int64_t owner = -1;        // -1 where the system has no such number.
    std::int64_t group = -1;
    file_time modified;
    file_time changed;  // Of the file's data or attributes (ctime); as `modified` where unknown.
};

// What the last step of an output does when a file has appeared under its
// name in the meantime.
enum class if_taken {
    replace,  // It is replaced whole.
    fail      // The step fails with EEXIST, and the file there stays.
};

// An open file, closed when the object goes. Move-only. A default-made
// object holds nothing.
class file {
  public:
    file() = default;
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file();

    bool is_open() const { return handle_ != CLOSED; }

    // Reads up to into.size() bytes, retrying interrupted reads; `got` is 0
    // only at the end of the file.
    int read(std::span<std::uint8_t> into, std::size_t& got);
    // Writes every byte, retrying short and interrupted writes.
    int write_all(std::span<const std::uint8_t> bytes);
    int info(file_info& out) const;

    // Gives the file `owner` and `group` (-1: leave as is) where the process
    // may (a refusal is not an error, but set-id bits are then dropped, so
    // that they never apply to a file of the wrong owner), then the
    // permission bits, then the modification time if `modified` is not null.
    // Fails only when the permission bits or the time cannot be set.
    int set_metadata(std::uint32_t permissions, std::int64_t owner, std::int64_t group,
                     const file_time* modified);

    // Closes and reports the error the close gave (a delayed write error
    // surfaces here on some file systems). Closing nothing is 0.
    int close();

    // The process's standard output as it stands: writes go through it
    // (appending where it was opened for appending), and the object never
    // closes it. Where it was closed when the process started, every write
    // fails with EBADF.
    static file standard_output();
    // The process's standard input as it stands, read as bytes (never
    // translated); the object never closes it. Where it was closed when the
    // process started, every read fails with EBADF.
    static file standard_input();

    // Opens an existing file for reading. A directory is refused (EISDIR).
    // Where `info` is given it gets the opened file's information, which
    // the refusal has looked at anyway.
    static int open_for_reading(const std::string& name, file& out, file_info* info = nullptr);
    // Opens an existing file for writing only, neither creating nor cutting
    // it. A FIFO without a reader is waited on, as any writer does, when
    // `wait_for_reader` is set; otherwise it fails at once with EAGAIN (and
    // only a FIFO gives EAGAIN), so that the caller can wait later.
    static int open_for_writing(const std::string& name, file& out, bool wait_for_reader);

  private:
    friend struct handle_access;
    static constexpr std::intptr_t CLOSED = -1;
    explicit file(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
    std::intptr_t handle_ = CLOSED;
    bool owned_ = true;
};

// An open directory, closed when the object goes. Move-only. Everything
// below it is reached from it, one name at a time, so that no path is
// resolved twice: a directory swapped for a link once it has been opened
// changes nothing of what is read, written or removed through it. (Windows
// keeps the directory's name and works through it.)
class directory {
  public:
    directory() = default;
    directory(directory&& other) noexcept;
    directory& operator=(directory&& other) noexcept;
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;
    ~directory();

    // Opens the directory that `name` leads to, links followed.
    static int open(const std::string& name, directory& out);
    // Opens the directory `leaf` in this one; a link there is refused (ELOOP
    // or ENOTDIR), never followed.
    int open_directory(const std::string& leaf, directory& out) const;
    // The names in it, "." and ".." left out, in no particular order.
    int entries(std::vector<std::string>& leaves) const;
    // Information on the entry `leaf` itself: a link is told as
    // file_kind::link, not followed.
    int info_of(const std::string& leaf, file_info& out) const;
    // Opens the entry `leaf` for reading, refusing a link (ELOOP) and a
    // directory (EISDIR), as file::open_for_reading does otherwise.
    int open_for_reading(const std::string& leaf, file& out, file_info* info) const;
    // Whether the process may write the entry `leaf`, as may_write judges.
    bool may_write(const std::string& leaf) const;

    // The output steps of create_unnamed_beside, create_temporary_beside,
    // name_and_close, rename_temporary and remove_temporary, for names in
    // this directory. A temporary name is given back to the directory that
    // made it.
    int create_unnamed(file& out) const;
    int create_temporary(const std::string& beside, file& out, std::string& temporary) const;
    int name_and_close(file& made, const std::string& leaf, if_taken taken) const;
    int rename_temporary(const std::string& temporary, const std::string& leaf,
                         if_taken taken) const;
    void remove_temporary(const std::string& temporary) const;
    // Removes the entry `leaf` (never a directory).
    int remove(const std::string& leaf) const;

  private:
    std::intptr_t handle_ = -1;
    std::string name_;
};

// Lets the process hold as many files open as its hard limit allows (a walk
// holds every directory with inputs in it open).
void allow_most_open_files();

// Information on what `name` leads to, following symbolic links.
int info_of(const std::string& name, file_info& out);

// True when nothing at all is under `name`, not even a link that leads
// nowhere.
bool nothing_at(const std::string& name);

// The name of the file that `name` leads to after every symbolic link on
// the way has been followed: replacing a file under that name keeps the
// links. A last link that leads nowhere yet yields the name it points to,
// so that the file is created where the link expects it. Fails with ELOOP
// on a circle of links, or with the error of a link that cannot be read.
int follow_links(const std::string& name, std::string& target);

// Whether the process may write `name` (which exists), as the system would
// judge an open for writing.
bool may_write(const std::string& name);

// True when `name` leads to the very file, pipe or device that standard
// output is (/dev/stdout, /dev/fd/1, or any other name for it). Where it was
// closed when the process started, only the system's names for standard
// output itself (and links to them) count.
bool is_standard_output(const std::string& name);

// True when standard input / standard output is a terminal.
bool standard_input_is_terminal();
bool standard_output_is_terminal();

// The permission bits a newly created file gets by the process's defaults
// (0666 less the umask on POSIX).
std::uint32_t new_file_permissions();

// Creates a new, empty file beside `target` (in the same directory, so that
// it can be renamed over it), under a hidden name that begins with "." and
// the target's own last component and ends in ".kerv-" and a random part,
// e.g. ".notes.txt.kerv-Q3vX8a2b". It is created exclusively (never an
// existing file), open for writing, readable and writable by its owner
// alone. Until replace_with_temporary or remove_temporary is called for it,
// SIGINT, SIGTERM, SIGHUP, SIGXFSZ and SIGXCPU remove it before they end the
// process, on whichever thread they arrive. Several threads may each have
// one at a time (up to a few hundred in all); once such a signal has
// arrived, none is made any more (EINTR).
int create_temporary_beside(const std::string& target, file& out, std::string& temporary);

// Creates a new file without a name in the directory of `target`, open for
// writing, readable and writable by its owner alone (Linux's O_TMPFILE).
// Until name_and_close gives it its name nothing shows it, and a process
// that ends first, by any signal, leaves nothing behind; making it costs the
// directory nothing, and naming it once is cheaper than a rename. Fails with
// EOPNOTSUPP where the system or the file system has no such files: the
// caller then makes a temporary file instead.
int create_unnamed_beside(const std::string& target, file& out);

// Gives the file from create_unnamed_beside the name `target` and closes
// it. Where a file has appeared under that name since, it is replaced in
// one step, as replace_with_temporary does, or with if_taken::fail the step
// fails with EEXIST. On failure nothing of the new file is left under any
// name.
int name_and_close(file& made, const std::string& target, if_taken taken);

// Renames `temporary` to `target`, as replace_with_temporary does when
// `taken` is if_taken::replace; with if_taken::fail only where nothing is
// at `target` (EEXIST otherwise), in one step that no other writer can come
// between. On failure the temporary file is removed.
int rename_temporary(const std::string& temporary, const std::string& target, if_taken taken);

// Renames `temporary` over `target` in one step: the name shows either the
// old file or the new one, never neither. On failure the temporary file is
// removed and `target` is left as it was.
int replace_with_temporary(const std::string& temporary, const std::string& target);

// Removes the temporary file (if it is still there) and forgets it.
void remove_temporary(const std::string& temporary);

// From now on the files that replace_with_temporary replaces are freed on
// up to `helpers` helper threads instead of in the call itself, where
// freeing them costs (on ext4, with discard and no journal, a wait for the
// device); for a batch that replaces many files. Files still to free when
// the process ends are freed as it ends. Does nothing where freeing is not
// the caller's cost.
void release_replaced_files_in_background(unsigned helpers);
// Waits until the files handed to the helpers are freed, ends the helpers,
// and frees replaced files in the call again: for the end of the batch, so
// that no thread of it outlives it.
void finish_releasing_replaced_files();

// Process set-up, to be done first in main:
// - any of the standard descriptors 0, 1 and 2 that is closed is opened
//   onto the null device, so that no file the program opens takes its place
//   (messages written there are lost; data is refused, see standard_output);
// - a broken pipe shows as a write error (EPIPE), never as a signal;
// - SIGINT, SIGTERM, SIGHUP, SIGXFSZ and SIGXCPU (where not ignored) remove
//   every temporary file, and then end the process as the signal would have.
void set_up_process();

// How a line of text that a program writes ends: "\r\n" on Windows, where
// the C streams write it so in text mode. Text sent through a file (such as
// kerv's listing on standard output) is given the same ends.
#if defined(_WIN32)
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// --- Consoles that take and give UTF-16 text (Windows) ---------------------
// Elsewhere these do nothing and say so: the bytes go out and come in as
// they are, and the caller reads and writes them through the C streams.

// Where `stream` (1: standard output, 2: standard error) is such a console,
// writes `text` (UTF-8) to it with each "\n" as CR LF, and returns true;
// returns false, having written nothing, anywhere else.
bool write_to_console(int stream, std::string_view text);

enum class typed_line {
    not_a_console,  // Standard input is not such a console: nothing was read.
    ok,             // `line` holds the line without its line end.
    too_long,       // More than `limit` bytes: `line` holds the first `limit`,
                    // the rest of the line was read and dropped.
    end_of_input    // Ctrl+Z at the start of a line, or the console closed.
};
// Where standard input is such a console, reads one line typed there into
// `line` as UTF-8.
typed_line read_typed_line(std::string& line, std::size_t limit);

// Whether standard input is a console that gives single key presses, and
// waiting for one there (returns at once where there is none).
bool console_gives_single_keys();
void wait_for_any_key();

// Makes argv hold the program's arguments as UTF-8 (call first in main, with
// main's own argc and argv). POSIX passes them on as they were typed. On
// Windows the C runtime built them in the ANSI code page, where 文件.txt
// becomes question marks, so they are rebuilt from the UTF-16 command line;
// the new array lasts as long as the process.
void arguments_as_utf8(int& argc, char**& argv);

}  // namespace kerv::platform
