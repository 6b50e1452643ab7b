// The output's life cycle: nothing shows under the name until the whole
// file is written, a given-up output leaves no trace, a replacing file takes
// over the right attributes, and names are resolved the way the programs
// rely on. Every case works in a fresh folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using kerv::console::input_file;
using kerv::console::output_file;
namespace platform = kerv::platform;

// Nine bytes: more than the 4-byte file size limit the write-error cases set, and shorter than the
// old text in the replacing case, so a leftover tail would show.
const std::vector<std::uint8_t> NEW_BYTES = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};

// Gives each test a folder of its own and removes it afterwards with all it holds. Tests build
// paths with at() and compare names() or temporaries() with what the output should have left
// there.
class output_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string; the
        // folder's real name is read back from it.
        std::string pattern = (fs::temp_directory_path() / "kerv-output-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    static void write_file(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every name in the folder, hidden ones included.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            all.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified; sorting lets tests compare against a fixed list.
        std::sort(all.begin(), all.end());
        return all;
    }
    // Whether this folder takes files without a name (O_TMPFILE): a new
    // output is made so where it can be, and a hidden temporary elsewhere.
    bool unnamed_files_here() const {
        // Support for O_TMPFILE depends on the file system, so it is probed in the folder itself.
        // The probe never gets a name, and closing it leaves nothing for names() to see.
        const int fd = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) {
            return false;
        }
        close(fd);
        return true;
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& n : names()) {
            if (n.find(".kerv-") != std::string::npos) {
                found.push_back(n);
            }
        }
        return found;
    }

    fs::path dir_;
};

// The same bytes as a string, to compare with read_file. It must stay below NEW_BYTES, since
// globals in one source file are initialised in order.
const std::string NEW_TEXT(NEW_BYTES.begin(), NEW_BYTES.end());

// ".BASE.kerv-" and eight letters or digits.
bool is_temporary_name_of(const std::string& name, const std::string& base) {
    const std::string head = "." + base + ".kerv-";
    // For base "out" the head ".out.kerv-" is 10 characters, so a matching name has 18. The size
    // is tested first, and the cast is needed because isalnum is undefined for negative char
    // values.
    return name.size() == head.size() + 8 && name.compare(0, head.size(), head) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Looks at the folder between open and write_and_close, once with the name free and once with it
// taken, because the two cases may use different kinds of pending file.
TEST_F(output_test, nothing_shows_under_the_name_until_the_file_is_complete) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new name");
        const std::string out = at("out");
        fs::remove(out);
        if (existed) {
            // Longer than NEW_BYTES, so writing over it in place would leave its tail behind and
            // fail the final comparison.
            write_file(out, "the old file, longer than the new one");
        }
        output_file output;
        ASSERT_TRUE(output.open(out));
        EXPECT_EQ(fs::exists(out), existed);
        if (existed) {
            EXPECT_EQ(read_file(out), "the old file, longer than the new one");
        }
        const auto pending = temporaries();
        // Linking an unnamed file into place cannot overwrite an existing name, so a replacing
        // output is expected to have a named temporary even where O_TMPFILE works.
        if (!existed && unnamed_files_here()) {
            // The new file has no name at all yet.
            EXPECT_TRUE(names().empty());
        } else {
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_TRUE(is_temporary_name_of(pending[0], "out")) << pending[0];
            struct stat info {};
            ASSERT_EQ(stat(at(pending[0]).c_str(), &info), 0);
            // The mask drops the file type bits. Until the file is complete, no one but its owner
            // may open it.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
        }

        // Returns 0 on success; the failure cases below compare the result with errno values.
        ASSERT_EQ(output.write_and_close(NEW_BYTES), 0);
        EXPECT_EQ(read_file(out), NEW_TEXT);
        EXPECT_TRUE(temporaries().empty());
    }
}

