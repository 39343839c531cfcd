// SPDX-License-Identifier: GPL-3.0-or-later
// The number of worker threads for a pass over an address file, and their
// pool.
#include "store/worker_threads.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace store {

int workerThreads(std::int64_t blocks) {
    if (blocks <= 2) return 0;
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) return 0;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int cpus = CPU_COUNT(&set);
    if (cpus < 2) return 0;
    return static_cast<int>(std::min<std::int64_t>({cpus, 8, blocks}));
}

WorkerPool::~WorkerPool() { wait(); }

void WorkerPool::start(int threads, const std::function<void()>& work) {
    try {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, work] {
                try {
                    work();
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    if (!failure_) failure_ = std::current_exception();
                }
            });
    } catch (const std::system_error&) {
        // No more threads to be had: those started do their share.
    }
}

void WorkerPool::wait() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void WorkerPool::join() {
    wait();
    // Every thread has ended: nobody else touches the failure now.
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

}  // namespace store
