// Threads only on request: the bytes never depend on how many threads pack
// runs on or where they come from, a default call starts none, no thread of
// the library outlives a call unless a caller's pool holds it, and thread
// counts are held to the CPUs the process may use.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encode/helper_threads.h"
#include "encode/search.h"
#include "encode/thread_caps.h"
#include "encode/threaded.h"
#include "encode/whole_run.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "sys/cpus.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Inputs of many pieces: text-like words, a table over a small alphabet (the
// slowest kind to search), random bytes, and the longest run of zeros the
// format takes (where a piece's own parse is out of step for long).
struct input {
    const char* name;
    bytes data;
};

std::vector<input> inputs() {
    std::mt19937 rng(12);
    bytes words;
    static const char* const vocabulary[] = {"the ", "then ", "there ", "a ", "at ", "kerv\n"};
    while (words.size() < 200000) {
        const std::string w = vocabulary[rng() % 6];
        words.insert(words.end(), w.begin(), w.end());
    }
    bytes table(150000);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = i % 24 == 23 ? '\n' : static_cast<std::uint8_t>("bwx"[rng() % 3]);
    }
    bytes noise(70000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    return {{"words", words},
            {"table", table},
            {"noise", noise},
            {"zeros", bytes(kerv::MAX_INPUT_SIZE - 1, 0)}};
}

bytes packed(const bytes& data, const kerv::pack_options& options = {}) {
    bytes file;
    EXPECT_EQ(kerv::pack(data, file, options), kerv::pack_status::ok);
    return file;
}

#if defined(__linux__)
// Threads of this process, as the kernel lists them.
std::size_t threads_alive() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// threads_alive() once it is down to `expected`, or after a second: a
// thread that has been joined may still be listed for a moment while the
// kernel reaps it.
std::size_t threads_settled_to(std::size_t expected) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t n = threads_alive();
    while (n > expected && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threads_alive();
    }
    return n;
}

// threads_alive() once it is up to `expected`, or after a second: threads
// may be started in the background.
std::size_t threads_grown_to(std::size_t expected) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t n = threads_alive();
    while (n < expected && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threads_alive();
    }
    return n;
}

// The most threads this process had at once while `run` ran, as a thread
// of its own (not counted) saw them.
template <class Run>
std::size_t most_threads_during(Run run) {
    const std::size_t before = threads_alive();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> most{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const std::size_t now = threads_alive() - 1;
            if (now > most.load()) {
                most.store(now);
            }
        }
    });
    while (most.load() == 0) {
        std::this_thread::yield();  // The watcher has looked once.
    }
    run();
    done.store(true);
    watcher.join();
    threads_settled_to(before);  // The watcher is not counted afterwards either.
    return most.load();
}

// Narrows the calling thread's affinity mask to its first `count` CPUs for
// as long as it lives; ok() is false where the mask holds fewer.
class narrowed_affinity {
  public:
    explicit narrowed_affinity(int count) {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < count) {
            return;
        }
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (std::size_t cpu = 0, kept = 0; kept < static_cast<std::size_t>(count); ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &narrow);
                ++kept;
            }
        }
        ok_ = sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    ~narrowed_affinity() {
        if (ok_) {
            sched_setaffinity(0, sizeof saved_, &saved_);
        }
    }
    narrowed_affinity(const narrowed_affinity&) = delete;
    narrowed_affinity& operator=(const narrowed_affinity&) = delete;
    bool ok() const { return ok_; }

  private:
    cpu_set_t saved_;
    bool ok_ = false;
};

#endif  // __linux__

// Through the public interface: whatever the thread count and the pool, the
// file is the one-thread file. On a machine with few CPUs the counts are
// held down, which the next test makes up for.
TEST(ThreadsOnRequest, SameFileForEveryThreadCountAndPool) {
    kerv::thread_pool small(1);
    kerv::thread_pool large(64);
    EXPECT_LE(large.size(), kerv::MAX_THREADS - 1);
    for (const input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const bytes alone = packed(in.data);
        for (kerv::thread_pool* pool : {static_cast<kerv::thread_pool*>(nullptr), &small, &large}) {
            for (const unsigned threads : {0u, 1u, 2u, 64u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, pool of " +
                             (pool ? std::to_string(pool->size()) : "none"));
                EXPECT_TRUE(packed(in.data, {.threads = threads, .pool = pool}) == alone);
            }
        }
    }
}

