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

}  // namespace
}  // namespace kerv::platform
