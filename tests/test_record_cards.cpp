// SPDX-License-Identifier: GPL-3.0-or-later
// The cards beside the records: each stays with its record through the
// file's changes, a purge, a rename and another program's reordering, goes
// with its record, and is kept or lost together with the UIDs of the same
// transaction.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/address_file.h"
#include "store/identity_store.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using fixtures::oldCard;

namespace {

class RecordCards : public fixtures::TempDirTest {
protected:
    // Record n's card as the next program finds it ("" when none), "~"
    // behind it when it is out of step with the record.
    static std::string cardAt(store::AddressFile& file, std::int32_t n) {
        store::IdentityStore ids;
        EXPECT_EQ(ids.open(file.path()), 0);
        EXPECT_EQ(ids.reconcile(file, false), 0);
        store::IdentityStore::Card c;
        EXPECT_EQ(ids.card(n, c), 0) << ids.error();
        EXPECT_EQ(ids.commit(), 0) << ids.error();
        return c.text.empty() || c.inStep ? c.text : c.text + "~";
    }
    static std::vector<std::string> cardsOf(store::AddressFile& file) {
        std::vector<std::string> out;
        for (std::int32_t n = 1; n <= file.recordCount(); ++n) out.push_back(cardAt(file, n));
        return out;
    }
    static std::string outputOf(const char* command) {
        std::string out;
        FILE* p = ::popen(command, "r");
        if (p == nullptr) return "?";
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
        return out;
    }
    static std::string text(int i) { return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Karte " + std::to_string(i) + "\r\nEND:VCARD\r\n"; }
};

TEST_F(RecordCards, ACardStaysWithItsRecordAndGoesWithIt) {
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 6; ++i) records.push_back(oldCard(i));
    fixtures::writeAddressFile("adr.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);
    std::string uidOf1, uidOf2, uidOfEdited;
    {
        // Records without UIDs get one with their card.
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, false), 0);
        ASSERT_EQ(ids.uid(2), "");
        for (int n : {2, 4, 5, 6}) ASSERT_EQ(ids.setCard(n, records[std::size_t(n - 1)], text(n)), 0) << ids.error();
        // A card given again replaces the one before; an empty one takes it away.
        ASSERT_EQ(ids.setCard(5, records[4], "ersetzt"), 0);
        ASSERT_EQ(ids.setCard(6, records[5], ""), 0);
        // A record given another UID is another card's record: its card goes.
        ASSERT_EQ(ids.setCard(1, records[0], text(1)), 0);
        uidOf1 = ids.uid(1);
        ids.assign(1, records[0], "andere@example.org");
        uidOf2 = ids.uid(2);
        ASSERT_FALSE(uidOf2.empty());
        ASSERT_EQ(ids.commit(), 0) << ids.error();
    }
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"", text(2), "", text(4), "ersetzt", ""}));
    // The window's way to one record's card, the store only opened: only
    // where the store knows the record's contents at its place.
    const auto cardOnly = [&](std::int32_t n, const AddressRecord& r) {
        store::IdentityStore ids;
        EXPECT_EQ(ids.open("adr.ADB"), 0);
        store::IdentityStore::Card c;
        const int e = ids.cardAt(n, store::recordHash(r), c);
        if (e != 0) return e == EAGAIN ? std::string("?") : "error " + std::to_string(e);
        return c.text.empty() || c.inStep ? c.text : c.text + "~";
    };
    EXPECT_EQ(cardOnly(4, records[3]), text(4));
    EXPECT_EQ(cardOnly(1, records[0]), "");   // a UID, no card
    EXPECT_EQ(cardOnly(3, records[2]), "?");  // no UID
    EXPECT_EQ(cardOnly(4, records[4]), "?");  // other contents than the store knows there
    EXPECT_EQ(cardOnly(9, records[4]), "?");  // beyond the store

    // The old program edits record 4 and marks 2 and 3 deleted: record 4's
    // card is out of step (its fields win), and the purge takes record 2's
    // card with it.
    AddressRecord edited = records[3];
    edited.ort[0] = 'X';
    ASSERT_EQ(file.overwrite(4, edited), 0);
    for (int n : {2, 3}) {
        AddressRecord gone = records[std::size_t(n - 1)];
        gone.geloescht = 1;
        ASSERT_EQ(file.overwrite(n, gone), 0);
    }
    EXPECT_EQ(cardAt(file, 4), text(4) + "~");
    EXPECT_EQ(cardOnly(4, edited), text(4) + "~");
    store::AddressFile::PurgeResult purged;
    ASSERT_EQ(file.purge({}, purged), 0);
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"", text(4) + "~", "ersetzt", ""}));
    {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, false), 0);
        std::string card;
        std::uint64_t hash = 1;
        EXPECT_EQ(ids.cardOf(uidOf2, card, hash), 0);
        EXPECT_EQ(card, "") << "the purged record's card stayed in the store";
        EXPECT_EQ(hash, 0u);
        ASSERT_EQ(ids.cardOf(uidOf1, card, hash), 0);
        EXPECT_EQ(card, "") << "the card of a UID no record has stayed in the store";
        // A card given with the record as it is now is in step again; one
        // beyond the limit is refused and changes nothing.
        ASSERT_EQ(ids.setCard(2, edited, text(40)), 0);
        uidOfEdited = ids.uid(2);
        EXPECT_EQ(ids.setCard(3, oldCard(5), std::string(store::IdentityStore::MAX_CARD + 1, 'x')), EIO);
        EXPECT_NE(ids.error().find("16 MiB"), std::string::npos) << ids.error();
        ASSERT_EQ(ids.commit(), 0);
    }

    // Renamed, the cards go along; another program (the old one) reorders
    // the records and drops one behind the store's back: each card follows
    // its record's contents, the dropped record's goes.
    ASSERT_EQ(file.rename("neu.ADB"), 0);
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"", text(40), "ersetzt", ""}));
    file.close();
    fixtures::writeAddressFile("neu.ADB", {oldCard(5), edited, oldCard(6)});
    ASSERT_EQ(file.open("neu.ADB"), 0);
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"ersetzt", text(40), ""}));
    file.close();
    fixtures::writeAddressFile("neu.ADB", {oldCard(6), oldCard(5)});
    ASSERT_EQ(file.open("neu.ADB"), 0);
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"", "ersetzt"}));
    {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("neu.ADB"), 0);
        std::string card;
        std::uint64_t hash = 0;
        ASSERT_EQ(ids.cardOf(uidOfEdited, card, hash), 0);
        EXPECT_EQ(card, "") << "the dropped record's card stayed in the store";
    }
    // The dropped record's contents come back: its card does not (record 2
    // is taken as record 2 edited in place, out of step with its card).
    file.close();
    fixtures::writeAddressFile("neu.ADB", {oldCard(6), edited});
    ASSERT_EQ(file.open("neu.ADB"), 0);
    EXPECT_EQ(cardsOf(file), (std::vector<std::string>{"", "ersetzt~"}));
}

