// SPDX-License-Identifier: GPL-3.0-or-later
// An address file's records in blocks, worked on by several threads and
// handed back in the file's order: the commands that do the same to every
// record (export, check) keep the cores busy while one thread writes what
// they made.  A small file is done on the calling thread alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "store/address_file.h"
#include "store/address_record.h"
#include "store/worker_threads.h"

namespace ops {

// Records read at a time: about 600 KB, as the search reads.
constexpr std::int32_t BLOCK_RECORDS = 2048;

// One block as it was read.
struct BlockRead {
    std::int32_t first = 0;  // the number of its first record (1-based)
    std::int32_t count = 0;  // the records read
    const AddressRecord* records = nullptr;
    // Fewer records than asked for: the file shrank meanwhile, this block
    // is the last.
    bool shortRead = false;
};

// The threads that work besides the calling one for a file of `records`
// records (see store::workerThreads).
inline int workerThreads(std::int32_t records) {
    return store::workerThreads((std::int64_t(records) + BLOCK_RECORDS - 1) / BLOCK_RECORDS);
}

// Reads block `b` (0-based) of a file of `records` records into `into`;
// `error` is the errno of a failed read, else 0.
inline BlockRead readBlock(const store::AddressFile& file, std::int32_t records, std::int64_t b, AddressRecord* into,
                           int& error) {
    const auto first = static_cast<std::int32_t>(1 + b * BLOCK_RECORDS);
    const std::int32_t want = std::min(BLOCK_RECORDS, records - first + 1);
    errno = 0;
    const std::int32_t got = file.readRecords(first, want, into);
    error = got < 0 ? (errno != 0 ? errno : EIO) : 0;
    return BlockRead{first, std::max(got, 0), into, got < want};
}

// What a thread keeps from block to block: a buffer for one block's
// records (page-aligned, as the system copies fastest into such a buffer;
// it stays in that processor's cache) and the work made by `makeWork()`.
// Made before the thread takes a block: what making it throws (no memory)
// is the caller's.
template <typename MakeWork>
struct BlockWorker {
    struct alignas(4096) Records {
        AddressRecord r[BLOCK_RECORDS];
    };
    std::unique_ptr<Records> buffer;
    decltype(std::declval<MakeWork&>()()) work;

    explicit BlockWorker(MakeWork& makeWork) : buffer(std::make_unique<Records>()), work(makeWork()) {}