// The threaded parse itself, with helper counts beyond the CPUs there are
// (the public interface would hold them down): threads started for the call,
// at once or once judged worth it, and a pool's, one for two calls in turn.
TEST(ThreadedParse, SameGroupsWithAnyHelpers) {
    kerv::helper_threads pool(16, kerv::helper_threads::start::now);
    for (const input& in : inputs()) {
        SCOPED_TRACE(in.name);
        bytes space(kerv::PREFIX_LEN + in.data.size() + kerv::COMPRESS_SLACK, 0);
        std::copy(in.data.begin(), in.data.end(), space.begin() + kerv::PREFIX_LEN);
        const auto end = static_cast<std::uint32_t>(kerv::PREFIX_LEN + in.data.size());
        bytes whole;
        ASSERT_EQ(kerv::compress_sequential(space.data(), end, kerv::PREFIX_LEN, whole), end);
        const struct {
            const char* how;
            kerv::threaded_plan plan;
        } plans[] = {
            {"1 own helper at once", {kerv::PIECE_LEN, 1, nullptr, {}}},
            {"2 own helpers once worth it", {kerv::PIECE_LEN, 2, nullptr, kerv::ALONE_FOR}},
            {"3 own helpers once worth it in a whole run",
             {kerv::PIECE_LEN, 3, nullptr, kerv::WHOLE_RUN_ALONE_FOR}},
            {"16 own helpers at once, small pieces", {4000, 16, nullptr, {}}},
            {"2 own helpers at once, off the calling thread's CPU",
             {kerv::PIECE_LEN, 2, nullptr, {}, true}},
            {"16 from a pool", {kerv::PIECE_LEN, 16, &pool, {}}},
            {"16 from the same pool again, small pieces", {4000, 16, &pool, {}}},
        };
        for (const auto& p : plans) {
            bytes groups;
            EXPECT_EQ(kerv::compress_threaded(space.data(), end, kerv::PREFIX_LEN, groups, p.plan),
                      end)
                << p.how;
            EXPECT_TRUE(groups == whole) << p.how;
        }
    }
}

