// The ordered runner behind `kerv -T N`: results are shown in the order of
// the inputs, whatever order the threads finish them in, and only a bounded
// number of them waits at any time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.h"

namespace kerv::cli {
namespace {

TEST(RunInOrder, ShowsEveryResultOnceInOrderOnTheCallingThread) {
    for (const unsigned threads : {0U, 1U, 2U, 7U, 64U}) {
        constexpr std::size_t COUNT = 200;
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex lock;
        std::set<std::thread::id> runners;
        std::vector<std::size_t> shown;
        run_in_order(
            COUNT, threads, 4,
            [&](std::size_t i) {
                // Later inputs often finish first. A wait, not a sleep: with
                // MinGW a sleep under a millisecond returns at once, and one
                // helper then ran every job before the next had started.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::microseconds((COUNT - i) % 13 * 50);
                while (std::chrono::steady_clock::now() < until) {
                }
                {
                    std::lock_guard guard(lock);
                    runners.insert(std::this_thread::get_id());
                }
                job_result result;
                result.error(std::to_string(i), "reason");
                return result;
            },
            [&](std::size_t i, job_result& result) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(result.messages(), "kerv: " + std::to_string(i) + ": reason\n");
                shown.push_back(i);
            });
        ASSERT_EQ(shown.size(), COUNT) << threads << " threads";
        for (std::size_t i = 0; i < COUNT; ++i) {
            EXPECT_EQ(shown[i], i) << threads << " threads";
        }
        if (threads <= 1) {
            EXPECT_EQ(runners, std::set<std::thread::id>{caller});
        } else {
            EXPECT_GT(runners.size(), 1U) << threads << " threads";
            EXPECT_EQ(runners.count(caller), 0U);
        }
    }
}

TEST(RunInOrder, ASlowFirstInputHoldsOnlyAFewResultsWaiting) {
    // While input 0 takes long, the others may run ahead, but only so far:
    // the results waiting to be shown are bounded by the threads, not by the
    // length of the batch.
    constexpr unsigned THREADS = 4;
    constexpr std::size_t COUNT = 500;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> shown{0};
    std::atomic<std::size_t> most_ahead{0};
    constexpr std::size_t WAITING = 5;
    run_in_order(
        COUNT, THREADS, WAITING,
        [&](std::size_t i) {
            const std::size_t ahead = ++started - shown.load();
            std::size_t seen = most_ahead.load();
            while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
            }
            if (i == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return job_result();
        },
        [&](std::size_t, job_result&) { ++shown; });
    EXPECT_EQ(shown.load(), COUNT);
    EXPECT_LE(most_ahead.load(), THREADS * WAITING + 1);
    EXPECT_GE(most_ahead.load(), THREADS);
}

TEST(RunInOrder, NoInputsRunNothing) {
    bool called = false;
    run_in_order(
        0, 8, 4,
        [&](std::size_t) {
            called = true;
            return job_result();
        },
        [&](std::size_t, job_result&) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kerv::cli
