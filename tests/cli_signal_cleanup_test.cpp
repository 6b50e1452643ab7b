// kerv writes one output per thread, each under a temporary name until it is
// complete: a signal that ends the run must remove every one of them, made on
// whichever thread, and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kerv::platform {
namespace {

namespace fs = std::filesystem;

class SignalCleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kerv-signal.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    std::string dir_;
};

// In a child: makes `per_thread` temporaries on each of `threads` threads
// beside files of the directory, keeps them open, and ends by `signal`.
[[noreturn]] void make_temporaries_then_signal(const std::string& dir, int threads, int per_thread,
                                               int signal) {
    set_up_process();
    std::vector<std::thread> makers;
    std::vector<file> open(static_cast<std::size_t>(threads * per_thread));
    for (int t = 0; t < threads; ++t) {
        makers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string temporary;
                const auto at = static_cast<std::size_t>(t * per_thread + i);
                if (create_temporary_beside(dir + "/out" + std::to_string(at), open[at],
                                            temporary) != 0) {
                    _exit(3);
                }
            }
        });
    }
    for (std::thread& maker : makers) {
        maker.join();
    }
    raise(signal);
    _exit(4);  // The signal did not end the process.
}

TEST_F(SignalCleanup, EveryThreadsTemporaryGoesAndTheSignalStillEndsTheProcess) {
    struct row {
        int threads;
        int per_thread;
        int signal;
    };
    for (const row r :
         {row{1, 1, SIGTERM}, row{1, 3, SIGINT}, row{8, 1, SIGTERM}, row{4, 2, SIGHUP}}) {
        // A file that was there before stays.
        const std::string kept = dir_ + "/out0";
        {
            std::FILE* f = std::fopen(kept.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            make_temporaries_then_signal(dir_, r.threads, r.per_thread, r.signal);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), r.signal);
        EXPECT_EQ(names(), std::vector<std::string>{"out0"})
            << r.threads << " threads, " << r.per_thread << " each";
        fs::remove(kept);
    }
}

// In a child: `threads` threads make, write, rename into place and remove
// temporaries without pause, as a batch's jobs do, while the first thread
// ends the process by `signal` after `after_us`: the signal lands on any
// thread, in the middle of any step of any of them.
[[noreturn]] void churn_then_signal(const std::string& dir, int threads, int signal, int after_us) {
    set_up_process();
    std::vector<std::thread> churners;
    for (int t = 0; t < threads; ++t) {
        churners.emplace_back([&dir, t] {
            for (int i = 0;; ++i) {
                file made;
                std::string temporary;
                const std::string target =
                    dir + "/out" + std::to_string(t) + "-" + std::to_string(i % 4);
                if (create_temporary_beside(target, made, temporary) != 0) {
                    continue;  // The signal has begun: nothing new is made.
                }
                const std::uint8_t byte = 1;
                made.write_all({&byte, 1});
                made.close();
                if (i % 3 == 0) {
                    remove_temporary(temporary);
                } else {
                    replace_with_temporary(temporary, target);
                }
            }
        });
    }
    usleep(static_cast<useconds_t>(after_us));
    raise(signal);
    _exit(4);
}

TEST_F(SignalCleanup, NoTemporaryIsLeftWhateverStepEachThreadIsIn) {
    int runs = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGXCPU}) {
        for (const int after_us : {0, 300, 2000, 10000}) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                churn_then_signal(dir_, 8, signal, after_us);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), signal);
            for (const std::string& name : names()) {
                // Only outputs renamed into place, each whole (one byte).
                EXPECT_EQ(name.rfind("out", 0), 0u)
                    << "left behind: " << name << " after " << after_us << " us, signal " << signal;
                EXPECT_EQ(fs::file_size(dir_ + "/" + name), 1u) << name;
            }
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            ++runs;
        }
    }
    EXPECT_EQ(runs, 20);
}

}  // namespace
}  // namespace kerv::platform
