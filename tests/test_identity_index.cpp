// SPDX-License-Identifier: GPL-3.0-or-later
// The identity store's look-up from a UID to its record, through a long
// run of UIDs given, taken from one record to another and dropped: every
// UID leads to the one record that has it, also after the store was
// written and read again.  And an export's pass, which reads the store a
// group at a time while it asks about each record.
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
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

// An export asks about every record while the store is read group by group
// (from two threads, as its workers do); the UIDs it is given, and those the
// store keeps, are the ones a full reconcile gives: for a file nobody
// changed, and for files another program changed behind the store's back.
TEST_F(IdentityIndexTest, AnExportsPassGivesTheUidsAFullReconcileGives) {
    constexpr std::int32_t RECORDS = 10000;  // three groups, the last one short
    std::vector<AddressRecord> records;
    for (std::int32_t i = 1; i <= RECORDS; ++i)
        records.push_back(fixtures::makeRecord({.anrede = "Herrn", .name = "Name" + std::to_string(i), .vorname = "Jan", .strasse = "", .land = "D", .plz = "", .ort = "", .telefon = "", .bemerkung = ""}));
    AddressRecord changed = records[4999];
    changed.ort[0] = 'X';
    struct Case {
        const char* what;
        std::vector<AddressRecord> file;  // as the export finds it
    } cases[] = {
        {"unchanged", records},
        {"a record changed in place", [&] { auto r = records; r[4999] = changed; return r; }()},
        {"two records swapped", [&] { auto r = records; std::swap(r[99], r[8999]); return r; }()},
        {"one record more", [&] { auto r = records; r.push_back(changed); return r; }()},
        {"one record less", [&] { auto r = records; r.pop_back(); return r; }()},
    };
    // An export that hands over the hashes it made asks about the records
    // it writes only (here every other one).
    for (bool hashesGiven : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (hashesGiven ? ", the hashes given" : ""));
        std::set<std::string> original;
        for (const char* part : {"adr.ADB.uid", "adr.ADB.uid-wal", "adr.ADB.uid-shm"}) std::filesystem::remove(part);
        fixtures::writeAddressFile("adr.ADB", records);
        {
            store::AddressFile file;
            ASSERT_EQ(file.open("adr.ADB"), 0);
            store::IdentityStore ids;
            ASSERT_EQ(ids.open("adr.ADB"), 0);
            ASSERT_EQ(ids.reconcile(file, true), 0);
            ASSERT_EQ(ids.setCard(7, records[6], "Karte 7"), 0);
            for (std::int32_t n = 1; n <= RECORDS; ++n) original.insert(ids.uid(n));
            ASSERT_EQ(ids.commit(), 0);
        }
        fixtures::writeAddressFile("adr.ADB", c.file);
        // The UIDs a full reconcile gives this file (taken back: the
        // export's pass starts from the same store).
        store::AddressFile file;
        ASSERT_EQ(file.open("adr.ADB"), 0);
        const auto count = std::int32_t(c.file.size());
        std::vector<std::string> expected(std::size_t(count) + 1);
        {
            store::IdentityStore ids;
            ASSERT_EQ(ids.open("adr.ADB"), 0);
            ASSERT_EQ(ids.reconcile(file, true), 0);
            for (std::int32_t n = 1; n <= count; ++n) expected[std::size_t(n)] = ids.uid(n);
            ids.rollback();
        }
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_TRUE(ids.beginReconcile(file));
        std::vector<std::string> given(std::size_t(count) + 1);
        // This thread from the end backwards: its first question is about
        // the group it asked about last in the case before.
        // Each also reads a card by its UID meanwhile, as an export does.
        std::string cards[2];
        const auto ask = [&](std::int32_t from, std::int32_t to, int step) {
            std::string uid;
            std::int64_t seen = 0;
            std::uint64_t hash = 0;
            EXPECT_EQ(ids.cardOf(expected[7], cards[step > 0 ? 0 : 1], hash), 0);
            for (std::int32_t n = from; n != to; n += step)
                if ((!hashesGiven || n % 2 == 1) &&
                    ids.inPlace(n, store::recordHash(c.file[std::size_t(n - 1)]), uid, seen))
                    given[std::size_t(n)] = uid;
        };
        std::thread other(ask, 1, count / 2, 1);
        ask(count, count / 2 - 1, -1);
        other.join();
        EXPECT_EQ(cards[0], "Karte 7");
        EXPECT_EQ(cards[1], "Karte 7");
        store::Column<std::uint64_t> hashes;
        for (const AddressRecord& r : c.file) hashes.resize(hashes.size() + 1, store::recordHash(r));
        ASSERT_EQ(hashesGiven ? ids.finishReconcile(file, hashes, true) : ids.finishReconcile(file, true), 0);
        store::IdentityStore::Card card;
        ASSERT_EQ(ids.card(7, card), 0);
        EXPECT_EQ(card.text, "Karte 7");
        EXPECT_TRUE(card.inStep);
        // A record new to the store gets a new UID, each time another.
        const auto same = [&](const std::string& uid, std::int32_t n) {
            return original.count(expected[std::size_t(n)]) == 0 ? !uid.empty() && original.count(uid) == 0
                                                                 : uid == expected[std::size_t(n)];
        };
        for (std::int32_t n = 1; n <= count; ++n) {
            expected[std::size_t(n)] = same(ids.uid(n), n) ? ids.uid(n) : "?";
            ASSERT_NE(expected[std::size_t(n)], "?") << "record " << n;
            if (!given[std::size_t(n)].empty()) {
                ASSERT_EQ(given[std::size_t(n)], expected[std::size_t(n)]) << "record " << n;
            }
        }
        ASSERT_EQ(ids.commit(), 0);
        ids.close();
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, false), 0);
        for (std::int32_t n = 1; n <= count; ++n) ASSERT_EQ(ids.uid(n), expected[std::size_t(n)]) << "kept, record " << n;
        ASSERT_EQ(ids.commit(), 0);
    }
}

