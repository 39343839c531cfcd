// SPDX-License-Identifier: GPL-3.0-or-later
// The whole card beside its record: kept by the import, given back by the
// export, changed property by property where the record changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/vcard.h"
#include "ops/export.h"
#include "ops/import.h"
#include "ops/import_parts.h"
#include "ops/report.h"
#include "store/address_file.h"
#include "store/identity_store.h"
#include "platform/testseam.h"
#include "tests/support/address_window.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
    fixtures::writeBytes(p, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string textOf(const fs::path& p) {
    const std::vector<unsigned char> b = fixtures::readBytes(p);
    return std::string(b.begin(), b.end());
}

// Record n's kept card, read as every program reads it.
std::string keptCard(const std::string& target, std::int32_t n) {
    store::AddressFile file;
    EXPECT_EQ(file.openReadOnly(target), 0);
    store::IdentityStore ids;
    EXPECT_EQ(ids.open(target), 0);
    EXPECT_EQ(ids.reconcile(file, false), 0) << ids.error();
    store::IdentityStore::Card card;
    EXPECT_EQ(ids.card(n, card), 0) << ids.error();
    ids.rollback();
    return card.text;
}

ops::ImportResult importFile(const fs::path& source, const std::string& target, ops::KeptReport& report) {
    ops::ImportRequest request;
    request.source = source.string();
    request.target = target;
    return ops::importCards(request, report);
}

// What neither the address file nor the store may change by: their bytes.
struct Snapshot {
    std::vector<unsigned char> records, store;
    explicit Snapshot(const std::string& target)
        : records(fixtures::readBytes(target)), store(fixtures::readBytes(store::IdentityStore::pathFor(target))) {}
    bool operator==(const Snapshot&) const = default;
};

// An Android 2.1 card: quoted-printable, a character set, bare types, a
// group, an inline photo, an X- property; more than the record holds.
const std::string ANDROID =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "UID:android-1\r\n"
    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
    "TEL;CELL:0171 5550001\r\n"
    "TEL;WORK;FAX:089 5550002\r\n"
    "EMAIL;HOME:j.mueller@example.org\r\n"
    "EMAIL;WORK:mueller@firma.example\r\n"
    "ORG:Firma\\; Söhne\r\n"
    "item1.X-ABLabel:Zweitwohnung\r\n"
    "item1.ADR;HOME:;;Hofweg 2, Hinterhaus;Köln;;50667;Deutschland\r\n"
    "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Jogi\r\n"
    "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQ\r\n"
    " SkZJRgAB\r\n"
    "\r\n"
    "END:VCARD\r\n";

ops::ExportResult exportFile(const std::string& source, const fs::path& target, ops::ExportFormat format,
                             ops::KeptReport& report) {
    ops::ExportRequest out;
    out.source = source;
    out.target = target.string();
    out.format = format;
    return ops::exportAddresses(out, report);
}

// Each card of a vCard file, whole, as the import reads it.
std::vector<std::string> wholeCardsOf(const fs::path& file) {
    std::vector<exchange::Card> cards;
    std::string error;
    EXPECT_TRUE(exchange::readWholeVCards(textOf(file), exchange::Charset::Utf8, cards, error)) << error;
    std::vector<std::string> out;
    for (const exchange::Card& c : cards) out.push_back(c.whole);
    return out;
}

using WholeCardImport = fixtures::TempDirTest;

TEST_F(WholeCardImport, KeepsEveryPropertyIn40FormAndAnUnchangedReimportWritesNothing) {
    const std::string target = (dir / "a.ADB").string();
    writeFile(dir / "android.vcf", ANDROID);
    ops::KeptReport first;
    ASSERT_NE(importFile(dir / "android.vcf", target, first).outcome, ops::Outcome::Failed) << first.text();
    // The photo is kept, not reported as lost.
    EXPECT_EQ(first.text().find("PHOTO"), std::string::npos) << first.text();

    // The store holds the card as the reader reads it whole.
    std::vector<exchange::Card> read;
    std::string error;
    ASSERT_TRUE(exchange::readWholeVCards(ANDROID, exchange::Charset::Utf8, read, error)) << error;
    ASSERT_EQ(read.size(), 1u);
    const std::string card = keptCard(target, 1);
    EXPECT_EQ(card, read[0].whole);
    for (const char* kept : {"PHOTO:data:image/jpeg;base64,/9j/4AAQSkZJRgAB\r\n", "\nitem1.X-ABLabel:Zweitwohnung\r\n",
                             "\nX-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Jogi\r\n"})
        EXPECT_NE(card.find(kept), std::string::npos) << kept << card;

    // The same file again: nothing written, neither record nor card nor UID.
    const Snapshot before(target);
    ops::KeptReport again;
    const ops::ImportResult same = importFile(dir / "android.vcf", target, again);
    EXPECT_EQ(same.unchanged, 1u) << again.text();
    EXPECT_EQ(same.toUpdate, 0u);
    EXPECT_TRUE(Snapshot(target) == before);

    // A property the record has no room for: the record stays, the card takes it.
    std::string more = ANDROID;
    more.insert(more.find("ORG:"), "X-SPOUSE:Anna\r\n");
    writeFile(dir / "more.vcf", more);
    ops::KeptReport changed;
    const ops::ImportResult update = importFile(dir / "more.vcf", target, changed);
    EXPECT_EQ(update.toUpdate, 1u) << changed.text();
    EXPECT_NE(changed.text().find("weitere Angaben der Karte"), std::string::npos) << changed.text();
    EXPECT_EQ(fixtures::readBytes(target), before.records);
    EXPECT_NE(keptCard(target, 1).find("X-SPOUSE:Anna\r\n"), std::string::npos);
}

// A record that never had a card stands for the card its export gives:
// the export read back is that record, unchanged, and gets no card.
TEST_F(WholeCardImport, TheExportOfARecordWithoutACardReadBackChangesNothing) {
    const std::string target = (dir / "a.ADB").string();
    fixtures::Fields f = fixtures::sampleAddress();
    f.bemerkung = "E-Mail: hans@muster.example\r\nKunde seit 1998";
    fixtures::writeAddressFile(target, {fixtures::makeRecord(f)});
    ops::ExportRequest out;
    out.source = target;
    out.target = (dir / "out.vcf").string();
    ops::KeptReport exported;
    ASSERT_NE(ops::exportAddresses(out, exported).outcome, ops::Outcome::Failed) << exported.text();
    const Snapshot before(target);
    ops::KeptReport again;
    const ops::ImportResult same = importFile(dir / "out.vcf", target, again);
    EXPECT_EQ(same.unchanged, 1u) << again.text() << textOf(dir / "out.vcf");
    EXPECT_TRUE(Snapshot(target) == before);
    EXPECT_EQ(keptCard(target, 1), "");
}

}  // namespace

