// SPDX-License-Identifier: GPL-3.0-or-later
// "kartolin sync" as a user runs it: a Radicale on this machine, the
// password in ~/.netrc, a phone (vdirsyncer) on the same address book.
#include <sys/stat.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "base/ansi.h"
#include "store/address_file.h"
#include "store/journal.h"
#include "sync/carddav.h"
#include "sync/vcard_patch.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out, err;
};

class SyncCommand : public fixtures::TempDirTest {
protected:
    virtual fixtures::DavKind kind() const { return fixtures::DavKind::Radicale; }
    void SetUp() override {
        TempDirTest::SetUp();
        if (const std::string why = server.start(kind(), dir / "server"); !why.empty()) {
            if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why;
        }
        fixtures::writeNetrc(dir / "home", server.user, server.password);
    }

    // Runs "kartolin sync ARGS" without a terminal (in a session of its
    // own), $HOME the test's.
    Result sync(const std::vector<std::string>& args) {
        std::string line = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' setsid -w '" +
                           KARTOLIN_BINARY_DIR + "/kartolin' sync";
        for (const std::string& a : args) line += " '" + a + "'";
        line += " </dev/null >.out 2>.err";
        const int raw = std::system(line.c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fixtures::readText(dir / ".out"),
                 fixtures::readText(dir / ".err")};
        return r;
    }

    fs::path phoneFile(fixtures::Phone& phone, const std::string& needle) {
        for (const auto& e : fs::directory_iterator(phone.folder))
            if (fixtures::readText(e.path()).find(needle) != std::string::npos) return e.path();
        return {};
    }

    fixtures::DavServer server;
};

// The same on each of the servers.
class SyncCommandOn : public SyncCommand, public ::testing::WithParamInterface<fixtures::DavKind> {
protected:
    fixtures::DavKind kind() const override { return GetParam(); }
};