// Covers both ways to give up: an explicit discard over an existing file, and destruction of an
// open output under a new name.
TEST_F(output_test, a_given_up_output_leaves_the_old_file_and_no_temporary) {
    write_file(at("old"), "old contents");
    {
        output_file discarded;
        ASSERT_TRUE(discarded.open(at("old")));
        discarded.discard();
        EXPECT_TRUE(temporaries().empty());
        output_file dropped;  // Goes out of scope without a word.
        ASSERT_TRUE(dropped.open(at("new")));
        // discarded has already cleaned up, so a temporary counted here belongs to dropped.
        ASSERT_EQ(temporaries().size(), unnamed_files_here() ? 0u : 1u);
    }
    // Checked after the closing brace, because it is the destructor of dropped that has to remove
    // the pending file.
    EXPECT_EQ(names(), std::vector<std::string>{"old"});
    EXPECT_EQ(read_file(at("old")), "old contents");
}

// With open's default leave to replace, a file that turns up during the write is replaced whole; a
// failed write leaves no name at all.
TEST_F(output_test, a_new_name_shows_the_whole_file_or_nothing) {
    struct row {
        const char* what;
        bool taken_meanwhile;  // Another file appears under the name while it is written.
        bool write_fails;
    };
    for (const row r : {row{"written", false, false},
                        row{"a file appeared under the name meanwhile", true, false},
                        row{"the write fails", false, true}}) {
        SCOPED_TRACE(r.what);
        fs::remove(at("new"));
        output_file output;
        ASSERT_TRUE(output.open(at("new")));
        if (r.taken_meanwhile) {
            write_file(at("new"), "another file, longer than the new one");
        }
        struct rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        if (r.write_fails) {
            // Lowers just the soft limit. The hard limit stays, so the process may raise the soft
            // one again afterwards without privileges.
            const struct rlimit small = {4, before.rlim_max};
            // By default SIGXFSZ kills the process; ignored, it lets the write past byte 4 come
            // back with EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const int error = output.write_and_close(NEW_BYTES);
        // The limit holds for the whole process, so it is lifted before any check can return early
        // or write a report to a file.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, SIG_DFL);
        if (r.write_fails) {
            EXPECT_EQ(error, EFBIG);
            EXPECT_TRUE(names().empty());
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(names(), std::vector<std::string>{"new"});
            EXPECT_EQ(read_file(at("new")), NEW_TEXT);
        }
    }
}

// Without leave to replace (kerv without -f), a file that appears under a
// name that was free stays, and the last step fails with EEXIST: for a file
// without a name, for one in a held directory, and for a temporary file
// renamed without RENAME_NOREPLACE's leave to replace.
TEST_F(output_test, a_name_taken_meanwhile_is_never_replaced_without_leave) {
    const std::string kept = "another file, there first";
    for (const bool in_directory : {false, true}) {
        SCOPED_TRACE(in_directory ? "through a held directory" : "by name");
        fs::remove(at("new"));
        platform::directory dir;
        ASSERT_EQ(platform::directory::open(dir_.string(), dir), 0);
        output_file output;
        ASSERT_TRUE(in_directory ? output.open_in(dir, "new", platform::if_taken::fail)
                                 : output.open(at("new"), platform::if_taken::fail));
        // The name was free at open and is taken now, so the refusal has to come from the last
        // step of write_and_close.
        write_file(at("new"), kept);
        EXPECT_EQ(output.write_and_close(NEW_BYTES), EEXIST);
        EXPECT_EQ(names(), std::vector<std::string>{"new"});
        EXPECT_EQ(read_file(at("new")), kept);
        // Taken before the open: refused at once.
        EXPECT_FALSE(in_directory ? output.open_in(dir, "new", platform::if_taken::fail)
                                  : output.open(at("new"), platform::if_taken::fail));
        // A refused open reports its reason through open_error, not through its return value.
        EXPECT_EQ(output.open_error(), EEXIST);
    }
    platform::file made;
    std::string temporary;
    // From here on the platform calls are tested directly, without output_file: first onto the
    // taken name, then onto a free one.
    ASSERT_EQ(platform::create_temporary_beside(at("new"), made, temporary), 0);
    made.close();
    EXPECT_EQ(platform::rename_temporary(temporary, at("new"), platform::if_taken::fail), EEXIST);
    // The failed rename must also have removed its temporary, or a second name would show here.
    EXPECT_EQ(names(), std::vector<std::string>{"new"});
    EXPECT_EQ(read_file(at("new")), kept);
    ASSERT_EQ(platform::create_temporary_beside(at("free"), made, temporary), 0);
    made.close();
    // The same mode succeeds when the name is free, so if_taken::fail refuses just the taken case.
    EXPECT_EQ(platform::rename_temporary(temporary, at("free"), platform::if_taken::fail), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"free", "new"}));
}

