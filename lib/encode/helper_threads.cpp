#include "encode/helper_threads.h"

#include <algorithm>
#include <utility>

#include "sys/cpus.h"

namespace kerv {

helper_threads::helper_threads(unsigned count, start when, std::shared_ptr<helper_offer> first,
                               int avoid_cpu)
    : avoid_cpu_(avoid_cpu) {
    if (first) {
        offers_.push_back(std::move(first));
    }
    if (count == 0) {
        return;
    }
    switch (when) {
        case start::in_background:
            start_in_background(count);
            return;
        case start::on_first_post:
            counted_ = count;
            unstarted_ = count;
            return;
        case start::now:
            break;
    }
    threads_.reserve(count);
    for (unsigned t = 0; t < count; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (...) {
            break;  // No more threads to be had: the ones there are do the work.
        }
    }
    counted_ = static_cast<unsigned>(threads_.size());
    started_ = !threads_.empty();
}

// Making a thread takes the maker a while, and holds up the page faults of
// the threads already at work, so all are made at once by the first, which
// then works like the others. It alone adds to threads_ after the
// constructor, and the destructor reads it only once it has ended; threads
// are made without the lock, which the workers need.
void helper_threads::start_in_background(unsigned count) {
    threads_.reserve(count);  // Never moved while the first thread adds to it.
    // The first thread takes this lock before it adds the others to
    // threads_, that is once its own place there is filled in.
    const std::lock_guard placed(lock_);
    counted_ = count;
    try {
        threads_.emplace_back([this, count] {
            { const std::lock_guard lock(lock_); }
            for (unsigned t = 1; t < count; ++t) {
                bool made = false;
                if (!stopping()) {
                    try {
                        threads_.emplace_back([this] { work(); });
                        platform::keep_new_thread_off(threads_.back(),
                                                      {avoid_cpu_, platform::current_cpu()});
                        made = true;
                    } catch (...) {
                    }
                }
                if (!made) {
                    // Not needed any more, or no more threads to be had.
                    const std::lock_guard lock(lock_);
                    failed_ += count - t;
                    break;
                }
            }
            work();
        });
        platform::keep_new_thread_off(threads_.back(), {avoid_cpu_, platform::current_cpu()});
        started_ = true;
    } catch (...) {
        failed_ = count;
    }
}

bool helper_threads::stopping() const {
    const std::lock_guard lock(lock_);
    return stop_;
}

helper_threads::~helper_threads() {
    bool started = false;
    {
        const std::lock_guard lock(lock_);
        stop_ = true;
        started = started_;
    }
    posted_.notify_all();
    if (!started) {
        return;
    }
    // The first thread makes the others: once it has ended, no other is
    // being made and threads_ holds them all.
    threads_.front().join();
    for (auto t = threads_.begin() + 1; t != threads_.end(); ++t) {
        t->join();
    }
}

unsigned helper_threads::size() const {
    const std::lock_guard lock(lock_);
    return counted_ - failed_;
}

bool helper_threads::started() const {
    const std::lock_guard lock(lock_);
    return started_;
}

void helper_threads::post(std::shared_ptr<helper_offer> offer) {
    unsigned unstarted = 0;
    {
        const std::lock_guard lock(lock_);
        offers_.push_back(std::move(offer));
        unstarted = std::exchange(unstarted_, 0u);
    }
    if (unstarted > 0) {
        // Made for this offer, they find it as they start.
        start_in_background(unstarted);
        return;
    }
    // One thread is woken, and the first to take the offer up wakes the
    // others, so that the caller is not held up waking them all.
    posted_.notify_one();
}

void helper_threads::stop_offering(const helper_offer& offer) {
    const std::lock_guard lock(lock_);
    std::erase_if(offers_, [&offer](const auto& o) { return o.get() == &offer; });
}

void helper_threads::withdraw(const helper_offer& offer) {
    std::unique_lock lock(lock_);
    std::erase_if(offers_, [&offer](const auto& o) { return o.get() == &offer; });
    left_.wait(lock, [&offer] { return offer.running == 0; });
}

void helper_threads::work() {
    helper_workspace workspace;
    std::unique_lock lock(lock_);
    const auto wanted = [this] {
        return std::find_if(offers_.begin(), offers_.end(),
                            [](const auto& o) { return o->wanted > 0; });
    };
    for (;;) {
        posted_.wait(lock, [&] { return stop_ || wanted() != offers_.end(); });
        if (stop_) {
            return;
        }
        const std::shared_ptr<helper_offer> offer = *wanted();
        --offer->wanted;
        ++offer->running;
        const bool more = wanted() != offers_.end();
        lock.unlock();
        if (more) {
            // All at once: one after another, each would first wait for its
            // own wake-up, which on a virtual machine can take a millisecond.
            posted_.notify_all();
        }
        offer->job(workspace);
        lock.lock();
        if (--offer->running == 0) {
            left_.notify_all();
        }
    }
}

}  // namespace kerv