// The first run names the server and the user; the cards appear on the
// phone; the phone's change comes back; the file's change goes up into the
// phone's own card, whose photo and X- property stay; nothing to do is
// exit 0.
TEST_P(SyncCommandOn, KeepsTheFileAndThePhoneInStep) {
    fixtures::writeAddressFile(dir / "ADRESSEN.ADB",
                               {fixtures::makeRecord({"Frau", "Alt", "Anna", "Hauptstr. 1", "D", "10115", "Berlin",
                                                      "030 1", ""}),
                                fixtures::makeRecord({"Herrn", "Bauer", "Bernd", "Ring 2", "D", "80331", "München",
                                                      "089 2", "Kollege"})});
    Result r = sync({"--url=" + server.baseUrl, "--user=" + server.user, "ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: hochgeladen (neu)"), std::string::npos) << r.out;

    fixtures::Phone phone(server, dir / "phone");
    ASSERT_EQ(phone.sync(), "");
    const fs::path anna = phoneFile(phone, "Alt;Anna");
    ASSERT_FALSE(anna.empty());
    ASSERT_FALSE(phoneFile(phone, "Bauer;Bernd").empty());

    // The phone gives Anna another number, a photo and a ringtone.
    std::string text = fixtures::readText(anna);
    const std::size_t tel = text.find("TEL");
    ASSERT_NE(tel, std::string::npos) << text;
    text = text.substr(0, tel) + "TEL:0171 9\r\nX-RINGTONE:Marimba\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n" +
           text.substr(text.find('\n', tel) + 1);
    fixtures::writeText(anna, text);
    ASSERT_EQ(phone.sync(), "");

    r = sync({"ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: geholt"), std::string::npos) << r.out;
    std::vector<AddressRecord> records = fixtures::readAddressFile(dir / "ADRESSEN.ADB");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(fieldText(records[0].telefon), "0171 9");

    r = sync({"ADRESSEN.ADB"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // The town changes in the file (as the window would write it).
    std::memset(records[0].ort, 0, sizeof records[0].ort);
    std::strcpy(records[0].ort, "Potsdam");
    fixtures::writeAddressFile(dir / "ADRESSEN.ADB", records);
    {
        // And a change of another program, cut short, left its journal:
        // the sync takes it back first and says so, once.
        store::AddressFile f;
        ASSERT_EQ(f.open((dir / "ADRESSEN.ADB").string()), 0);
        store::Journal journal(f.fd(), f.path());
        ASSERT_EQ(journal.begin(f.size(), 0, &records[0], sizeof records[0]), 0);
    }
    r = sync({"ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: hochgeladen"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kartolin sync: ADRESSEN.ADB: Eine unterbrochene Änderung wurde zurückgenommen.\n");
    ASSERT_EQ(phone.sync(), "");
    text = fixtures::readText(anna);
    EXPECT_NE(text.find("Potsdam"), std::string::npos) << text;
    EXPECT_NE(text.find("X-RINGTONE:Marimba"), std::string::npos) << text;
    EXPECT_NE(text.find("PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo="), std::string::npos) << text;
    std::size_t cards = 0;
    for (const auto& e : fs::directory_iterator(phone.folder)) cards += e.is_regular_file();
    EXPECT_EQ(cards, 2u);
}

// The server's cards as a second client sees them; `removeAll` deletes
// them first.
std::vector<davsync::CardRef> cardsOn(const fixtures::DavServer& server, bool removeAll = false) {
    davsync::HttpSession http;
    http.setLogin(server.baseUrl, server.user, server.password);
    davsync::CardDavClient client(http);
    std::vector<davsync::AddressBook> books;
    std::vector<davsync::CardRef> cards;
    syserr::Error error;
    EXPECT_TRUE(client.discover(server.bookUrl, books, error)) << error;
    if (books.empty()) return cards;
    EXPECT_TRUE(client.listCards(books[0], cards, error)) << error;
    if (removeAll) {
        for (const davsync::CardRef& c : cards) EXPECT_EQ(client.remove(books[0], c.href, c.etag).error, "");
        cards.clear();
        EXPECT_TRUE(client.listCards(books[0], cards, error)) << error;
    }
    return cards;
}

// Many deletions at once wait for the user's word: an old copy of the file
// put back (15 of 20 gone from it), a book emptied on the server (every
// card gone there).  The run does the rest (the copy's own change goes
// up), deletes and marks nothing, says how many and why, exits 2, and
// holds them again on the next run; --allow-deletions lets them go.  Five
// deletions of twenty go ahead without asking.
TEST_P(SyncCommandOn, HoldsManyDeletionsForTheUsersWord) {
    const struct {
        const char* what;
        int cards;
        std::size_t keptInFile;  // the first records the file keeps (an old copy)
        bool emptyBook;
        std::size_t markedInFile;  // records marked deleted in the file
        const char* says;          // empty: goes ahead without asking
        std::size_t onServerAfter, markedAfter;
    } cases[] = {
        {"an old copy", 20, 5, false, 0, "15 von 20 Karten würden auf dem Server gelöscht: die Adressdatei hat sie nicht mehr", 5, 0},
        {"an emptied book", 20, 20, true, 0,
         "20 von 20 Karten würden in der Adressdatei als gelöscht markiert: das Adressbuch auf dem Server ist leer", 0, 20},
        {"a small book emptied", 3, 3, true, 0,
         "3 von 3 Karten würden in der Adressdatei als gelöscht markiert: das Adressbuch auf dem Server ist leer", 0, 3},
        {"a small file emptied", 3, 0, false, 0, "3 von 3 Karten würden auf dem Server gelöscht: die Adressdatei ist leer",
         0, 0},
        {"six marked", 20, 20, false, 6, "6 von 20 Karten würden auf dem Server gelöscht", 14, 6},
        {"five marked", 20, 20, false, 5, "", 15, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "K");
        fs::create_directories(dir / "K");
        cardsOn(server, true);
        std::vector<AddressRecord> records;
        for (int i = 0; i < c.cards; ++i)
            records.push_back(fixtures::makeRecord({"", "Karte" + std::to_string(i), "Eva", "Weg " + std::to_string(i),
                                                    "D", "10115", "Berlin", "030 " + std::to_string(i), ""}));
        fixtures::writeAddressFile(dir / "K" / "A.ADB", records);
        Result r = sync({"--url=" + server.bookUrl, "--user=" + server.user, "K/A.ADB"});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_EQ(cardsOn(server).size(), static_cast<std::size_t>(c.cards));

        records.resize(c.keptInFile);
        for (std::size_t i = 0; i < c.markedInFile; ++i) records[i].geloescht = 1;
        const bool edited = !c.emptyBook && !records.empty();
        if (edited) std::strcpy(records.back().ort, "Potsdam");
        fixtures::writeAddressFile(dir / "K" / "A.ADB", records);
        if (c.emptyBook) cardsOn(server, true);

        const auto marked = [&] {
            std::size_t n = 0;
            for (const AddressRecord& rec : fixtures::readAddressFile(dir / "K" / "A.ADB")) n += rec.geloescht == 1;
            return n;
        };
        for (int run = 0; run < (*c.says != '\0' ? 2 : 0); ++run) {
            r = sync({"K/A.ADB"});
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--allow-deletions"), std::string::npos) << r.err;
            EXPECT_EQ(cardsOn(server).size(), c.emptyBook ? 0u : static_cast<std::size_t>(c.cards)) << r.out;
            if (run == 0 && edited) {
                EXPECT_NE(r.out.find("Eva Karte" + std::to_string(c.keptInFile - 1) + ": hochgeladen"), std::string::npos)
                    << r.out;
            }
            EXPECT_EQ(marked(), c.markedInFile);
        }
        r = sync({"--allow-deletions", "K/A.ADB"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(cardsOn(server).size(), c.onServerAfter) << r.out;
        EXPECT_EQ(marked(), c.markedAfter) << r.out;
    }
}

// A record and a card that hold the same are one, however the record
// lost its identity: a copy of the file without its side files, a book
// filled by another program from the same addresses (other UIDs).  Nothing
// is uploaded or appended; the same person with a number in common and
// another town is paired and merged (the town a conflict, the street only
// the server has taken).
TEST_P(SyncCommandOn, PairsEqualCardsInsteadOfDoublingThem) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 8; ++i)
        records.push_back(fixtures::makeRecord({"", "Karte" + std::to_string(i), "Eva", "Weg " + std::to_string(i), "D",
                                                "10115", "Berlin", "030 " + std::to_string(i), ""}));
    fs::create_directories(dir / "K");
    fs::create_directories(dir / "Kopie");
    fixtures::writeAddressFile(dir / "K" / "A.ADB", records);
    Result r = sync({"--url=" + server.bookUrl, "--user=" + server.user, "K/A.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    fs::copy_file(dir / "K" / "A.ADB", dir / "Kopie" / "A.ADB");
    r = sync({"--url=" + server.bookUrl, "--user=" + server.user, "Kopie/A.ADB"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("hochgeladen"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Eva Karte3: gepaart (auf beiden Seiten gleich)"), std::string::npos) << r.out;
    EXPECT_EQ(cardsOn(server).size(), 8u);
    EXPECT_EQ(fixtures::readAddressFile(dir / "Kopie" / "A.ADB").size(), 8u);
    EXPECT_EQ(sync({"Kopie/A.ADB"}).status, 0);
    EXPECT_EQ(sync({"K/A.ADB"}).status, 0);

    // An old copy with one record put back (its deletions held), then the
    // whole file again: the records that come back are their cards again,
    // though the identity store forgot them meanwhile.
    fixtures::writeAddressFile(dir / "K" / "A.ADB", {records[0]});
    EXPECT_EQ(sync({"K/A.ADB"}).status, 2);
    fixtures::writeAddressFile(dir / "K" / "A.ADB", records);
    r = sync({"K/A.ADB"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("hochgeladen"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cardsOn(server).size(), 8u);
    EXPECT_EQ(sync({"K/A.ADB"}).status, 0);

    // Another program filled the book from the same addresses.
    cardsOn(server, true);
    {
        davsync::HttpSession http;
        http.setLogin(server.baseUrl, server.user, server.password);
        davsync::CardDavClient client(http);
        std::vector<davsync::AddressBook> books;
        syserr::Error error;
        ASSERT_TRUE(client.discover(server.bookUrl, books, error)) << error;
        std::vector<davsync::CardWrite> writes;
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            const std::string town = i == 0 ? "Potsdam" : "Berlin";
            const std::string street = i == 0 ? "" : "Weg " + n;
            writes.push_back({server.bookUrl.substr(server.baseUrl.size() - 1) + "fremd-" + n + ".vcf",
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:fremd-" + n + "\r\nN:Karte" + n + ";Eva;;;\r\nFN:Eva Karte" +
                                  n + "\r\nADR:;;" + street + ";" + town + ";;10115;Deutschland\r\nTEL:030 " + n +
                                  "\r\nEND:VCARD\r\n",
                              ""});
        }
        for (const davsync::WriteResult& w : client.put(books[0], writes)) ASSERT_EQ(w.error, "");
    }
    records[0] = fixtures::makeRecord({"", "Karte0", "Eva", "Weg 0", "D", "10115", "Berlin", "030 0", ""});
    fs::create_directories(dir / "Neu");
    fixtures::writeAddressFile(dir / "Neu" / "A.ADB", records);
    r = sync({"--url=" + server.bookUrl, "--user=" + server.user, "Neu/A.ADB"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("(neu)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Eva Karte0: gepaart (dieselbe Person auf beiden Seiten)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Konflikt: Ort hier \"Berlin\", auf dem Server \"Potsdam\""), std::string::npos) << r.out;
    EXPECT_EQ(cardsOn(server).size(), 8u);
    const std::vector<AddressRecord> after = fixtures::readAddressFile(dir / "Neu" / "A.ADB");
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(fieldText(after[0].ort), "Berlin");
    EXPECT_NE(std::string(fieldText(after[0].bemerkung)).find("Potsdam"), std::string::npos);
}

// The first use of an account without an address book into a file that
// does not exist yet: refused with a hint and nothing made; with
// --create-book the book is made (an extended MKCOL) and so is the file,
// and the next run fills the book.
TEST_P(SyncCommandOn, CreatesTheBookAndTheFileOnFirstUse) {
    {
        davsync::HttpSession http;
        http.setLogin(server.baseUrl, server.user, server.password);
        const davsync::Response gone = http.perform({"DELETE", server.bookUrl, {}, {}});
        ASSERT_TRUE(gone.ok()) << gone.status << " " << gone.error;
    }
    std::string name = server.bookUrl.substr(0, server.bookUrl.size() - 1);
    name = name.substr(name.rfind('/') + 1);
    Result r = sync({"--url=" + server.baseUrl, "--user=" + server.user, "NEU.ADB"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("in diesem Konto gibt es kein Adressbuch (--create-book legt eines an)"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "NEU.ADB"));

    r = sync({"--url=" + server.baseUrl, "--user=" + server.user, "--create-book", "--book=" + name, "NEU.ADB"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("das Adressbuch " + server.bookUrl + " wurde angelegt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NEU.ADB wurde angelegt"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(dir / "NEU.ADB"));
    EXPECT_EQ(cardsOn(server).size(), 0u);

    fixtures::writeAddressFile(dir / "NEU.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    r = sync({"NEU.ADB"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(cardsOn(server).size(), 1u);
}

// What the command refuses before it goes to the network: a password on
// the command line, a netrc others can read (with no terminal to ask on),
// a file never synchronised without an address, plain HTTP to another
// machine.
TEST_P(SyncCommandOn, RefusesWhatIsUnsafeOrIncomplete) {
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    const struct {
        std::vector<std::string> args;
        const char* says;
        ::mode_t netrc;
    } cases[] = {
        {{"--password=geheim", "A.ADB"}, "nie auf der Befehlszeile", 0600},
        {{"A.ADB"}, "noch nie abgeglichen", 0600},
        {{"--url=http://dav.example.org/", "A.ADB"}, "--insecure-http", 0600},
        {{"--url=" + server.baseUrl, "A.ADB"}, "können auch andere lesen", 0644},
        {{"FEHLT.ADB"}, "FEHLT.ADB", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ::chmod((dir / "home" / ".netrc").c_str(), c.netrc);
        const Result r = sync(c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }

    // The sync's tables carry their version: one a later program wrote is
    // not used, nor relabelled.
    const std::string version = "python3 -c \"import sqlite3; db = sqlite3.connect('A.ADB.uid'); "
                                "print(db.execute('SELECT version FROM sync_format').fetchone()[0])\"";
    ASSERT_EQ(sync({"--account", "A.ADB"}).status, 0);
    const auto shell = [&](const std::string& line) {
        return std::system(("cd '" + dir.string() + "' && " + line + " >.out").c_str()) == 0 ? fixtures::readText(dir / ".out") : "?";
    };
    EXPECT_EQ(shell(version), "2\n");
    shell("python3 -c \"import sqlite3; db = sqlite3.connect('A.ADB.uid'); "
          "db.execute('UPDATE sync_format SET version = 9'); db.commit()\"");
    const Result newer = sync({"--account", "A.ADB"});
    EXPECT_EQ(newer.status, 2);
    EXPECT_NE(newer.err.find("A.ADB.uid: die Abgleichsdaten haben ein neueres Format (Version 9) als dieses Programm; "
                             "nicht verwendet"),
              std::string::npos)
        << newer.err;
    EXPECT_EQ(shell(version), "9\n");

    // A store that is no database is kept aside and said, by the sync too.
    fixtures::writeText(dir / "A.ADB.uid", std::string(3000, 'G'));
    const Result damaged = sync({"--account", "A.ADB"});
    EXPECT_EQ(damaged.status, 0);
    EXPECT_NE(damaged.err.find("A.ADB.uid: beschädigt; als \"A.ADB.uid.defekt\" aufbewahrt"), std::string::npos)
        << damaged.err;
}

// The certificates given once with --ca-file are kept with the book and
// used by every later run before it connects; a store whose tables are of
// the version before they were kept is brought up, its account kept.
TEST_F(SyncCommand, RemembersTheCertificatesWithTheBook) {
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    ASSERT_EQ(sync({"--account", "A.ADB"}).status, 0);
    const auto python = [&](const std::string& code) {
        const std::string line = "cd '" + dir.string() + "' && python3 -c \"import sqlite3; db = sqlite3.connect('A.ADB.uid'); " +
                                 code + "\" >.out";
        return std::system(line.c_str()) == 0 ? fixtures::readText(dir / ".out") : "?";
    };
    python("db.executescript('DROP TABLE sync_account; CREATE TABLE sync_account(id INTEGER PRIMARY KEY CHECK (id = 1), "
           "url TEXT, user TEXT, book TEXT, token TEXT); UPDATE sync_format SET version = 1'); "
           "db.execute('INSERT INTO sync_account VALUES (1, ?, ?, ?, NULL)', ('" + server.baseUrl + "', '" + server.user +
           "', '" + server.bookUrl + "')); db.commit()");
    const Result older = sync({"--account", "A.ADB"});
    EXPECT_EQ(older.status, 0) << older.err;
    EXPECT_NE(older.out.find("url=" + server.baseUrl + "\nuser=" + server.user + "\nbook=" + server.bookUrl + "\n"),
              std::string::npos)
        << older.out;
    EXPECT_EQ(python("print(db.execute('SELECT version FROM sync_format').fetchone()[0])"), "2\n");

    fixtures::writeText(dir / "eigene.pem", "");
    const Result first = sync({"--ca-file=eigene.pem", "A.ADB"});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    fs::remove(dir / "eigene.pem");
    const Result later = sync({"A.ADB"});
    EXPECT_EQ(later.status, 2) << later.out << later.err;
    EXPECT_NE(later.err.find((dir / "eigene.pem").string() + ": die Zertifikatsdatei kann nicht gelesen werden"),
              std::string::npos)
        << later.err;
}

// The password from the desktop's keyring, a real Secret Service (GNOME's,
// on a session bus of the test's own): one kept there by hand is used; one
// typed on the terminal is offered for it and, taken, kept there; with
// none there and no terminal the run fails; without a bus, it is passed
// over silently.  The password is in no file the program writes.
TEST_P(SyncCommandOn, TakesThePasswordFromTheKeyringAndOffersToKeepOne) {
    for (const char* program : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    fs::remove(dir / "home" / ".netrc");
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    const std::string program = std::string(KARTOLIN_BINARY_DIR) + "/kartolin";
    const std::string first = "--url=" + server.baseUrl + " --user=" + server.user;
    // Each step's output in a file of its own; the keyring's files apart.
    const std::string script =
        "set -u\n"
        "export HOME='" + (dir / "home").string() + "' XDG_DATA_HOME='" + (dir / "keyring").string() + "'\n"
        // The daemon's control socket in a folder of this test's own: in
        // the shared one, a test beside it would unlock the other's daemon.
        "export XDG_RUNTIME_DIR='" + (dir / "run").string() + "'\n"
        "mkdir -p \"$XDG_DATA_HOME\" && mkdir -m 700 -p \"$XDG_RUNTIME_DIR\"\n"
        "printf '%s' keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
        // The daemon takes its name on the bus a moment after it returns; a
        // client before that would have the bus start a second, locked one.
        // So the name is waited for, and the password stored until the
        // keyring gives it back (bounded waits for those, not pauses).
        "for i in $(seq 200); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner"
        " string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break\n"
        "  sleep 0.05\n"
        "done\n"
        "for i in $(seq 200); do\n"
        "  printf '%s' '" + server.password + "' | secret-tool store --label=Hand server " + host + " user " +
        server.user + " 2>/dev/null &&\n"
        "    [ \"$(secret-tool lookup server " + host + " user " + server.user + " 2>/dev/null)\" = '" +
        server.password + "' ] && break\n"
        "  sleep 0.05\n"
        "done\n"
        "setsid -w '" + program + "' sync " + first + " A.ADB </dev/null >kept.out 2>kept.err; echo $? >kept.rc\n"
        "secret-tool clear server " + host + " user " + server.user + "\n"
        "setsid -w '" + program + "' sync A.ADB </dev/null >none.out 2>none.err; echo $? >none.rc\n"
        "/usr/bin/python3 '" KARTOLIN_SOURCE_DIR "/tests/support/on_terminal.py' 'Passwort für' '" +
        server.password + "' '[j/N]' j -- '" + program + "' sync A.ADB >typed.out 2>&1; echo $? >typed.rc\n"
        "secret-tool lookup server " + host + " user " + server.user + " >looked-up\n"
        "setsid -w '" + program + "' sync A.ADB </dev/null >again.out 2>again.err; echo $? >again.rc\n";
    fixtures::writeText(dir / "steps.sh", script);
    const std::string line = "cd '" + dir.string() + "' && timeout 300 dbus-run-session -- sh steps.sh >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0);
    auto step = [&](const std::string& name) {
        return fixtures::readText(dir / (name + ".rc")) + fixtures::readText(dir / (name + ".out")) +
               (fs::exists(dir / (name + ".err")) ? fixtures::readText(dir / (name + ".err")) : "");
    };
    EXPECT_EQ(step("kept").substr(0, 2), "1\n") << step("kept");
    EXPECT_NE(step("kept").find("hochgeladen (neu)"), std::string::npos) << step("kept");
    EXPECT_EQ(step("none").substr(0, 2), "2\n") << step("none");
    EXPECT_EQ(step("typed").substr(0, 2), "0\n") << step("typed");
    EXPECT_NE(step("typed").find("Passwort im Schlüsselbund speichern? [j/N]"), std::string::npos) << step("typed");
    EXPECT_EQ(fixtures::readText(dir / "looked-up"), server.password);
    EXPECT_EQ(step("again").substr(0, 2), "0\n") << step("again");

    // No session bus: on to the terminal (there is none), nothing said of
    // the keyring.
    const std::string bare = "cd '" + dir.string() + "' && env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" +
                             dir.string() + "' HOME='" + (dir / "home").string() + "' setsid -w '" + program +
                             "' sync A.ADB </dev/null >bare.out 2>bare.err; echo $? >bare.rc";
    ASSERT_EQ(std::system(bare.c_str()), 0);
    const std::string said = step("bare");
    EXPECT_EQ(said.substr(0, 2), "2\n") << said;
    EXPECT_NE(said.find("der Server verlangt eine Anmeldung"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;

    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().string().find(dir / "server") == 0 ||
            e.path().string().find(dir / "keyring") == 0 || e.path().filename() == "steps.sh" ||
            e.path().filename() == "looked-up")
            continue;
        EXPECT_EQ(fixtures::readText(e.path()).find(server.password), std::string::npos) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncCommandOn,
                         ::testing::Values(fixtures::DavKind::Radicale, fixtures::DavKind::Xandikos),
                         [](const auto& info) { return std::string(fixtures::davKindName(info.param)); });

}  // namespace

namespace {

// The server's cards as records, sorted by their bytes.
std::vector<std::string> serverRecords(davsync::CardDavClient& client, const davsync::AddressBook& book,
                                       syserr::Error& error) {
    std::vector<davsync::CardRef> refs;
    std::vector<std::string> out;
    if (!client.listCards(book, refs, error)) return out;
    std::vector<std::string> hrefs;
    for (const davsync::CardRef& r : refs) hrefs.push_back(r.href);
    std::vector<davsync::FetchedCard> cards;
    if (!client.fetch(book, hrefs, cards, error)) return out;
    for (const davsync::FetchedCard& c : cards) {
        AddressRecord r = davsync::recordOfVCard(c.vcard);
        out.emplace_back(reinterpret_cast<const char*>(&r), offsetof(AddressRecord, geloescht));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Syncs of a thousand cards, changed on both sides between the runs,
// killed at random moments: a last whole run leaves the file and the
// server with the same cards, each once, and none lost.
TEST_F(SyncCommand, KilledAtRandomMomentsConverges) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "Vorname", "Weg " + std::to_string(i),
                                                "D", "10115", "Berlin", "030 " + std::to_string(i), ""}));
    fixtures::writeAddressFile(dir / "A.ADB", records);
    davsync::HttpSession http;
    http.setLogin(server.baseUrl, server.user, server.password);
    davsync::CardDavClient client(http);
    davsync::AddressBook book;
    book.url = server.bookUrl;
    syserr::Error error;
    ASSERT_TRUE(client.refresh(book, error)) << error;

    std::mt19937 random(20261220);
    const std::string program = std::string(KARTOLIN_BINARY_DIR) + "/kartolin";
    int kills = 0;
    // The first upload killed five times, then whole; then runs with a few
    // changes each, killed within the time such a run takes.
    std::chrono::milliseconds span(2000);
    for (int trial = 0; kills < 100 && trial < 400; ++trial) {
        const bool whole = trial == 5 || trial == 6;
        // Some change on each side: three records in the file, and every
        // fourth time two cards on the server.
        std::vector<AddressRecord> now = fixtures::readAddressFile(dir / "A.ADB");
        for (int k = 0; k < 3; ++k) {
            AddressRecord& r = now[random() % now.size()];
            const std::string tel = "040 " + std::to_string(trial * 10 + k);
            std::memset(r.telefon, 0, sizeof r.telefon);
            std::memcpy(r.telefon, tel.data(), tel.size());
        }
        fixtures::writeAddressFile(dir / "A.ADB", now);
        std::vector<davsync::CardRef> refs;
        if (trial % 4 == 0 && client.listCards(book, refs, error) && refs.size() > 2) {
            for (int k = 0; k < 2; ++k) {
                const davsync::CardRef& ref = refs[random() % refs.size()];
                std::vector<davsync::FetchedCard> got;
                if (!client.fetch(book, {ref.href}, got, error) || got.empty()) continue;
                AddressRecord r = davsync::recordOfVCard(got[0].vcard);
                const std::string town = "Ort " + std::to_string(trial);
                std::memset(r.ort, 0, sizeof r.ort);
                std::memcpy(r.ort, town.data(), town.size());
                std::string text, unpatched;
                AddressRecord agreed;
                if (davsync::patchVCard(got[0].vcard, r, text, agreed, unpatched))
                    client.put(book, {{got[0].href, text, got[0].etag}});
            }
        }
        const std::vector<std::string> args = {program, "sync", "--url=" + server.baseUrl, "--user=" + server.user,
                                               "A.ADB"};
        fixtures::Process::Options options;
        options.env = {"HOME=" + (dir / "home").string()};
        options.cwd = dir;
        fixtures::Process p(args, options);
        ASSERT_TRUE(p.started());
        const auto start = std::chrono::steady_clock::now();
        if (whole) {
            ASSERT_TRUE(p.waitFor(std::chrono::seconds(300)));
            ASSERT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 1) << p.status();
            span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            continue;
        }
        const auto wait = std::chrono::milliseconds(random() % (span.count() * 3 / 2 + 1));
        if (!p.waitFor(wait)) {
            ::kill(p.pid(), SIGKILL);
            ++kills;
        } else if (trial > 6) {
            // The next waits follow the time a run of a few changes takes
            // now: on a busy machine it is no fixed part of the whole
            // upload's, and most waits would outlast the run.
            span = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - start));
        }
        ASSERT_TRUE(p.waitFor(std::chrono::seconds(60)));
    }
    EXPECT_GE(kills, 100);

    Result r;
    for (int run = 0; run < 3; ++run) {
        r = sync({"--url=" + server.baseUrl, "--user=" + server.user, "A.ADB"});
        if (r.status != 1) break;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> file;
    for (const AddressRecord& rec : fixtures::readAddressFile(dir / "A.ADB"))
        if (!isDeleted(rec)) file.emplace_back(reinterpret_cast<const char*>(&rec), offsetof(AddressRecord, geloescht));
    std::sort(file.begin(), file.end());
    const std::vector<std::string> onServer = serverRecords(client, book, error);
    EXPECT_EQ(file.size(), 1000u);
    EXPECT_EQ(onServer.size(), 1000u) << error;
    EXPECT_TRUE(file == onServer) << "the file and the server hold different cards";
    std::set<std::string> names;
    for (const AddressRecord& rec : fixtures::readAddressFile(dir / "A.ADB")) names.insert(std::string(fieldText(rec.name)));
    EXPECT_EQ(names.size(), 1000u);
}

}  // namespace

// Import, sync and export on one file at once, many times: with one order
// of the two locks (the file's, then the store's) and the store's
// transactions only around its writes, no program waits for another in
// vain, none deadlocks, none fails for being busy, and every record keeps
// one UID of its own.
TEST_F(SyncCommand, ImportSyncAndExportAtOnceNeverHoldEachOtherUp) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(fixtures::makeRecord({"", "Name " + std::to_string(i), "Vorname", "", "D", "10115", "Berlin",
                                                "", ""}));
    fixtures::writeAddressFile(dir / "A.ADB", records);
    ASSERT_EQ(sync({"--url=" + server.baseUrl, "--user=" + server.user, "A.ADB"}).status, 1);
    const std::string k = "'" + std::string(KARTOLIN_BINARY_DIR) + "/kartolin'";
    const std::string home = "HOME='" + (dir / "home").string() + "' ";
    constexpr int trials = 12, cardsPerTrial = 20;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::string vcf;
        for (int i = 0; i < cardsPerTrial; ++i)
            vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neu " + std::to_string(trial) + "-" + std::to_string(i) +
                   ";Nina;;;\r\nEND:VCARD\r\n";
        fixtures::writeText(dir / "k.vcf", vcf);
        // Each at most a minute: a deadlock ends as status 124.
        const std::string line =
            "cd '" + dir.string() + "' && "
            "(timeout 60 " + k + " import k.vcf A.ADB 2>imp.err; echo $? >imp.rc) & "
            "(" + home + "timeout 60 setsid -w " + k + " sync A.ADB </dev/null >sync.out 2>sync.err; echo $? >sync.rc) & "
            "(timeout 60 " + k + " export --format=vcard3 A.ADB aus.vcf 2>exp.err; echo $? >exp.rc) & wait";
        ASSERT_EQ(std::system(("sh -c \"" + line + "\"").c_str()), 0);
        EXPECT_EQ(fixtures::readText(dir / "imp.rc"), "0\n") << fixtures::readText(dir / "imp.err");
        EXPECT_NE(fixtures::readText(dir / "sync.rc"), "2\n") << fixtures::readText(dir / "sync.err");
        EXPECT_NE(fixtures::readText(dir / "sync.rc"), "124\n");
        EXPECT_EQ(fixtures::readText(dir / "exp.rc"), "0\n") << fixtures::readText(dir / "exp.err");
    }
    ASSERT_EQ(sync({"A.ADB"}).status < 2, true);
    const std::string out = "cd '" + dir.string() + "' && " + k + " export --format=vcard3 A.ADB aus.vcf";
    ASSERT_EQ(std::system(out.c_str()), 0);
    const std::string cards = fixtures::readText(dir / "aus.vcf");
    std::set<std::string> uids;
    std::size_t count = 0;
    for (std::size_t at = cards.find("\nUID:"); at != std::string::npos; at = cards.find("\nUID:", at + 1), ++count)
        uids.insert(cards.substr(at + 5, cards.find('\r', at) - at - 5));
    EXPECT_EQ(count, records.size() + trials * cardsPerTrial);
    EXPECT_EQ(uids.size(), count) << "a UID on two records";
}
