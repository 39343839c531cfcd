// SPDX-License-Identifier: GPL-3.0-or-later
// The identity store's look-up from a UID to its record, through a long
// run of UIDs given, taken from one record to another and dropped: every
// UID leads to the one record that has it, also after the store was
// written and read again.
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/address_file.h"
#include "store/identity_store.h"
#include "tests/support/fixtures.h"

namespace {

class IdentityIndexTest : public fixtures::TempDirTest {};

TEST_F(IdentityIndexTest, EveryUidLeadsToTheOneRecordThatHasIt) {
    constexpr std::int32_t RECORDS = 300;
    std::vector<AddressRecord> records;
    for (std::int32_t i = 1; i <= RECORDS; ++i)
        records.push_back(fixtures::makeRecord({.anrede = "Frau", .name = "Name" + std::to_string(i), .vorname = "Eva", .strasse = "", .land = "D", .plz = "", .ort = "", .telefon = "", .bemerkung = ""}));
    fixtures::writeAddressFile("adr.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);

    // UUIDs in both spellings and UIDs of other programs, fewer than the
    // records, so that UIDs move between records.
    std::vector<std::string> pool;
    for (int i = 0; i < 120; ++i) pool.push_back(store::IdentityStore::newUid());
    for (int i = 0; i < 40; ++i) {
        std::string upper = store::IdentityStore::newUid();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pool.push_back(upper);
    }
    for (int i = 0; i < 80; ++i) pool.push_back("handy-" + std::to_string(i) + "@example.org");
    pool.push_back("");  // takes a record's UID away

    std::map<std::string, std::int32_t> holder;  // the model: UID -> record
    std::vector<std::string> uidOf(RECORDS + 1);
    std::mt19937 random(7);
    const auto check = [&](const store::IdentityStore& ids, const char* when) {
        for (const std::string& u : pool) {
            if (u.empty()) continue;
            const auto it = holder.find(u);
            ASSERT_EQ(ids.recordOf(u), it == holder.end() ? 0 : it->second) << when << ": " << u;
        }
        for (std::int32_t n = 1; n <= RECORDS; ++n) ASSERT_EQ(ids.uid(n), uidOf[n]) << when << ": record " << n;
    };

    for (int round = 0; round < 3; ++round) {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, round == 0), 0);
        if (round == 0) {
            for (std::int32_t n = 1; n <= RECORDS; ++n) {
                uidOf[n] = ids.uid(n);
                holder[uidOf[n]] = n;
            }
        }
        check(ids, "read");
        for (int step = 0; step < 2000; ++step) {
            const auto n = static_cast<std::int32_t>(1 + random() % RECORDS);
            const std::string& u = pool[random() % pool.size()];
            ids.assign(n, records[std::size_t(n - 1)], u);
            if (const auto it = holder.find(u); !u.empty() && it != holder.end() && it->second != n)
                uidOf[it->second].clear();
            holder.erase(uidOf[n]);
            uidOf[n] = u;
            if (!u.empty()) holder[u] = n;
            if (step % 97 == 0) check(ids, "assigned");
        }
        check(ids, "assigned");
        ASSERT_EQ(ids.commit(), 0);
    }
}

}  // namespace