// A program killed before the store's commit keeps neither the UIDs nor the
// cards of that transaction (its appended record is there without either);
// one that committed keeps both.
TEST_F(RecordCards, AKilledProgramKeepsNeitherTheCardsNorTheUidsOfItsTransaction) {
    fixtures::writeAddressFile("adr.ADB", {oldCard(1), oldCard(2)});
    for (bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "killed before the commit");
        for (const char* part : {"adr.ADB.uid", "adr.ADB.uid-wal", "adr.ADB.uid-shm"}) fs::remove(part);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            store::AddressFile file;
            store::IdentityStore ids;
            bool ok = file.open("adr.ADB") == 0 && file.append(oldCard(3)) == 0 && ids.open("adr.ADB") == 0 &&
                      ids.reconcile(file, true) == 0;
            ok = ok && ids.setCard(1, oldCard(1), text(1)) == 0;
            ids.assign(3, oldCard(3), "handy-3@example.org");
            ok = ok && ids.setCard(3, oldCard(3), text(3)) == 0;
            if (committed) ok = ok && ids.commit() == 0;
            std::_Exit(ok ? 0 : 1);  // no destructor runs: the store's connection dies with the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        store::AddressFile file;
        ASSERT_EQ(file.open("adr.ADB"), 0);
        ASSERT_EQ(file.recordCount(), 3);
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, false), 0);
        EXPECT_EQ(ids.recordOf("handy-3@example.org"), committed ? 3 : 0);
        EXPECT_EQ(ids.uid(1).empty(), !committed);
        for (std::int32_t n : {1, 3}) {
            store::IdentityStore::Card c;
            ASSERT_EQ(ids.card(n, c), 0);
            EXPECT_EQ(c.text, committed ? text(n) : "") << "record " << n;
        }
        ids.rollback();
        fixtures::writeAddressFile("adr.ADB", {oldCard(1), oldCard(2)});
    }
}

// A store without a table of cards (an earlier version's, or one that
// never had a card): its UIDs are read as before, its records have no
// cards, and it gets the table with its first card.
TEST_F(RecordCards, AStoreWithoutCardsKeepsItsUidsAndTakesCards) {
    fixtures::writeAddressFile("adr.ADB", {oldCard(1), oldCard(2)});
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);
    std::string uid2;
    {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, true), 0);
        uid2 = ids.uid(2);
        ASSERT_EQ(ids.commit(), 0);
    }
    const char* tables = "sqlite3 adr.ADB.uid \"SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'\"";
    ASSERT_EQ(outputOf(tables), "grp,purge\n");
    store::IdentityStore ids;
    ASSERT_EQ(ids.open("adr.ADB"), 0);
    ASSERT_EQ(ids.reconcile(file, false), 0);
    EXPECT_EQ(ids.uid(2), uid2);
    store::IdentityStore::Card c;
    ASSERT_EQ(ids.card(2, c), 0);
    EXPECT_EQ(c.text, "");
    // A first card taken back takes its table back with it: the store
    // reads as one without cards, not as a damaged one.
    ASSERT_EQ(ids.setCard(2, oldCard(2), text(2)), 0) << ids.error();
    ids.rollback();
    EXPECT_EQ(ids.card(2, c), 0) << ids.error();
    EXPECT_EQ(outputOf(tables), "grp,purge\n");
    ASSERT_EQ(ids.reconcile(file, false), 0);
    ASSERT_EQ(ids.setCard(2, oldCard(2), text(2)), 0) << ids.error();
    ASSERT_EQ(ids.commit(), 0) << ids.error();
    ids.close();
    EXPECT_EQ(cardAt(file, 2), text(2));
    EXPECT_EQ(outputOf(tables), "grp,purge,card\n");
}

}  // namespace
