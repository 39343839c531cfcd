// SPDX-License-Identifier: GPL-3.0-or-later
// The threads that work beside the calling one through an address file's
// records in blocks (the export, the check, the search, the identity
// store's hashing and reading): how many, and the pool that starts and
// joins them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace store {

// The workers for `blocks` blocks of records: none for two blocks or
// fewer, on a single processor, or under a limit on the address space
// (each thread's stack and heap reserve tens of megabytes, which would
// spend it); else one per processor the program may run on, at most
// eight (the memory's bandwidth is spent by then), and no more than there
// are blocks.
int workerThreads(std::int64_t blocks);

// Threads started together, each running one function once, and joined
// together however the scope that holds them is left.  A process at its
// limit of threads gets fewer of them, or none: the work must be such that
// those started and the calling thread can do it all (they take their
// blocks from a shared counter or queue).  What escapes a worker's
// function does not end the program: join() throws it again on the calling
// thread (the first, if several threw).
class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(int threads, const std::function<void()>& work) { start(threads, work); }
    ~WorkerPool();  // waits for the threads; what one threw is dropped
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts up to `threads` more threads running `work`.
    void start(int threads, const std::function<void()>& work);
    // Waits for every thread started; then throws what one threw.
    void join();
    // The threads started and not yet joined.
    int size() const { return static_cast<int>(threads_.size()); }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::exception_ptr failure_;

    void wait();
};

}  // namespace store