// The packing a one-input program asks for writes the same file as pack at
// every thread count, and leaves the data behind the headroom as it was.
TEST(ThreadsOnRequest, WholeRunPackSameFileAsPack) {
    for (const input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const bytes alone = packed(in.data);
        for (const unsigned threads : {1u, 3u, 64u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            bytes buffer(kerv::PACK_HEADROOM + in.data.size(), 0x5A);
            std::copy(in.data.begin(), in.data.end(), buffer.begin() + kerv::PACK_HEADROOM);
            bytes file;
            EXPECT_EQ(kerv::pack_whole_run(buffer, file, threads), kerv::pack_status::ok);
            EXPECT_TRUE(file == alone);
            ASSERT_EQ(buffer.size(), kerv::PACK_HEADROOM + in.data.size());
            EXPECT_TRUE(
                std::equal(in.data.begin(), in.data.end(), buffer.begin() + kerv::PACK_HEADROOM));
        }
    }
    bytes too_large(kerv::PACK_HEADROOM + kerv::MAX_INPUT_SIZE, 0);
    bytes file;
    EXPECT_EQ(kerv::pack_whole_run(too_large, file, 4), kerv::pack_status::input_too_large);
}

// Several callers share one pool at once, each taking the threads that are
// idle; every file is still the one-thread file.
TEST(ThreadsOnRequest, OnePoolSharedByConcurrentCalls) {
    const std::vector<input> all = inputs();
    std::vector<bytes> alone;
    for (const input& in : all) {
        alone.push_back(packed(in.data));
    }
    kerv::thread_pool pool(3);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (std::size_t i = 0; i < all.size(); ++i) {
        callers.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                bytes file;
                if (kerv::pack(all[i].data, file, {.threads = 4, .pool = &pool}) !=
                        kerv::pack_status::ok ||
                    file != alone[i]) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& c : callers) {
        c.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

#if defined(__linux__)
// Threads are counted in /proc, and the mask set, as Linux has them.
// A default call starts no thread at all; a call that asks for helpers
// without a pool leaves none behind; a pool's threads live as long as it,
// from the first call that asks.
TEST(ThreadsOnRequest, NoThreadOutlivesACall) {
    const bytes data = inputs().front().data;
    const std::size_t before = threads_alive();
    EXPECT_EQ(most_threads_during([&] { packed(data); }), before);
    EXPECT_EQ(threads_settled_to(before), before);

    packed(data, {.threads = 8});
    EXPECT_EQ(threads_settled_to(before), before);
    if (kerv::usable_cpus() > 1) {
        // The watcher does see helpers, where there may be some; on a busy
        // machine it may get no core while they live, so it has a few goes.
        const bytes slow = inputs()[1].data;
        bool seen = false;
        for (int go = 0; go < 5 && !seen; ++go) {
            seen = most_threads_during([&] { packed(slow, {.threads = 8}); }) > before;
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(threads_settled_to(before), before);
    }
    {
        // Its threads start with the first call that asks, and stay.
        kerv::thread_pool pool(3);
        EXPECT_EQ(threads_alive(), before);
        packed(data, {.threads = 8, .pool = &pool});
        EXPECT_EQ(threads_grown_to(before + pool.size()), before + pool.size());
        packed(data, {.threads = 8, .pool = &pool});
        EXPECT_EQ(threads_settled_to(before + pool.size()), before + pool.size());
    }
    EXPECT_EQ(threads_settled_to(before), before);
}

// Under a mask of one CPU there is no helper, whatever is asked; under two,
// at most one.
TEST(UsableCpus, FollowTheAffinityMask) {
    const unsigned all = kerv::usable_cpus();
    ASSERT_GE(all, 1u);
    EXPECT_LE(all, std::thread::hardware_concurrency());
    {
        const narrowed_affinity one(1);
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(kerv::usable_cpus(), 1u);
        EXPECT_EQ(kerv::helpers_for(kerv::MAX_INPUT_SIZE - 1, 64), 0u);
        EXPECT_EQ(kerv::thread_pool(4).size(), 0u);
        const bytes data(400000, 0);
        const std::size_t before = threads_alive();
        EXPECT_EQ(most_threads_during([&] { packed(data, {.threads = 8}); }), before);
    }
    EXPECT_EQ(kerv::usable_cpus(), all);
    const narrowed_affinity two(2);
    if (!two.ok()) {
        GTEST_SKIP() << "fewer than two CPUs in the affinity mask";
    }
    EXPECT_LE(kerv::usable_cpus(), 2u);
    EXPECT_EQ(kerv::helpers_for(kerv::MAX_INPUT_SIZE - 1, 64), kerv::usable_cpus() - 1);
    EXPECT_LE(kerv::thread_pool(4).size(), 1u);
}

// A new thread is moved off CPUs by leaving them out of its mask before it
// runs, but never left with no CPU, and CPUs the mask does not hold (or -1)
// change nothing. The thread then runs where its mask says.
TEST(UsableCpus, KeepNewThreadOffCpus) {
    const auto cpus_of = [](const cpu_set_t& set) {
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
                cpus.push_back(cpu);
            }
        }
        return cpus;
    };
    const auto mask_of = [&](std::thread& t) {
        cpu_set_t set;
        CPU_ZERO(&set);
        EXPECT_EQ(pthread_getaffinity_np(t.native_handle(), sizeof set, &set), 0);
        return cpus_of(set);
    };
    // A thread that waits to be let go, then says where it runs.
    struct waiting_thread {
        std::atomic<bool> go{false};
        std::atomic<int> ran_on{-2};
        std::thread thread{[this] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            ran_on = kerv::platform::current_cpu();
        }};
        int let_go() {
            go = true;
            thread.join();
            return ran_on;
        }
    };
    {
        const narrowed_affinity one(1);
        ASSERT_TRUE(one.ok());
        waiting_thread w;
        const std::vector<int> only = mask_of(w.thread);
        ASSERT_EQ(only.size(), 1u);
        EXPECT_FALSE(kerv::platform::keep_new_thread_off(w.thread, {only.front()}));
        EXPECT_EQ(mask_of(w.thread), only);
        EXPECT_EQ(w.let_go(), only.front());
    }
    const narrowed_affinity two(2);
    if (!two.ok()) {
        GTEST_SKIP() << "fewer than two CPUs in the affinity mask";
    }
    waiting_thread w;
    const std::vector<int> both = mask_of(w.thread);
    ASSERT_EQ(both.size(), 2u);
    const int elsewhere = both.back() + 1;  // Not in the mask.
    EXPECT_FALSE(kerv::platform::keep_new_thread_off(w.thread, {-1, elsewhere, CPU_SETSIZE}));
    EXPECT_EQ(mask_of(w.thread), both);
    // Both asked for: the first goes, the last one left stays.
    EXPECT_TRUE(kerv::platform::keep_new_thread_off(w.thread, {both.front(), both.back()}));
    EXPECT_EQ(mask_of(w.thread), std::vector<int>{both.back()});
    EXPECT_EQ(w.let_go(), both.back());
}

#endif  // __linux__

TEST(ThreadCaps, HelpersForSizeAndRequest) {
    const unsigned cpus = kerv::usable_cpus();
    const struct {
        std::size_t data_len;
        unsigned requested;
        unsigned most;  // Before the CPUs hold it down.
    } cases[] = {
        {0, 64, 0},
        {2 * kerv::BYTES_PER_THREAD - 1, 64, 0},  // One thread's worth: no helper.
        {2 * kerv::BYTES_PER_THREAD, 64, 1},
        {kerv::MAX_INPUT_SIZE - 1, 0, 0},
        {kerv::MAX_INPUT_SIZE - 1, 1, 0},
        {kerv::MAX_INPUT_SIZE - 1, 3, 2},
        {kerv::MAX_INPUT_SIZE - 1, 64, kerv::MAX_THREADS - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kerv::helpers_for(c.data_len, c.requested), std::min(c.most, cpus - 1))
            << c.data_len << " bytes, " << c.requested << " threads asked";
    }
}

// A program run on one input asks for no helper on one usable CPU, and for
// every usable CPU from two on, up to its cap.
TEST(ThreadCaps, WholeRunThreadsForUsableCpus) {
    static_assert(kerv::WHOLE_RUN_MAX_THREADS == 6);
    const struct {
        unsigned usable;
        unsigned threads;
    } cases[] = {
        {1, 1}, {2, 2}, {3, 3}, {6, 6}, {7, 6}, {15, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kerv::whole_run_threads(c.usable), c.threads) << c.usable << " usable CPUs";
    }
}

// Threads started for a call keep off the calling thread's CPU on two
// usable CPUs, and are placed by the system on more.
TEST(ThreadCaps, KeepOffCallerOnFewCpus) {
    const struct {
        unsigned usable;
        bool keep_off;
    } cases[] = {{1, true}, {2, true}, {3, false}, {15, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(kerv::keep_off_caller(c.usable), c.keep_off) << c.usable << " usable CPUs";
    }
}

// Quotas as the two cgroup versions write them.
TEST(UsableCpus, CgroupQuotas) {
    const struct {
        const char* cpu_max;
        std::optional<unsigned> cpus;
    } v2[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000", 1u},
        {"50000 100000\n", 1u},         {"800000 50000\n", 16u},    {"", std::nullopt},
        {"100000", std::nullopt},       {"x 100000", std::nullopt}, {"100000 0", std::nullopt},
    };
    for (const auto& c : v2) {
        EXPECT_EQ(kerv::platform::cpu_max_cpus(c.cpu_max), c.cpus) << '"' << c.cpu_max << '"';
    }
    EXPECT_EQ(kerv::platform::quota_cpus(-1, 100000), std::nullopt);  // v1: no quota
    EXPECT_EQ(kerv::platform::quota_cpus(300000, 100000), 3u);
    EXPECT_EQ(kerv::platform::quota_cpus(99999, 100000), 1u);
    EXPECT_EQ(kerv::platform::quota_cpus(100000, 0), std::nullopt);
}

}  // namespace
