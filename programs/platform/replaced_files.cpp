#include "platform/replaced_files.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kerv::platform {
namespace {

// A rename over a file drops the replaced file's last name, and unless
// something still holds it, the rename itself frees its blocks: on ext4
// that is the truncation of its extents and, on a file system mounted with
// discard and without a journal, a discard the thread waits for (a batch of
// 2,000 replaced files on one CPU slept about 2,000 times there; see
// docs/PERFORMANCE.md, "The process"). Held open over the rename, the file
// is freed when the descriptor closes: here, on helper threads, while the
// batch goes on. The helpers finish the queue when the batch ends; a
// process killed first has the system close what is left. Nothing stays on
// the disk either way.
class closer {
  public:
    void start(unsigned helpers) {
        std::lock_guard lock(lock_);
        helpers_ = std::max(helpers_, std::max(1U, helpers));
    }
    bool on() {
        std::lock_guard lock(lock_);
        return helpers_ > 0;
    }
    void take(int descriptor) {
        bool wake = false;
        {
            std::lock_guard lock(lock_);
            if (helpers_ == 0 || stopping_) {
                ::close(descriptor);
                return;
            }
            queue_.push_back(descriptor);
            // A helper more only while all that run are busy; a busy one
            // finds the descriptor when it looks again, without a wake-up.
            if (idle_ == 0 && threads_.size() < helpers_) {
                try {
                    threads_.emplace_back([this] { work(); });
                } catch (const std::exception&) {
                    // No thread to be had: with none at all, the file goes
                    // now, as it would without this.
                    if (threads_.empty()) {
                        queue_.pop_back();
                        ::close(descriptor);
                    }
                }
            } else {
                wake = idle_ > 0;
            }
        }
        if (wake) {
            ready_.notify_one();
        }
    }
    // Closes what is queued, ends the helpers and closes at once from then
    // on, until the next start.
    void stop() {
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
        std::lock_guard lock(lock_);
        threads_.clear();
        helpers_ = 0;
        stopping_ = false;
    }
    ~closer() { stop(); }

  private:
    void work() {
#ifdef SCHED_BATCH
        // A helper whose discard is done would take the CPU from the
        // batch's thread at once: on one CPU two switches a file. As a batch
        // task it waits for that thread's turn to end, and the helpers ready
        // by then run one after another (2,000 files on one CPU: 582 ->
        // 539 to 547 ms replacing, 3 rounds in turns; on 15 CPUs no change).
        const sched_param priority{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &priority);
#endif
        std::unique_lock lock(lock_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) {
                return;
            }
            const int descriptor = queue_.front();
            queue_.pop_front();
            lock.unlock();
            ::close(descriptor);
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<int> queue_;
    std::vector<std::thread> threads_;
    unsigned helpers_ = 0;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

closer& the_closer() {
    static closer instance;
    return instance;
}

}  // namespace

void release_replaced_files_in_background(unsigned helpers) {
    the_closer().start(helpers);
}

void finish_releasing_replaced_files() {
    the_closer().stop();
}

namespace replaced_files {

bool held() {
    return the_closer().on();
}

void let_go(int descriptor) {
    the_closer().take(descriptor);
}

}  // namespace replaced_files
}  // namespace kerv::platform
