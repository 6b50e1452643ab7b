// Runs many jobs on a few threads and hands their results over in order.
#pragma once

#include <cstddef>
#include <functional>

#include "cli/job_result.h"

namespace kerv::cli {

// Calls run(i) for every i below `count`, on `threads` threads (the calling
// thread alone when that is 1), and show(i, result) on the calling thread
// for i = 0, 1, 2, ... in that order, each as soon as it and all before it
// are done. At most `waiting_per_thread` results per thread (at least 1) wait
// to be shown, so a batch of any length holds a bounded amount of memory.
// `run` must be safe to call from several threads at once.
void run_in_order(std::size_t count, unsigned threads, std::size_t waiting_per_thread,
                  const std::function<job_result(std::size_t)>& run,
                  const std::function<void(std::size_t, job_result&)>& show);

}  // namespace kerv::cli
