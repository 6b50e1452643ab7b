#include "compressor/helper_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kerv {
namespace {

// How long an idle thread stays awake for the next job, which is enough for
// back-to-back calls: a sleeping one needs a wake-up, which on a virtual
// machine can keep it from a core for a millisecond. Longer, and the waiting
// threads slowed the calling thread down.
constexpr std::chrono::microseconds STAY_AWAKE{200};

// A moment's wait that leaves the core to its sibling, not to the system.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// More threads than this are never started, whatever is asked.
constexpr unsigned MOST_THREADS = 16;

}  // namespace

helper_pool& helper_pool::shared() {
    static helper_pool* const pool = new helper_pool;  // Immortal: see the header.
    return *pool;
}

void helper_pool::offer(std::shared_ptr<const helper_job> job, unsigned count, bool stay) {
    unsigned missing = 0;
    {
        const std::lock_guard lock(lock_);
        job_ = std::move(job);
        stay_ = stay;
        ++generation_;
        offered_.store(generation_, std::memory_order_release);
        wanted_ = count;
        missing = std::min(count - std::min(count, idle_), MOST_THREADS - threads_);
        // Counted as idle from now on, so that the next offer does not start more.
        threads_ += missing;
        idle_ += missing;
    }
    // Waking a sleeping thread can hold the waker up for a fraction of a
    // millisecond on a virtual machine, so the caller wakes none while a
    // thread is awake to see the job, and at most one otherwise: the first
    // thread to take the job wakes the others.
    if (awake_.load(std::memory_order_acquire) == 0) {
        wake_.notify_one();
    }
    start(missing);
}

void helper_pool::withdraw(const std::shared_ptr<const helper_job>& job) {
    const std::lock_guard lock(lock_);
    if (job_ == job) {
        job_.reset();
        wanted_ = 0;
    }
}

// Starts `count` threads: the first one starts the rest, all at once, so
// that no thread is being made while the others are at work (making one
// holds up the page faults of them all).
void helper_pool::start(unsigned count) {
    const auto failed = [this](unsigned missing) {
        // No thread to be had: the ones there are do the work.
        const std::lock_guard lock(lock_);
        threads_ -= missing;
        idle_ -= missing;
    };
    if (count == 0) {
        return;
    }
    try {
        std::thread([this, count, failed] {
            for (unsigned t = 1; t < count; ++t) {
                try {
                    std::thread([this] { work(); }).detach();
                } catch (...) {
                    failed(count - t);
                    break;
                }
            }
            work();
        }).detach();
    } catch (...) {
        failed(count);
    }
}

void helper_pool::work() {
    helper_workspace workspace;
    std::uint64_t seen = 0;
    bool stayed = false;
    for (;;) {
        if (stayed) {
            // Awake for a while, watching for a new job without the lock...
            awake_.fetch_add(1, std::memory_order_acq_rel);
            const auto until = std::chrono::steady_clock::now() + STAY_AWAKE;
            while (offered_.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < until) {
                spin_pause();
            }
            awake_.fetch_sub(1, std::memory_order_acq_rel);
        }
        std::shared_ptr<const helper_job> job;
        bool more = false;
        {
            // ...then asleep until there is one.
            std::unique_lock lock(lock_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (wanted_ == 0 || !job_) {
                // Enough threads took it up already, or it was withdrawn.
                if (!stay_) {
                    --threads_;  // As below.
                    --idle_;
                    return;
                }
                continue;
            }
            --wanted_;
            --idle_;
            job = job_;
            stayed = stay_;
            more = wanted_ > 0 && idle_ > 0;
        }
        if (more) {
            wake_.notify_all();  // The others, for the rest of the job.
        }
        (*job)(workspace);
        job.reset();
        const std::lock_guard lock(lock_);
        if (!stayed) {
            // A thread left waiting would hold up the end of a program that
            // packs one input: a process ends only once all its threads have.
            --threads_;
            return;
        }
        ++idle_;
    }
}

}  // namespace kerv
