// SPDX-License-Identifier: GPL-3.0-or-later
// The identity store's record hashes made by several threads: the same
// values, in the file's order, as hashing the records one by one.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/address_file.h"
#include "store/identity_store.h"
#include "tests/support/fixtures.h"

namespace {

using store::RecordHashing;

class RecordHashesTest : public fixtures::TempDirTest {};

TEST_F(RecordHashesTest, BlocksOnThreadsGiveTheHashesOneByOne) {
    // More than three blocks, the last one short; every record different.
    constexpr int RECORDS = 3 * RecordHashing::BLOCK_RECORDS + 17;
    std::vector<AddressRecord> records;
    for (int i = 1; i <= RECORDS; ++i)
        records.push_back(fixtures::makeRecord({.anrede = "Herr",
                                                .name = "Name" + std::to_string(i),
                                                .vorname = "Jörg",
                                                .strasse = "Weg " + std::to_string(i % 97),
                                                .land = "D",
                                                .plz = std::to_string(10000 + i),
                                                .ort = "Köln",
                                                .telefon = "0221",
                                                .bemerkung = "",
                                                .geloescht = 0}));
    fixtures::writeAddressFile("adr.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);
    ASSERT_EQ(file.recordCount(), RECORDS);
    std::vector<std::uint64_t> oneByOne;
    for (const AddressRecord& r : records) oneByOne.push_back(store::recordHash(r));

    struct Case {
        const char* what;
        std::int32_t count;
        int threads;
    } cases[] = {
        {"the calling thread alone", RECORDS, 0},
        {"three workers", RECORDS, 3},
        {"more workers than blocks", RECORDS, 8},
        // The file holds fewer records than were asked for (it shrank
        // meanwhile): the hashes end with its last record.
        {"a file shorter than asked", RECORDS + RecordHashing::BLOCK_RECORDS + 5, 3},
        {"a count within the file", 2 * RecordHashing::BLOCK_RECORDS + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store::Column<std::uint64_t> hashes;
        RecordHashing hashing(file, c.count, store::recordHash, c.threads);
        ASSERT_EQ(hashing.wait(hashes), 0);
        const std::vector<std::uint64_t> expected(oneByOne.begin(),
                                                  oneByOne.begin() + std::min<std::int32_t>(c.count, RECORDS));
        EXPECT_EQ(std::vector<std::uint64_t>(hashes.begin(), hashes.end()), expected);
    }

    // A read that fails is told, from whichever thread made it.
    store::AddressFile closed;
    store::Column<std::uint64_t> hashes;
    RecordHashing failing(closed, RECORDS, store::recordHash, 3);
    EXPECT_EQ(failing.wait(hashes), EBADF);
}

}  // namespace