namespace {

// "kartolin search" with `args` in `dir`: the record numbers of its hits.
std::string searchHits(const fs::path& dir, const std::string& args) {
    const fs::path out = dir / ".hits";
    const std::string line = "cd '" + dir.string() + "' && '" KARTOLIN_BINARY_DIR "/kartolin' search " + args +
                             " a.ADB >'" + out.string() + "' 2>/dev/null";
    EXPECT_NE(std::system(line.c_str()), -1);
    const std::string text = textOf(out);
    std::string hits;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        hits += (hits.empty() ? "" : " ") + text.substr(at, text.find('\t', at) - at);
    return hits;
}

using WholeCardSearch = fixtures::TempDirTest;

TEST_F(WholeCardSearch, EmailAndFirmaMatchTheKeptCardAndTheRemarkOfARecordWithout) {
    const std::string target = (dir / "a.ADB").string();
    fixtures::Fields anna = fixtures::sampleAddress();
    anna.name = "Alt";
    anna.vorname = "Anna";
    anna.bemerkung = "Firma: Optik AG\r\nE-Mail (privat): anna@ALUMNI.example";
    fixtures::Fields other = fixtures::sampleAddress();
    fixtures::writeAddressFile(target, {fixtures::makeRecord(anna), fixtures::makeRecord(other)});
    // No store beside the file: the remark is searched, no store is made.
    EXPECT_EQ(searchHits(dir, "--email=alumni"), "1");
    EXPECT_FALSE(fs::exists(store::IdentityStore::pathFor(target)));

    // Record 3: a card whose third e-mail address and company did not fit
    // into the remark; they are in the kept card only.
    ops::KeptReport imported;
    ASSERT_NE(importFile(KARTOLIN_SOURCE_DIR "/tests/data/phone-exports/kde-3.0.vcf", target, imported).outcome,
              ops::Outcome::Failed)
        << imported.text();
    ASSERT_NE(keptCard(target, 3).find("\nEMAIL:t.becker@alumni.example\r\n"), std::string::npos);
    ASSERT_EQ(std::string(fieldText(fixtures::readAddressFile(target).at(2).bemerkung)).find("alumni"), std::string::npos);
    const struct {
        const char* args;
        const char* hits;
    } cases[] = {
        {"--email=ALUMNI", "1 3"},
        {"--email=alumni --firma='für Optik'", "3"},
        {"--firma=optik --name=Alt", "1"},
        {"--firma=optik --email=home.example", "3"},
        {"--email=nobody.example", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(searchHits(dir, c.args), c.hits) << c.args;
}

}  // namespace

namespace {

using WholeCardSync = fixtures::TempDirTest;

// A record's whole card goes up to the server as it is; the phone's card,
// pulled by the sync, is kept beside its record whole: its photo and its
// X- property, which the record has no field for.
TEST_F(WholeCardSync, KeepsTheServersCardOfARecordItPulls) {
    fixtures::DavServer server;
    if (const std::string why = server.start(fixtures::DavKind::Radicale, dir / "server"); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    fixtures::writeNetrc(dir / "home", server.user, server.password);
    const std::string target = (dir / "ADRESSEN.ADB").string();
    fixtures::writeAddressFile(target, {fixtures::makeRecord({"Frau", "Alt", "Anna", "Hauptstr. 1", "D", "10115",
                                                              "Berlin", "030 1", ""})});
    const auto sync = [&](const std::string& args) {
        const std::string line = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' setsid -w '" +
                                 KARTOLIN_BINARY_DIR + "/kartolin' sync " + args + " ADRESSEN.ADB </dev/null >.out 2>&1";
        const int raw = std::system(line.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    // A record with a whole card goes up as that card.
    writeFile(dir / "android.vcf", ANDROID);
    ops::KeptReport imported;
    ASSERT_NE(importFile(dir / "android.vcf", target, imported).outcome, ops::Outcome::Failed) << imported.text();
    ASSERT_EQ(sync("'--url=" + server.baseUrl + "' '--user=" + server.user + "'"), 1) << textOf(dir / ".out");

    fixtures::Phone phone(server, dir / "phone");
    ASSERT_EQ(phone.sync(), "");
    fs::path anna, juergen;
    for (const auto& e : fs::directory_iterator(phone.folder)) {
        if (textOf(e.path()).find("Alt;Anna") != std::string::npos) anna = e.path();
        if (textOf(e.path()).find("X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname") != std::string::npos)
            juergen = e.path();
    }
    ASSERT_FALSE(anna.empty());
    std::string all;
    for (const auto& e : fs::directory_iterator(phone.folder)) all += textOf(e.path());
    ASSERT_FALSE(juergen.empty()) << all;
    EXPECT_NE(textOf(juergen).find("PHOTO"), std::string::npos) << textOf(juergen);
    std::string text = textOf(anna);
    const std::size_t end = text.find("END:VCARD");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, "TEL;TYPE=cell:0171 9\r\nX-RINGTONE:Marimba\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n");
    fixtures::writeText(anna, text);
    ASSERT_EQ(phone.sync(), "");

    ASSERT_EQ(sync(""), 1) << textOf(dir / ".out");
    const std::string card = keptCard(target, 1);
    EXPECT_NE(card.find("X-RINGTONE:Marimba"), std::string::npos) << card;
    EXPECT_NE(card.find("PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo="), std::string::npos) << card;
    EXPECT_NE(card.find("0171 9"), std::string::npos) << card;
    // A run with nothing to do leaves the card as it is.
    ASSERT_EQ(sync(""), 0) << textOf(dir / ".out");
    EXPECT_EQ(keptCard(target, 1), card);
}

}  // namespace

namespace {

using WholeCardWindow = fixtures::AddressWindowTest;

// A new telephone number typed in the window replaces exactly the card's
// number the record shows; every other line of the card stays.
TEST_F(WholeCardWindow, ASavedTelefonChangesExactlyThatNumberOfTheCard) {
    const fs::path adb = dir / "ADR.ADB";
    writeFile(dir / "android.vcf", ANDROID);
    ops::KeptReport imported;
    ASSERT_NE(importFile(dir / "android.vcf", adb.string(), imported).outcome, ops::Outcome::Failed) << imported.text();
    const std::string before = keptCard(adb.string(), 1);
    ASSERT_NE(before.find(":0171 5550001\r\n"), std::string::npos) << before;
    openFile(fixtures::readAddressFile(adb));

    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    testseam::onDialog(300, [&](TDialog& d) {
        testseam::selectAll(d, 108);
        testseam::typeInto(d, 108, "0171 5550009");
        testseam::click(d, 126);
    });
    window->editCurrentRecord();
    ASSERT_EQ(fieldText(fileRecords().at(0).telefon), "0171 5550009");

    std::string expected = before;
    expected.replace(expected.find("0171 5550001"), 12, "0171 5550009");
    EXPECT_EQ(keptCard(adb.string(), 1), expected);

    // The next export gives the card back with that number, all else as
    // it was; so does one whose card the old program left behind (the
    // store's card out of step with the record: the record's fields win).
    ops::KeptReport exported;
    ASSERT_EQ(exportFile(adb.string(), dir / "out.vcf", ops::ExportFormat::VCard4, exported).outcome,
              ops::Outcome::Clean);
    const std::vector<std::string> cards = wholeCardsOf(dir / "out.vcf");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(ops::sameProperties(cards[0], expected)) << cards[0];
    std::vector<AddressRecord> records = fileRecords();
    std::memset(records[0].telefon, 0, sizeof records[0].telefon);
    std::strcpy(records[0].telefon, "0171 5550010");
    fixtures::writeAddressFile(adb, records);
    ASSERT_EQ(exportFile(adb.string(), dir / "out.vcf", ops::ExportFormat::VCard4, exported).outcome,
              ops::Outcome::Clean);
    expected.replace(expected.find("0171 5550009"), 12, "0171 5550010");
    EXPECT_TRUE(ops::sameProperties(wholeCardsOf(dir / "out.vcf").at(0), expected)) << textOf(dir / "out.vcf");
}

}  // namespace

namespace {

using WholeCardRoundTrip = fixtures::TempDirTest;

// Every phone export imported, then exported in each format: each vCard
// holds the kept card's properties (compared as properties, not as text),
// and the export read back changes nothing, neither record nor card nor UID.
TEST_F(WholeCardRoundTrip, EveryPhoneExportComesBackWholeAndItsReimportChangesNothing) {
    const struct {
        ops::ExportFormat format;
        const char* name;
    } formats[] = {{ops::ExportFormat::VCard4, "4.0"},
                   {ops::ExportFormat::VCard3, "3.0"},
                   {ops::ExportFormat::VCard21, "2.1"},
                   {ops::ExportFormat::Csv, "CSV"}};
    for (const auto& entry : fs::directory_iterator(KARTOLIN_SOURCE_DIR "/tests/data/phone-exports")) {
        const std::string target = (dir / (entry.path().stem().string() + ".ADB")).string();
        ops::KeptReport imported;
        ASSERT_NE(importFile(entry.path(), target, imported).outcome, ops::Outcome::Failed) << imported.text();
        const std::int32_t count = std::int32_t(fixtures::readAddressFile(target).size());
        for (const auto& f : formats) {
            SCOPED_TRACE(entry.path().filename().string() + " as " + f.name);
            const fs::path out = dir / "out";
            ops::KeptReport exported;
            ASSERT_EQ(exportFile(target, out, f.format, exported).outcome, ops::Outcome::Clean) << exported.text();
            if (f.format != ops::ExportFormat::Csv) {
                const std::vector<std::string> cards = wholeCardsOf(out);
                ASSERT_EQ(std::int32_t(cards.size()), count);
                for (std::int32_t n = 1; n <= count; ++n)
                    EXPECT_TRUE(ops::sameProperties(keptCard(target, n), cards[std::size_t(n - 1)]))
                        << keptCard(target, n) << "\n----\n" << cards[std::size_t(n - 1)];
            }
            const Snapshot before(target);
            ops::KeptReport again;
            const ops::ImportResult same = importFile(out, target, again);
            EXPECT_EQ(same.unchanged, std::size_t(count)) << again.text();
            EXPECT_TRUE(Snapshot(target) == before) << again.text();
        }
    }
}

// A table's line changes the record's fields whose columns changed and the
// card's properties behind them; what a further column would change is
// said and not taken, the card keeping its photo, X- properties and all.
TEST_F(WholeCardRoundTrip, AnEditedTableChangesOnlyTheFieldsWhoseColumnsChanged) {
    const std::string target = (dir / "a.ADB").string();
    ops::KeptReport imported;
    ASSERT_NE(importFile(KARTOLIN_SOURCE_DIR "/tests/data/phone-exports/kde-3.0.vcf", target, imported).outcome,
              ops::Outcome::Failed);
    const std::string before = keptCard(target, 1);
    ops::KeptReport exported;
    ASSERT_EQ(exportFile(target, dir / "a.csv", ops::ExportFormat::Csv, exported).outcome, ops::Outcome::Clean);
    std::string table = textOf(dir / "a.csv");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{",07743,Jena,", ",07743,Jena-Ost,"},
                                   {"tobi@home.example", "tobi@neu.example"}}) {
        ASSERT_NE(table.find(from), std::string::npos) << table;
        table.replace(table.find(from), from.size(), to);
    }
    writeFile(dir / "a.csv", table);
    ops::KeptReport changed;
    const ops::ImportResult update = importFile(dir / "a.csv", target, changed);
    EXPECT_EQ(update.toUpdate, 1u) << changed.text();
    EXPECT_NE(changed.text().find("weitere Spalten der Tabelle nicht übernommen"), std::string::npos) << changed.text();
    EXPECT_EQ(fieldText(fixtures::readAddressFile(target).at(0).ort), "Jena-Ost");
    std::string expected = before;
    expected.replace(expected.find("Wagnergasse 9;Jena;") + 13, 5, ";Jena-Ost");
    EXPECT_EQ(keptCard(target, 1), expected);
}

}  // namespace
