// SPDX-License-Identifier: GPL-3.0-or-later
// The worker threads: the pool runs its work on every thread it started
// and hands back what a worker threw; the block passes hand every block to
// the calling thread in the file's order, each with what its own work made,
// and a failure at a block after the blocks before it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "ops/record_blocks.h"
#include "store/address_file.h"
#include "store/worker_threads.h"
#include "tests/support/fixtures.h"

namespace {

TEST(WorkerPool, RunsTheWorkOnEveryThreadAndThrowsWhatAWorkerThrewAtTheJoin) {
    std::atomic<int> ran{0};
    store::WorkerPool pool(4, [&] {
        if (ran.fetch_add(1) == 2) throw std::runtime_error("Block kaputt");
    });
    EXPECT_EQ(pool.size(), 4);
    try {
        pool.join();
        ADD_FAILURE() << "the worker's exception was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Block kaputt");
    }
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(pool.size(), 0);
    EXPECT_NO_THROW(pool.join());  // handed back once
}

using BlockPasses = fixtures::TempDirTest;

// Every block reaches `take` in order with the result of its own work; a
// work that throws at one block ends the pass there, on the calling thread,
// after the blocks before it, whichever thread met it.
TEST_F(BlockPasses, HandEveryBlockOverInOrderAndAFailureAtItsBlock) {
    const std::int32_t count = 5 * ops::BLOCK_RECORDS + 7;
    std::vector<AddressRecord> records;
    for (std::int32_t n = 1; n <= count; ++n) {
        fixtures::Fields f;
        f.name = std::to_string(n);
        records.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile(dir / "a.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.openReadOnly((dir / "a.ADB").string()), 0);

    struct Made {
        std::int32_t first = 0, last = 0;  // the names of the block's first and last record
    };
    const std::int32_t failAt = 1 + 3 * ops::BLOCK_RECORDS;  // the fourth block
    auto pass = [&](bool atOnce, int threads, bool fail, std::vector<std::int32_t>& taken) {
        auto makeWork = [&] {
            return [&, fail](const ops::BlockRead& b, Made& m) {
                if (fail && b.first == failAt) throw std::runtime_error("Block kaputt");
                m.first = std::stoi(std::string(fieldText(b.records[0].name)));
                m.last = std::stoi(std::string(fieldText(b.records[b.count - 1].name)));
            };
        };
        auto take = [&](const ops::BlockRead& b, Made& m) {
            EXPECT_EQ(m.first, b.first);
            EXPECT_EQ(m.last, b.first + b.count - 1);
            taken.push_back(b.first);
            return true;
        };
        return atOnce ? ops::eachBlockAtOnce<Made>(file, count, threads, makeWork, take)
                      : ops::forEachBlock<Made>(file, count, threads, makeWork, take);
    };
    std::vector<std::int32_t> all, beforeFailure;
    for (std::int32_t first = 1; first <= count; first += ops::BLOCK_RECORDS) all.push_back(first);
    beforeFailure.assign(all.begin(), all.begin() + 3);
    for (const bool atOnce : {false, true})
        for (const int threads : {0, 3}) {
            SCOPED_TRACE(std::string(atOnce ? "eachBlockAtOnce" : "forEachBlock") + " with " +
                         std::to_string(threads) + " workers");
            std::vector<std::int32_t> taken;
            EXPECT_EQ(pass(atOnce, threads, false, taken), 0);
            EXPECT_EQ(taken, all);
            taken.clear();
            EXPECT_THROW(pass(atOnce, threads, true, taken), std::runtime_error);
            EXPECT_EQ(taken, beforeFailure);
        }
}

}  // namespace
