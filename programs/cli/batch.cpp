#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kerv::cli {
namespace {

class ordered_runner {
  public:
    ordered_runner(std::size_t count, std::size_t window,
                   const std::function<job_result(std::size_t)>& run)
        : count_(count), window_(window), run_(run), slots_(window) {}

    void work() {
        for (;;) {
            std::size_t mine = 0;
            {
                std::unique_lock lock(lock_);
                // A job starts only once its slot is free, that is once the
                // job `window_` places before it has been shown.
                room_.wait(lock, [&] { return next_ >= count_ || next_ < shown_ + window_; });
                if (next_ >= count_) {
                    return;
                }
                mine = next_++;
                if (next_ == count_) {
                    // The others waiting for room can end now.
                    room_.notify_all();
                }
            }
            job_result result = run_(mine);
            bool awaited = false;
            {
                std::lock_guard lock(lock_);
                slots_[mine % window_] = std::move(result);
                awaited = mine == awaited_;
            }
            // Only the result the shower waits for wakes it: the ones after
            // it are taken in the same turn, without a wake-up each.
            if (awaited) {
                done_.notify_one();
            }
        }
    }

    void show_all(const std::function<void(std::size_t, job_result&)>& show) {
        for (std::size_t i = 0; i < count_; ++i) {
            job_result result;
            {
                std::unique_lock lock(lock_);
                awaited_ = i;
                done_.wait(lock, [&] { return slots_[i % window_].has_value(); });
                awaited_ = NONE;
                result = std::move(*slots_[i % window_]);
                slots_[i % window_].reset();
                shown_ = i + 1;
            }
            // Showing one result makes room for one more job.
            room_.notify_one();
            show(i, result);
        }
    }

  private:
    const std::size_t count_;
    const std::size_t window_;
    const std::function<job_result(std::size_t)>& run_;
    std::mutex lock_;
    std::condition_variable room_;
    std::condition_variable done_;
    std::vector<std::optional<job_result>> slots_;
    std::size_t next_ = 0;
    std::size_t shown_ = 0;
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t awaited_ = NONE;  // The job whose result the shower waits for.
};

}  // namespace

void run_in_order(std::size_t count, unsigned threads, std::size_t waiting_per_thread,
                  const std::function<job_result(std::size_t)>& run,
                  const std::function<void(std::size_t, job_result&)>& show) {
    const std::size_t workers = std::min<std::size_t>(threads, count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            job_result result = run(i);
            show(i, result);
        }
        return;
    }
    ordered_runner runner(count, workers * std::max<std::size_t>(1, waiting_per_thread), run);
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        pool.emplace_back([&runner] { runner.work(); });
    }
    runner.show_all(show);
}

}  // namespace kerv::cli
