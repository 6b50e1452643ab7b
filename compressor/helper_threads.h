// Threads that run the helpers' part of threaded parses: the threads of a
// caller's kerv::thread_pool, or threads started for one call and joined
// before it returns. Between jobs they sleep; they never spin.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compressor/search.h"

namespace kerv {

// What a thread keeps from one job to the next: its encoder tables, which
// cost a fresh thread as much to fill as a piece of 16 KB takes to parse.
struct helper_workspace {
    std::optional<parse_scratch> scratch;
};

using helper_job = std::function<void(helper_workspace&)>;

// A job on offer: up to `wanted` threads each run it once. It is the
// caller's, and lives until withdraw() returns.
struct helper_offer {
    const helper_job* job = nullptr;
    unsigned wanted = 0;   // Threads that may still take it up.
    unsigned running = 0;  // Threads running it now.
};

class helper_threads {
  public:
    // Starts `count` threads, or as many as the system gives. With
    // `in_background`, the first started thread starts the others, so that
    // the caller does not wait while each is made and size() is `count`
    // from the start (less any that could not be made, later). `first`, when
    // given, is posted before any thread starts, so that threads made for it
    // take it up at once instead of waiting to be woken.
    helper_threads(unsigned count, bool in_background, helper_offer* first = nullptr);
    // Stops and joins every thread. Every offer must have been withdrawn.
    ~helper_threads();
    helper_threads(const helper_threads&) = delete;
    helper_threads& operator=(const helper_threads&) = delete;

    unsigned size() const;

    // Idle threads take `offer` up, up to its `wanted`. Offers of several
    // callers may be open at once: each thread takes the oldest with a
    // thread still wanted.
    void post(helper_offer& offer);
    // No thread takes `offer` up from now on; those running it go on.
    void stop_offering(helper_offer& offer);
    // stop_offering, and returns once no thread runs `offer`.
    void withdraw(helper_offer& offer);

  private:
    void start_in_background(unsigned count);
    bool stopping() const;
    void work();

    mutable std::mutex lock_;
    std::condition_variable posted_;  // An offer wants a thread, or stop_ is set.
    std::condition_variable left_;    // A thread finished a job.
    std::vector<helper_offer*> offers_;
    std::vector<std::thread> threads_;
    unsigned failed_ = 0;  // Threads that were counted but could not be made.
    unsigned counted_ = 0;
    bool stop_ = false;
};

}  // namespace kerv
