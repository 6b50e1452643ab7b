// Threads that run the helpers' part of threaded parses: the threads of a
// caller's kerv::thread_pool, or threads started for one call and joined
// before it returns. Between jobs they sleep; they never spin.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "encode/search.h"

namespace kerv {

// What a thread keeps from one job to the next: its encoder tables, which
// cost a fresh thread as much to fill as a piece of 16 KB takes to parse,
// and the buffer it copies its stretch of the data into.
struct helper_workspace {
    std::optional<parse_scratch> scratch;
    std::vector<std::uint8_t> copy;
};

using helper_job = std::function<void(helper_workspace&)>;

// A job on offer: up to `wanted` threads each run it once. Shared, so that
// threads still running it when its caller has moved on keep it alive.
struct helper_offer {
    explicit helper_offer(helper_job j, unsigned w) : job(std::move(j)), wanted(w) {}
    const helper_job job;
    unsigned wanted;       // Threads that may still take it up...
    unsigned running = 0;  // ...and those running it now, both under the threads' lock.
};

class helper_threads {
  public:
    enum class start {
        now,            // All made by the constructor.
        in_background,  // The first made starts the others, so that the
                        // caller does not wait while each is made.
        on_first_post,  // In the background, once the first offer is posted.
    };

    // `count` threads, or as many as the system gives. size() is `count`
    // from the start unless they are made now (less any that could not be
    // made, later). `first`, when given, is posted before any thread
    // starts, so that threads made for it take it up at once instead of
    // waiting to be woken.
    // Threads made in the background are moved off `avoid_cpu` (the
    // caller's, say; -1 for none) and off their maker's CPU as they are made
    // (platform::keep_new_thread_off), so that none waits behind a busy
    // thread for its first turn.
    helper_threads(unsigned count, start when, std::shared_ptr<helper_offer> first = nullptr,
                   int avoid_cpu = -1);
    // Stops and joins every thread, once each has finished its job.
    ~helper_threads();
    helper_threads(const helper_threads&) = delete;
    helper_threads& operator=(const helper_threads&) = delete;

    unsigned size() const;
    // Whether its threads were started (they may still be being made).
    bool started() const;

    // Idle threads take `offer` up, up to its `wanted`. Offers of several
    // callers may be open at once: each thread takes the oldest with a
    // thread still wanted.
    void post(std::shared_ptr<helper_offer> offer);
    // No thread takes `offer` up from now on; those running it go on.
    void stop_offering(const helper_offer& offer);
    // stop_offering, and returns once no thread runs `offer`.
    void withdraw(const helper_offer& offer);

  private:
    void start_in_background(unsigned count);
    bool stopping() const;
    void work();

    mutable std::mutex lock_;
    std::condition_variable posted_;  // An offer wants a thread, or stop_ is set.
    std::condition_variable left_;    // A thread finished a job.
    std::vector<std::shared_ptr<helper_offer>> offers_;
    std::vector<std::thread> threads_;
    unsigned counted_ = 0;
    unsigned failed_ = 0;     // Threads counted that could not be made.
    unsigned unstarted_ = 0;  // Threads to start at the first post.
    bool started_ = false;    // threads_ holds at least its first thread.
    bool stop_ = false;
    int avoid_cpu_ = -1;
};

}  // namespace kerv