// A store that holds nothing yet takes the UIDs an import hands over, one
// a record in order, without loading a table: each record keeps its own,
// of two records given one UID the later, and the others none.
TEST_F(IdentityIndexTest, AnEmptyStoreTakesTheGivenUidsAndKeepsEachOnOneRecord) {
    constexpr std::int32_t RECORDS = 9000;
    std::vector<AddressRecord> records;
    for (std::int32_t i = 1; i <= RECORDS; ++i)
        records.push_back(fixtures::makeRecord({.anrede = "Frau", .name = "Name" + std::to_string(i), .vorname = "Ida", .strasse = "", .land = "D", .plz = "", .ort = "", .telefon = "", .bemerkung = ""}));
    fixtures::writeAddressFile("adr.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);
    // Every record but every seventh a UID of its own (in both spellings
    // and as text), record 2's also on record 8999.
    std::vector<std::string> given(RECORDS + 1);
    for (std::int32_t n = 1; n <= RECORDS; ++n) {
        if (n % 7 == 0) continue;
        std::string u = store::IdentityStore::newUid();
        if (n % 3 == 0)
            for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        given[std::size_t(n)] = n % 5 == 0 ? "handy-" + std::to_string(n) : u;
    }
    given[8999] = given[2];
    std::vector<std::string> expected = given;
    expected[2].clear();
    const auto hand = [&](const store::IdentityStore::GivenEach& each) {
        for (std::int32_t n = 1; n <= RECORDS; ++n)
            if (!given[std::size_t(n)].empty()) each({n, given[std::size_t(n)], 1000 + n});
        return 0;
    };
    {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.fillEmpty(file, hand), 0) << ids.error();
        for (std::int32_t n = 1; n <= RECORDS; ++n) {
            ASSERT_EQ(ids.uid(n), expected[std::size_t(n)]) << "record " << n;
            if (!expected[std::size_t(n)].empty()) {
                ASSERT_EQ(ids.seen(n), 1000 + n) << "record " << n;
            }
        }
        // Cards in the same transaction: record 5000 has a UID, record 7
        // gets one with its card.
        ASSERT_EQ(ids.setCard(5000, records[4999], "Karte 5000"), 0);
        ASSERT_EQ(ids.setCard(7, records[6], "Karte 7"), 0);
        expected[7] = ids.uid(7);
        ASSERT_FALSE(expected[7].empty());
        ASSERT_EQ(ids.commit(), 0);
        // A store that holds something is brought in step as before.
        EXPECT_EQ(ids.fillEmpty(file, hand), EAGAIN);
    }
    store::IdentityStore ids;
    ASSERT_EQ(ids.open("adr.ADB"), 0);
    ASSERT_EQ(ids.reconcile(file, false), 0);
    for (std::int32_t n = 1; n <= RECORDS; ++n) ASSERT_EQ(ids.uid(n), expected[std::size_t(n)]) << "kept, record " << n;
    EXPECT_EQ(ids.recordOf(given[2]), 8999);
    for (std::int32_t n : {7, 5000}) {
        store::IdentityStore::Card card;
        ASSERT_EQ(ids.card(n, card), 0);
        EXPECT_EQ(card.text, "Karte " + std::to_string(n));
        EXPECT_TRUE(card.inStep);
    }
    ASSERT_EQ(ids.commit(), 0);
}

}  // namespace