    // Reads block `b` and works on it: `read` says what was read (its
    // records are gone with the buffer: the taker sees only the count),
    // `error` the errno of a failed read; `result` is what the work made.
    template <typename Result>
    void run(const store::AddressFile& file, std::int32_t records, std::int64_t b, BlockRead& read, int& error,
             Result& result) {
        const BlockRead got = readBlock(file, records, b, buffer->r, error);
        read = got;
        read.records = nullptr;
        if (error == 0) work(got, result);
    }
};

// Reads records 1 to `records` of `file` in blocks.  Each of `threads`
// workers calls `makeWork()` once for a worker of its own (what it reuses
// from block to block: a card, a buffer) and that worker's
// `work(const BlockRead&, Result&)` for the blocks it takes; `take(const
// BlockRead&, Result&)` is called on the calling thread for every block in
// the file's order and returns false to stop there (the workers then stop
// too).  A Result stays with its slot and is reused: `work` starts it
// afresh.  At most 2 × threads blocks are read ahead of the one taken, so
// the memory stays bounded however long the file.  With no threads the
// calling thread does it all.  The blocks before `firstBlock` (0-based) are
// left out.  Returns 0, or the errno of a failed read (the blocks before it
// are taken, it and those after not).
template <typename Result, typename MakeWork, typename Take>
int forEachBlock(const store::AddressFile& file, std::int32_t records, int threads, MakeWork makeWork, Take take,
                 std::int64_t firstBlock = 0) {
    // A block's records are read into the buffer of the thread that works
    // on it; what the work made waits in the block's slot.
    struct Slot {
        BlockRead read;  // its records are gone when `take` sees it
        Result result{};
        int error = 0;
        std::exception_ptr failure;  // what the worker threw (out of memory)
        bool ready = false;
    };
    const std::int64_t blocks = records <= 0 ? 0 : (std::int64_t(records) + BLOCK_RECORDS - 1) / BLOCK_RECORDS;

    auto alone = [&](std::int64_t from) {
        Slot s;
        BlockWorker<MakeWork> w(makeWork);
        for (std::int64_t b = from; b < blocks; ++b) {
            w.run(file, records, b, s.read, s.error, s.result);
            if (s.error != 0) return s.error;
            if (!take(static_cast<const BlockRead&>(s.read), s.result) || s.read.shortRead) break;
        }
        return 0;
    };
    if (threads <= 0) return alone(firstBlock);

    const std::int64_t ahead = 2 * std::int64_t(threads);
    std::vector<Slot> slots(static_cast<std::size_t>(ahead));
    std::mutex m;
    std::condition_variable done, room;  // a block is done; a slot is free
    std::int64_t next = firstBlock;   // the next block to be read
    std::int64_t taken = firstBlock;  // the blocks handed to `take`
    bool stop = false;
    int alive = threads;  // the workers started and able to work

    // A worker that finds no memory for its buffer leaves before taking a
    // block (the others, or at last the calling thread, do its share);
    // what one throws later goes with its block to the calling thread,
    // which throws it again when it comes to that block.
    auto worker = [&] {
        std::optional<BlockWorker<MakeWork>> w;
        try {
            w.emplace(makeWork);
        } catch (...) {
            std::lock_guard lock(m);
            --alive;
            done.notify_one();
            return;
        }
        std::unique_lock lock(m);
        for (;;) {
            room.wait(lock, [&] { return stop || next >= blocks || next < taken + ahead; });
            if (stop || next >= blocks) return;
            const std::int64_t b = next++;
            Slot& s = slots[static_cast<std::size_t>(b % ahead)];
            lock.unlock();
            try {
                w->run(file, records, b, s.read, s.error, s.result);
            } catch (...) {
                s.failure = std::current_exception();
            }
            lock.lock();
            s.ready = true;
            done.notify_one();
        }
    };
    store::WorkerPool pool;
    // Stops the workers however this function is left, before the pool
    // joins them.
    struct Stopper {
        std::mutex& m;
        std::condition_variable& room;
        bool& stop;
        ~Stopper() {
            {
                std::lock_guard lock(m);
                stop = true;
            }
            room.notify_all();
        }
    } stopper{m, room, stop};
    // A process at its limit of threads gets fewer workers; with none the
    // calling thread reads and works alone.
    pool.start(threads, worker);
    if (pool.size() < threads) {
        std::lock_guard lock(m);
        alive -= threads - pool.size();
    }

    for (std::int64_t b = firstBlock; b < blocks; ++b) {
        Slot& s = slots[static_cast<std::size_t>(b % ahead)];
        {
            std::unique_lock lock(m);
            done.wait(lock, [&] { return s.ready || alive == 0; });
            // No worker left: none took this block or any after it.
            if (!s.ready) {
                lock.unlock();
                return alone(b);
            }
        }
        if (s.failure) std::rethrow_exception(s.failure);
        if (s.error != 0) return s.error;
        const bool go = take(static_cast<const BlockRead&>(s.read), s.result) && !s.read.shortRead;
        {
            std::lock_guard lock(m);
            s.ready = false;
            ++taken;
            if (!go) stop = true;
        }
        // One slot is free: one worker is enough to fill it.
        if (go) room.notify_one();
        if (!go) break;
    }
    return 0;
}

// Reads records 1 to `records` of `file` in blocks, for work whose results
// are put together only at the end (a check's counts and findings): the
// calling thread and `threads` workers take the next block that nobody has
// taken, each into a buffer of its own, so that no thread ever waits for
// another.  `makeWork()` and `work(const BlockRead&, Result&)` as for
// forEachBlock; block b's result is `results[b]`.  Then `take(const
// BlockRead&, Result&)` is called for every block in the file's order, up
// to the last one read (a short block: the file shrank meanwhile).
// Returns 0, or the errno of the first failed read (the blocks before it
// are taken, it and those after not).
template <typename Result, typename MakeWork, typename Take>
int eachBlockAtOnce(const store::AddressFile& file, std::int32_t records, int threads, MakeWork makeWork, Take take) {
    struct Block {
        BlockRead read;
        int error = 0;
        std::exception_ptr failure;  // what its worker threw (out of memory)
        Result result{};
    };
    const std::int64_t blocks = records <= 0 ? 0 : (std::int64_t(records) + BLOCK_RECORDS - 1) / BLOCK_RECORDS;
    std::vector<Block> done(static_cast<std::size_t>(blocks));
    std::atomic<std::int64_t> next{0};
    // A worker that finds no memory for its buffer leaves before taking a
    // block (the calling thread's own such failure is thrown at once, after
    // the others have done their blocks).  What a worker throws later is
    // left with its block, and the worker ends: the blocks are taken in
    // order, so the others work on every block before that one, and it is
    // thrown again there.
    auto worker = [&](bool calling) {
        std::optional<BlockWorker<MakeWork>> w;
        try {
            w.emplace(makeWork);
        } catch (...) {
            if (calling) throw;
            return;
        }
        for (std::int64_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
            Block& d = done[static_cast<std::size_t>(b)];
            try {
                w->run(file, records, b, d.read, d.error, d.result);
            } catch (...) {
                d.failure = std::current_exception();
                return;
            }
        }
    };
    {
        // At the process's limit of threads, fewer workers (or none: the
        // calling thread works through every block).
        store::WorkerPool pool(threads, [&] { worker(false); });
        worker(true);
        pool.join();
    }
    for (Block& d : done) {
        if (d.failure) std::rethrow_exception(d.failure);
        if (d.error != 0) return d.error;
        take(static_cast<const BlockRead&>(d.read), d.result);
        if (d.read.shortRead) break;
    }
    return 0;
}

}  // namespace ops