TEST_F(output_test, a_run_killed_before_its_new_output_is_complete_leaves_nothing) {
    // The run to be killed is a child process, so that the test itself survives to look at the
    // folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        output_file output;
        if (!output.open(at("new"))) {
            // _exit skips the exit handlers and buffered output copied from the parent. Codes 3
            // and 4 tell a failed open from a kill that did not happen.
            _exit(3);
        }
        // SIGKILL cannot be caught and runs no destructor, so whatever is left now is what the
        // kernel alone leaves behind.
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    // Waiting first ensures the child is gone and its descriptors are closed before the folder is
    // read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Where the folder takes unnamed files, no signal can leave one behind;
    // elsewhere the hidden temporary is all there is.
    EXPECT_EQ(temporaries().size(), unnamed_files_here() ? 0u : 1u);
    EXPECT_EQ(fs::exists(at("new")), false);
}

TEST_F(output_test, names_that_cannot_take_an_output_do_not_open_and_leave_nothing) {
    fs::create_directory(at("dir"));
    write_file(at("file"), "x");
    // In turn: a directory, a name in a folder that does not exist, a name below a regular file,
    // and the test folder itself, since at("") yields its path.
    for (const std::string name : {"dir", "missing/out", "file/out", ""}) {
        SCOPED_TRACE(name);
        output_file output;
        EXPECT_FALSE(output.open(at(name)));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"dir", "file"}));
}

