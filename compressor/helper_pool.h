// Helper threads kept from one call to the next. Starting a thread and
// giving it fresh tables costs about as much as a helper saves on an input
// of 100 KB; a program that packs many inputs pays that once. Each thread
// keeps its own workspace between jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "compressor/search.h"

namespace kerv {

// What a helper keeps from one job to the next.
struct helper_workspace {
    std::optional<parse_scratch> scratch;
    std::vector<std::uint8_t> copy;
};

using helper_job = std::function<void(helper_workspace&)>;

// Idle threads that wait a while for the next job before they sleep, so that
// back-to-back calls find them awake.
class helper_pool {
  public:
    // The process's pool. Never destroyed: its threads may outlive main.
    static helper_pool& shared();

    // Has up to `count` threads run `job`, each once, starting threads where
    // too few are idle (one of them starts the others, so that the caller
    // does not wait while each is made). A job offered later replaces one
    // not yet taken up. With `stay`, the threads wait for the next job
    // afterwards; without, they end.
    void offer(std::shared_ptr<const helper_job> job, unsigned count, bool stay);

    // Forgets `job` if it is still on offer, so that it holds nothing more.
    void withdraw(const std::shared_ptr<const helper_job>& job);

  private:
    helper_pool() = default;
    void start(unsigned count);
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::shared_ptr<const helper_job> job_;  // The newest job...
    bool stay_ = false;                      // ...whether its threads stay...
    std::uint64_t generation_ = 0;           // ...its number...
    std::atomic<std::uint64_t> offered_{0};  // ...the same, read while awake without the lock...
    unsigned wanted_ = 0;                    // ...and how many more threads it wants.
    unsigned idle_ = 0;                      // Threads between jobs, awake or asleep...
    std::atomic<unsigned> awake_{0};         // ...and of those, the ones awake.
    unsigned threads_ = 0;
};

}  // namespace kerv