TEST_F(output_test, a_replacing_file_keeps_the_old_permissions_and_a_new_one_gets_the_defaults) {
    const std::string out = at("out");
    write_file(out, "old");
    // Set explicitly, because the mode write_file leaves depends on the umask.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    output_file output;
    ASSERT_TRUE(output.open(out));
    ASSERT_EQ(output.write_and_close(NEW_BYTES), 0);
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // With umask 027 a default mode of 0666 becomes 0640. The mask stays in force from open
    // through write_and_close, so it counts whichever step applies it.
    const mode_t mask = umask(027);
    output_file fresh;
    ASSERT_TRUE(fresh.open(at("fresh")));
    ASSERT_EQ(fresh.write_and_close(NEW_BYTES), 0);
    // The umask belongs to the whole process and would otherwise carry over into later tests.
    umask(mask);
    ASSERT_EQ(stat(at("fresh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(output_test, keep_metadata_of_takes_the_inputs_mode_and_modification_time) {
    const std::string in = at("in");
    write_file(in, "input");
    // 0604 gives others more than the group, which a usual umask does not produce, so finding it
    // on the output shows it was copied.
    ASSERT_EQ(chmod(in.c_str(), 0604), 0);
    // The first entry is the access time, the second the modification time. Its nanoseconds are
    // not zero, so a copy rounded to whole seconds fails.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'234'567'890, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
    input_file input;
    ASSERT_TRUE(input.open(in));

    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new name");
        const std::string out = at(existed ? "old" : "new");
        if (existed) {
            write_file(out, "old");
            // Differs from the input's 0604, so keeping the replaced file's own mode would be
            // noticed.
            ASSERT_EQ(chmod(out.c_str(), 0600), 0);
        }
        output_file output;
        ASSERT_TRUE(output.open(out));
        // Called while the output is open and before write_and_close; the modification time must
        // still hold after the data is written and the file is closed.
        output.keep_metadata_of(input);
        ASSERT_EQ(output.write_and_close(NEW_BYTES), 0);
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        EXPECT_EQ(info.st_mtim.tv_sec, 1'234'567'890);
        EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
    }
}

TEST_F(output_test, a_symbolic_link_stays_and_its_target_is_replaced) {
    fs::create_directory(at("sub"));
    write_file(at("sub/real"), "old");
    // The link's text is relative to the folder holding the link, here the test folder, not to the
    // working directory.
    fs::create_symlink("sub/real", at("link"));
    output_file output;
    ASSERT_TRUE(output.open(at("link")));
    // The temporary file is made beside the target, where the rename can
    // reach it.
    EXPECT_TRUE(temporaries().empty());
    ASSERT_EQ(output.write_and_close(NEW_BYTES), 0);
    // Renaming onto the link's own name would have turned it into a regular file and left sub/real
    // with the old text.
    EXPECT_TRUE(fs::is_symlink(at("link")));
    EXPECT_EQ(read_file(at("sub/real")), NEW_TEXT);
    EXPECT_EQ(fs::directory_iterator(at("sub"))->path().filename(), "real");
}

TEST_F(output_test, follow_links_gives_the_name_the_file_is_replaced_under) {
    fs::create_directory(at("sub"));
    write_file(at("sub/file"), "x");
    fs::create_symlink("file", at("sub/near"));     // Relative to its own folder.
    fs::create_symlink("sub/near", at("chain"));    // A link to a link.
    fs::create_symlink(at("sub/file"), at("abs"));  // Absolute.
    // The target does not exist, yet its name must come back without an error, so that an output
    // can be created through the link.
    fs::create_symlink("sub/not-yet", at("dangling"));
    fs::create_symlink("loop-b", at("loop-a"));
    fs::create_symlink("loop-a", at("loop-b"));
    struct row {
        const char* name;
        int error;
        std::string target;
    };
    // chain goes through two links: sub/near, then "file" read from within sub, giving sub/file.
    // nothing is no link and comes back as itself, while the two loop links never end and give
    // ELOOP.
    const row rows[] = {
        {"sub/file", 0, at("sub/file")}, {"chain", 0, at("sub/file")},
        {"abs", 0, at("sub/file")},      {"dangling", 0, at("sub/not-yet")},
        {"nothing", 0, at("nothing")},   {"loop-a", ELOOP, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string target;
        ASSERT_EQ(platform::follow_links(at(r.name), target), r.error);
        if (r.error == 0) {
            // Both sides are normalised because the same file can be spelled in several ways;
            // weakly_canonical also accepts the names that do not exist.
            EXPECT_EQ(fs::weakly_canonical(target), fs::weakly_canonical(r.target));
        }
    }
}

TEST_F(output_test, temporary_names_are_exclusive_and_a_failed_rename_removes_the_file) {
    platform::file first;
    platform::file second;
    std::string first_name;
    std::string second_name;
    ASSERT_EQ(platform::create_temporary_beside(at("t"), first, first_name), 0);
    // Made while the first temporary still exists, so the same target must yield a second,
    // different name.
    ASSERT_EQ(platform::create_temporary_beside(at("t"), second, second_name), 0);
    EXPECT_NE(first_name, second_name);
    platform::remove_temporary(first_name);

    // A folder that is not empty cannot be renamed over.
    fs::create_directory(at("full"));
    write_file(at("full/x"), "x");
    second.close();
    EXPECT_NE(platform::replace_with_temporary(second_name, at("full")), 0);
    // first_name was removed by hand, second_name by the failed replacement itself.
    EXPECT_EQ(names(), std::vector<std::string>{"full"});
}

TEST_F(output_test, a_fifo_opens_without_a_reader_and_a_socket_does_not_open) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    output_file fifo;
    // A plain write-only open of a FIFO waits for a reader, which would hang the test here.
    EXPECT_TRUE(fifo.open(at("fifo")));  // Returns at once: nobody reads yet.
    fifo.discard();
    EXPECT_TRUE(fs::is_fifo(at("fifo")));

    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = at("sock");
    // sun_path is a small fixed array. Strictly shorter leaves room for the terminating zero,
    // which the zeroed address already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    output_file socket_output;
    // Binding created a socket file under this name, and such a file cannot be opened for writing
    // like a regular one.
    EXPECT_FALSE(socket_output.open(path));
    close(sock);
    // Both special files are still there: neither the discard nor the refused open removed or
    // replaced them.
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "sock"}));
}

// Points descriptor 1 at `path` for as long as it lives.
class standard_output_redirected {
  public:
    explicit standard_output_redirected(const std::string& path, int flags) {
        // Text still buffered belongs to the old destination and has to leave before descriptor 1
        // changes.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
        // Descriptor 1 now refers to the opened file by itself, so fd can be closed at once.
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~standard_output_redirected() {
        // The mirror of the constructor: text buffered during the redirection goes to path before
        // the saved descriptor takes its place again.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

TEST_F(output_test, standard_output_is_recognised_under_any_name_and_written_as_it_stands) {
    write_file(at("log"), "log so far;");
    write_file(at("other"), "");
    fs::create_symlink("log", at("link-to-log"));
    // Three names for descriptor 1 itself, then the file it is redirected to, by its own name and
    // through a link.
    const std::vector<std::string> own = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", at("log"),
                                          at("link-to-log")};
    // One file that exists but is not the redirection's target, and one name with no file behind
    // it.
    const std::vector<std::string> not_own = {at("other"), at("missing")};
    // Results are looked at once descriptor 1 is back, so that a failure's
    // report does not land in the log.
    std::vector<bool> own_seen;
    std::vector<bool> not_own_seen;
    bool opened = false;
    int written = -1;
    {
        // O_APPEND places writes after the text already in the log. Declared first in the block,
        // redirect is destroyed last, after output is done with descriptor 1.
        const standard_output_redirected redirect(at("log"), O_APPEND);
        for (const auto& name : own) {
            own_seen.push_back(platform::is_standard_output(name));
        }
        for (const auto& name : not_own) {
            not_own_seen.push_back(platform::is_standard_output(name));
        }
        output_file output;
        opened = output.open("/dev/stdout");
        written = opened ? output.write_and_close(NEW_BYTES) : -1;
    }
    EXPECT_EQ(own_seen, std::vector<bool>(own.size(), true));
    EXPECT_EQ(not_own_seen, std::vector<bool>(not_own.size(), false));
    ASSERT_TRUE(opened);
    EXPECT_EQ(written, 0);
    // The old text in front shows the log was added to, neither truncated nor swapped for a new
    // file.
    EXPECT_EQ(read_file(at("log")), "log so far;" + NEW_TEXT);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(output_test, a_write_error_leaves_the_old_file_and_no_temporary) {
    // A file that fills up like a full disk: writes past the size limit
    // fail with EFBIG once SIGXFSZ is ignored.
    write_file(at("old"), "old contents");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Four bytes is less than both the nine new bytes and the old contents; the limit affects
    // writes, so the existing file stays as it is.
    const struct rlimit small = {4, before.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    output_file output;
    ASSERT_TRUE(output.open(at("old")));
    const int error = output.write_and_close(NEW_BYTES);
    // Restored before the checks, so that a failure report is not cut off by the limit.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(error, EFBIG);
    // The failed write must remove the named temporary it had been filling beside the old file.
    EXPECT_EQ(names(), std::vector<std::string>{"old"});
    EXPECT_EQ(read_file(at("old")), "old contents");
}

}  // namespace
