// SPDX-License-Identifier: GPL-3.0-or-later
// A record and its whole card: the card updated from the record's changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/ansi.h"
#include "exchange/card_update.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "exchange/whole_card.h"
#include "tests/support/fixtures.h"

namespace {

// Checks that a vCard kept in full beside an address record and the record itself stay in step in
// both directions. Card texts are turned into records, single fields are edited, and the updated
// or exported card is compared as text with the one expected. Three helpers carry this: one writes
// a field, one builds an expected text from a card by replacements, and one loads the sample
// exports that the import tests share. The later tests send kept cards through export and import
// again, as vCard 2.1, 3.0 and 4.0 and as a CSV table, and expect the same record back.
const std::string kFull =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:0b5e2a9f-7a1c-4f0d-9c1e-0d8b5e2a9f11\r\n"
    "N:Alt;Anna;;Frau;\r\nFN:Anna Alt\r\n"
    "item1.EMAIL;TYPE=home:anna@example.org\r\nitem1.X-ABLabel:privat\r\n"
    "TEL;TYPE=cell;VALUE=text:0171 1\r\nTEL;TYPE=home;PREF=1;VALUE=text:030 123\r\n"
    "ADR;TYPE=home;PREF=1:;;Hauptstr. 1;Berlin;;10115;Deutschland\r\n"
    "NOTE:Kollegin\r\nPHOTO:data:image/jpeg;base64,/9j/4AAQ\r\nX-FOO;X-A=b:bar\r\nEND:VCARD\r\n";
// A card whose fields are empty but for the name.
const std::string kSparse =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Alt;;;;\r\nFN:Alt\r\nX-FOO:bar\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\n"
    "END:VCARD\r\n";
// Serves the case that fills an empty Name, which neither card above can do because both have a
// family name. The given name is there so that the case also shows FN being put together again:
// "FN:Anna" becomes "FN:Anna Alt".
const std::string kGivenOnly = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Anna;;;\r\nFN:Anna\r\nX-FOO:bar\r\nEND:VCARD\r\n";

// Sets a record field from UTF-8 text, as the fields hold Windows-1252. The size N is deduced from
// the array, so this takes the field itself and not a pointer to it.
template <std::size_t N>
void put(char (&field)[N], const std::string& utf8) {
    // Convert before measuring, since the field's room counts Windows-1252 bytes: "Öztürk" has 8
    // bytes in UTF-8 but 6 here.
    const std::string ansi = exchange::windows1252FromUtf8(utf8);
    // Clearing the whole field also supplies the terminator, which the copy below does not write.
    // Without it "Weg 2" put over "Hauptstr. 1" would read "Weg 2str. 1".
    std::memset(field, 0, N);
    // At most N - 1 bytes are copied, so the last byte stays zero; a longer value is cut without
    // notice.
    std::memcpy(field, ansi.data(), std::min(ansi.size(), N - 1));
}

// Builds an expected card by applying the edits in order, each to the first match in the text as
// the edits before it left it. The text is taken by value, so the shared constants stay as they
// are. To insert a line at the end, an edit replaces "END:VCARD" by the new line followed by
// "END:VCARD".
std::string withLines(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        // The first match counts, so a pattern needs enough context: "N:Alt" alone would also be
        // found inside "FN:Alt", while "N:Alt;" is not.
        const std::size_t at = text.find(from);
        // A pattern that is missing fails the test but does not stop it; the edit is then skipped
        // and the remaining ones still apply.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// Every field, changed, emptied and filled from empty, replaces exactly
// the properties it stands for, from the record's value; every other line
// of the card stays byte for byte, and the card reads back as the record.
TEST(WholeCard, ARecordsChangeReplacesOnlyTheProjectedProperties) {
    using Edit = std::function<void(AddressRecord&)>;
    // The e-mail address and the mobile number of kFull have no field of their own, so the record
    // shows them as lines behind the note. The case that changes Bemerkung must keep these lines
    // as they are; then only the text before them goes into NOTE.
    const std::string remarkRest = "\r\nE-Mail (privat): anna@example.org\r\nTel. (mobil): 0171 1";
    // Each case names a card, an edit of its record and the replacements that edit should cause in
    // the card's text. Land shows that the values need not be equal on both sides: "A" in the
    // record is written as "Österreich" in ADR. Emptying Telefon or Bemerkung has a test of its
    // own below, because there the agreed record differs from the edited one.
    const struct {
        const char* what;
        const std::string& card;
        Edit edit;
        std::vector<std::pair<std::string, std::string>> lines;  // what the card's text changes
    } cases[] = {
        {"nothing", kFull, [](AddressRecord&) {}, {}},
        {"nothing, sparse", kSparse, [](AddressRecord&) {}, {}},
        {"Anrede changed", kFull, [](AddressRecord& r) { put(r.anrede, "Dr."); }, {{"N:Alt;Anna;;Frau;", "N:Alt;Anna;;Dr.;"}}},
        {"Anrede emptied", kFull, [](AddressRecord& r) { put(r.anrede, ""); }, {{"N:Alt;Anna;;Frau;", "N:Alt;Anna;;;"}}},
        {"Anrede filled", kSparse, [](AddressRecord& r) { put(r.anrede, "Herr"); }, {{"N:Alt;;;;", "N:Alt;;;Herr;"}}},
        {"Name changed", kFull, [](AddressRecord& r) { put(r.name, "Öztürk"); },
         {{"N:Alt;", "N:Öztürk;"}, {"FN:Anna Alt", "FN:Anna Öztürk"}}},
        {"Name emptied", kFull, [](AddressRecord& r) { put(r.name, ""); }, {{"N:Alt;", "N:;"}, {"FN:Anna Alt", "FN:Anna"}}},
        {"Name filled", kGivenOnly, [](AddressRecord& r) { put(r.name, "Alt"); },
         {{"N:;Anna", "N:Alt;Anna"}, {"FN:Anna", "FN:Anna Alt"}}},
        {"Vorname changed", kFull, [](AddressRecord& r) { put(r.vorname, "Berta"); },
         {{"N:Alt;Anna;", "N:Alt;Berta;"}, {"FN:Anna Alt", "FN:Berta Alt"}}},
        {"Vorname emptied", kFull, [](AddressRecord& r) { put(r.vorname, ""); },
         {{"N:Alt;Anna;", "N:Alt;;"}, {"FN:Anna Alt", "FN:Alt"}}},
        {"Vorname filled", kSparse, [](AddressRecord& r) { put(r.vorname, "Anna"); },
         {{"N:Alt;;;;", "N:Alt;Anna;;;"}, {"FN:Alt", "FN:Anna Alt"}}},
        {"Straße changed", kFull, [](AddressRecord& r) { put(r.strasse, "Weg 2; Hof"); },
         {{";;Hauptstr. 1;", ";;Weg 2\\; Hof;"}}},
        {"Straße emptied", kFull, [](AddressRecord& r) { put(r.strasse, ""); }, {{";;Hauptstr. 1;", ";;;"}}},
        {"Straße filled", kSparse, [](AddressRecord& r) { put(r.strasse, "Weg 2"); },
         {{"END:VCARD", "ADR:;;Weg 2;;;;\r\nEND:VCARD"}}},
        {"Plz changed", kFull, [](AddressRecord& r) { put(r.plz, "10117"); }, {{";10115;", ";10117;"}}},
        {"Plz emptied", kFull, [](AddressRecord& r) { put(r.plz, ""); }, {{";10115;", ";;"}}},
        {"Plz filled", kSparse, [](AddressRecord& r) { put(r.plz, "24103"); },
         {{"END:VCARD", "ADR:;;;;;24103;\r\nEND:VCARD"}}},
        {"Ort changed", kFull, [](AddressRecord& r) { put(r.ort, "München"); }, {{";Berlin;", ";München;"}}},
        {"Ort emptied", kFull, [](AddressRecord& r) { put(r.ort, ""); }, {{";Berlin;", ";;"}}},
        {"Ort filled", kSparse, [](AddressRecord& r) { put(r.ort, "Kiel"); },
         {{"END:VCARD", "ADR:;;;Kiel;;;\r\nEND:VCARD"}}},
        {"Land changed", kFull, [](AddressRecord& r) { put(r.land, "A"); }, {{";Deutschland", ";Österreich"}}},
        {"Land emptied", kFull, [](AddressRecord& r) { put(r.land, ""); }, {{";10115;Deutschland", ";10115;"}}},
        {"Land filled", kSparse, [](AddressRecord& r) { put(r.land, "CH"); },
         {{"END:VCARD", "ADR:;;;;;;Schweiz\r\nEND:VCARD"}}},
        {"Telefon changed", kFull, [](AddressRecord& r) { put(r.telefon, "030 999"); },
         {{"PREF=1;VALUE=text:030 123", "PREF=1;VALUE=text:030 999"}}},
        {"Telefon filled", kSparse, [](AddressRecord& r) { put(r.telefon, "089 1"); },
         {{"END:VCARD", "TEL:089 1\r\nEND:VCARD"}}},
        {"Bemerkung changed", kFull, [&](AddressRecord& r) { put(r.bemerkung, "Chefin, seit 2026" + remarkRest); },
         {{"NOTE:Kollegin", "NOTE:Chefin\\, seit 2026"}}},
        {"Bemerkung filled", kSparse, [](AddressRecord& r) { put(r.bemerkung, "neu\r\nzwei"); },
         {{"END:VCARD", "NOTE:neu\\nzwei\r\nEND:VCARD"}}},
        {"two fields at once", kFull,
         [](AddressRecord& r) {
             // Ort lives in ADR and Telefon in TEL, so a single update has to rewrite two
             // properties here.
             put(r.ort, "Kiel");
             put(r.telefon, "0431 5");
         },
         {{";Berlin;", ";Kiel;"}, {"VALUE=text:030 123", "VALUE=text:0431 5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record before the edit is kept apart from the edited copy, as updateCard is given
        // both.
        const AddressRecord projected = exchange::recordOfCard(c.card);
        AddressRecord record = projected;
        c.edit(record);
        exchange::CardUpdate update;
        // Fatal, because the checks below read the update's results; a failure here also ends the
        // cases that would follow.
        ASSERT_TRUE(exchange::updateCard(c.card, projected, record, update)) << update.error;
        // The complete text is compared, so a line that was touched, moved or dropped by mistake
        // fails the case too. For the two "nothing" cases the list of edits is empty and the card
        // must come back unchanged.
        EXPECT_EQ(update.card, withLines(c.card, c.lines));
        // The agreed record must equal the edited one byte for byte, which rests on put() clearing
        // the rest of a field.
        EXPECT_EQ(fixtures::recordBytes(update.agreed), fixtures::recordBytes(record))
            << utf8FromAnsi(fieldText(update.agreed.bemerkung));
        EXPECT_TRUE(update.lost.empty());
    }
}

// Emptied fields whose property the card has again: the card's other data
// shows through in the record both sides agree on, and nothing else of the
// card goes.
TEST(WholeCard, AnEmptiedFieldShowsTheCardsOtherData) {
    // Both cases start from this one record and edit a copy of it.
    const AddressRecord projected = exchange::recordOfCard(kFull);
    // In the first case kFull loses its preferred number 030 123. The mobile number 0171 1 then
    // moves up into Telefon, and its line "Tel. (mobil): 0171 1" leaves the remark, where only the
    // note and the e-mail line stay. In the second case NOTE goes, and the remark consists of the
    // two lines for the other data.
    const struct {
        const char* what;
        std::function<void(AddressRecord&)> edit;
        std::string card;
        std::string telefon, remark;
    } cases[] = {
        {"Telefon: the other number takes its place", [](AddressRecord& r) { put(r.telefon, ""); },
         withLines(kFull, {{"TEL;TYPE=home;PREF=1;VALUE=text:030 123\r\n", ""}}), "0171 1",
         "Kollegin\r\nE-Mail (privat): anna@example.org"},
        {"Bemerkung: the other data's lines come back", [](AddressRecord& r) { put(r.bemerkung, ""); },
         withLines(kFull, {{"NOTE:Kollegin\r\n", ""}}), "030 123",
         "E-Mail (privat): anna@example.org\r\nTel. (mobil): 0171 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddressRecord record = projected;
        c.edit(record);
        exchange::CardUpdate update;
        ASSERT_TRUE(exchange::updateCard(kFull, projected, record, update)) << update.error;
        EXPECT_EQ(update.card, c.card);
        // Compared with the agreed record and not with the edited one: the edit left Telefon
        // empty, yet both sides settle on "0171 1".
        EXPECT_EQ(fieldText(update.agreed.telefon), c.telefon);
        EXPECT_EQ(utf8FromAnsi(fieldText(update.agreed.bemerkung)), c.remark);
    }
}

// The cards of the phones' and programs' exports the tests keep, each
// with its whole text and its record.
struct Imported {
    // The file's name, a space and the card's place in it; tests look for a card by the start of
    // this text and use it as trace.
    std::string file;
    exchange::Card card;
    AddressRecord record;
};

// Reads each sample file as UTF-8 and pairs every card that was not skipped with the record made
// from it. A directory is listed in no particular order, so callers must search by name and not
// rely on an index.
std::vector<Imported> importedCards() {
    std::vector<Imported> out;
    {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(KARTOLIN_SOURCE_DIR) + "/tests/data/phone-exports")) {
            const std::vector<unsigned char> bytes = fixtures::readBytes(entry.path());
            std::vector<exchange::Card> cards;
            std::string error;
            exchange::readWholeVCards(std::string(bytes.begin(), bytes.end()), exchange::Charset::Utf8, cards, error);
            for (exchange::Card& card : cards) {
                // A card that carries a reason for being skipped is left out, so the tests see
                // just those that become records.
                if (!card.skipped.empty()) continue;
                std::vector<exchange::Change> changes;
                // Has to come before the card is moved into the list below.
                const AddressRecord record = exchange::recordFromCard(card, changes);
                // The parts of a braced list are evaluated from left to right, so card.place is
                // read before the card is moved from.
                out.push_back({entry.path().filename().string() + " " + card.place, std::move(card), record});
            }
        }
    }
    return out;
}

// What the import keeps of a card projects to the record the import made
// of it (so that an export sees an unchanged record as unchanged); the
// export of the kept card in each version reads back as the same record
// and is exported again as it was (a re-import of an unchanged export
// changes nothing).
TEST(WholeCard, TheKeptCardProjectsToItsRecordAndComesBackUnchanged) {
    const std::vector<Imported> imported = importedCards();
    // Pins the number of usable sample cards; adding or removing a sample file means changing it,
    // and a file that stops yielding cards shows up here.
    ASSERT_EQ(imported.size(), 9u);
    for (const Imported& c : imported) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.card.whole.empty());
        // First half of the round trip: the kept text alone must give the record that the import
        // made from the parsed card.
        EXPECT_EQ(fixtures::recordBytes(exchange::recordOfCard(c.card.whole)), fixtures::recordBytes(c.record))
            << c.card.whole;
        for (const auto version : {exchange::VCardVersion::V21, exchange::VCardVersion::V3, exchange::VCardVersion::V4}) {
            // The record is passed unchanged, so the export has no edit to carry over and shows
            // only what writing in this version does to the card.
            const std::string out = exchange::wholeCard(c.card.whole, c.record, c.card.uid, c.card.rev, version);
            std::vector<exchange::Card> back;
            std::string error;
            ASSERT_TRUE(exchange::readWholeVCards(out, exchange::Charset::Utf8, back, error)) << error;
            ASSERT_EQ(back.size(), 1u) << out;
            std::vector<exchange::Change> changes;
            const AddressRecord again = exchange::recordFromCard(back[0], changes);
            EXPECT_EQ(fixtures::recordBytes(again), fixtures::recordBytes(c.record)) << out;
            // The second export uses the UID and revision read back, so those have to survive the
            // trip as well for the two texts to match.
            EXPECT_EQ(exchange::wholeCard(back[0].whole, again, back[0].uid, back[0].rev, version), out);
        }
    }
}

// With the card kept beside the record, what has no field or no room in
// the remark is not lost, and the import's report does not say it is; the
// record is the same either way.
TEST(WholeCard, WhatTheCardKeepsIsNotReportedLost) {
    const std::vector<Imported> imported = importedCards();
    // Finding the name at position 0 means "starts with"; the label goes on with the card's place,
    // so comparing for equality would not match.
    const auto kde = std::find_if(imported.begin(), imported.end(),
                                  [](const Imported& c) { return c.file.rfind("kde-3.0.vcf", 0) == 0; });
    ASSERT_NE(kde, imported.end());
    // Counts the entries that report a loss. The two searches are joined by "or" and add 0 or 1,
    // so an entry with both phrases counts once.
    const auto lostLines = [](const std::vector<exchange::Change>& changes) {
        std::size_t n = 0;
        for (const exchange::Change& c : changes)
            n += c.what.find("keinen Platz") != std::string::npos || c.what.find("nicht übernommen") != std::string::npos;
        return n;
    };
    std::vector<exchange::Change> lost, kept;
    // Same card twice, with only the last argument different, so any difference in the reports
    // comes from it.
    const AddressRecord a = exchange::recordFromCard(kde->card, lost, exchange::Beyond::Lost);
    const AddressRecord b = exchange::recordFromCard(kde->card, kept, exchange::Beyond::Kept);
    // This bound also shows that the counter recognises the wording of the reports; otherwise the
    // zero expected next would prove nothing.
    EXPECT_GE(lostLines(lost), 10u);  // the photo, the X- properties, what had no room
    EXPECT_EQ(lostLines(kept), 0u);
    EXPECT_EQ(fixtures::recordBytes(a), fixtures::recordBytes(b));
}

// A change of the record's Telefon changes that TEL in the export and
// nothing else, in each version's syntax.
TEST(WholeCard, AChangedFieldChangesOnlyItsPropertyInTheExport) {
    // The umlauts are single Windows-1252 bytes, once as "=FC" in quoted-printable and otherwise
    // raw. A \xFC escape takes in any hex digits that follow it, so a changed text must not
    // continue with 0-9 or a-f directly behind it. The photo is folded over two lines, and
    // "SkZJRg==" from the second one is looked for below to show that the continuation was read.
    const std::string phone =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\r\n"
        "FN:J\xFCrgen M\xFCller\r\nTEL;CELL;PREF:0171 1\r\nTEL;WORK;FAX:089 9\r\nitem1.EMAIL;INTERNET:j@x.de\r\n"
        "item1.X-ABLabel:B\xFCro\r\nX-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Jo;1;;;;;;;;;;;;;\r\n"
        "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQ\r\n  SkZJRg==\r\n\r\nEND:VCARD\r\n";
    std::vector<exchange::Card> cards;
    std::string error;
    ASSERT_TRUE(exchange::readWholeVCards(phone, exchange::Charset::Windows1252, cards, error)) << error;
    std::vector<exchange::Change> changes;
    const AddressRecord record = exchange::recordFromCard(cards[0], changes);
    // The preferred mobile number must be the one in Telefon, or the edit below would concern
    // another TEL than the expected lines.
    ASSERT_EQ(fieldText(record.telefon), "0171 1");
    AddressRecord changed = record;
    put(changed.telefon, "0171 2");
    // The same TEL as each version writes it: bare CELL and PREF in 2.1, a TYPE list in 3.0, and
    // PREF=1 as a parameter of its own in 4.0.
    const struct {
        exchange::VCardVersion version;
        std::string line, now;
    } cases[] = {
        {exchange::VCardVersion::V21, "TEL;CELL;PREF:0171 1\r\n", "TEL;CELL;PREF:0171 2\r\n"},
        {exchange::VCardVersion::V3, "TEL;TYPE=cell,pref:0171 1\r\n", "TEL;TYPE=cell,pref:0171 2\r\n"},
        {exchange::VCardVersion::V4, "TEL;TYPE=cell;PREF=1;VALUE=text:0171 1\r\n",
         "TEL;TYPE=cell;PREF=1;VALUE=text:0171 2\r\n"},
    };
    for (const auto& c : cases) {
        // UID and revision are fixed to the same values in both exports, so the records' Telefon
        // is the only input that differs.
        const std::string before = exchange::wholeCard(cards[0].whole, record, "u-1", 0, c.version);
        const std::string after = exchange::wholeCard(cards[0].whole, changed, "u-1", 0, c.version);
        SCOPED_TRACE(before);
        EXPECT_EQ(after, withLines(before, {{c.line, c.now}}));
        // What the card holds beside the record, in the version's syntax.
        for (const char* kept : {"item1.X-ABLabel", "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Jo;1;;;",
                                 "089 9", "item1.EMAIL", "j@x.de", "SkZJRg=="})
            EXPECT_NE(before.find(kept), std::string::npos) << kept;
    }
}

// A table of whole cards: the card's common data in columns of their own,
// read back into a card whose record is the one written; a record without
// a card comes back as it is.
TEST(WholeCard, ATableOfWholeCardsCarriesTheCommonFields) {
    const std::vector<Imported> imported = importedCards();
    const auto kde = std::find_if(imported.begin(), imported.end(),
                                  [](const Imported& c) { return c.file.rfind("kde-3.0.vcf", 0) == 0; });
    ASSERT_NE(kde, imported.end());
    // Made to be hard on the table: the remark holds a semicolon, a comma and line breaks, and two
    // of its lines look like the ones a card's extra data produces. They must come back as plain
    // remark text, as no card belongs to this record.
    const AddressRecord bare =
        fixtures::makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234",
                              "Text; mit, Komma\r\nE-Mail (privat): h@m.at\r\nTel. (mobil): 0664 1"});
    std::string table = exchange::csvCardHeader(true);
    {
        // The block ends the writer before the table is read, so the checks do not depend on when
        // it hands over its text.
        exchange::TextWriter w(table);
        exchange::writeCsvCardLine(w, kde->card.whole, kde->record, "kde-4711", true);
        exchange::writeCsvCardLine(w, {}, bare, "u-2", true);
    }
    const std::string header =
        "Anrede,Name,Vorname,Straße,Land,Plz,Ort,Telefon,Bemerkung,Gelöscht,E-Mail 1,E-Mail 2,E-Mail 3,Mobil,"
        "Telefon (geschäftlich),Fax,Firma,Position,Geburtstag,Web,Straße 2,Plz 2,Ort 2,Land 2,UID\r\n";
    // Fatal, since the header's length is the offset at which the first row is cut out below.
    ASSERT_EQ(table.substr(0, header.size()), header);
    // Cuts out the first row with its line end: with a header of 300 bytes and the next "\r\n" at
    // 500, the length is 500 + 2 - 300 = 202. This works because the row's remark is a single
    // line; a quoted line break in it would end the cut too early.
    EXPECT_EQ(table.substr(header.size(), table.find("\r\n", header.size()) + 2 - header.size()),
              "Dr.,Becker,Tobias Johannes,Wagnergasse 9,Deutschland,07743,Jena,+49 3641 947100,"
              "Geburtstag: 1979-12-24T00:00:00Z,0,tobias.becker@optik.example,tobi@home.example,"
              "t.becker@alumni.example,+49 179 5554443,,,Institut für Optik,Wissenschaftlicher Mitarbeiter,"
              "1979-12-24,https://tobias.example,Fröbelstieg 1,07743,Jena,Deutschland,kde-4711\r\n");

    exchange::LineReader lines(table);
    exchange::CsvReader reader(lines, exchange::Charset::Utf8);
    // Set before reading starts, as the checks below look at the card text of the first row.
    reader.keepWholeCards(true);
    std::string error;
    ASSERT_TRUE(reader.start(error)) << error;
    std::vector<exchange::Card> back(2);
    // "&&" runs from left to right, so back[0] gets the row with a card and back[1] the bare
    // record.
    ASSERT_TRUE(reader.next(back[0]) && reader.next(back[1]));
    // The card read back holds the columns' data as its properties, and its
    // record is what the card projects to.
    for (const char* property :
         {"EMAIL:t.becker@alumni.example", "TEL;TYPE=cell;VALUE=text:+49 179 5554443", "ORG:Institut für Optik",
          "TITLE:Wissenschaftlicher Mitarbeiter", "BDAY:1979-12-24", "URL:https://tobias.example",
          "ADR:;;Fröbelstieg 1;Jena;;07743;Deutschland", "UID:kde-4711"})
        EXPECT_NE(back[0].whole.find(std::string(property) + "\r\n"), std::string::npos) << property << back[0].whole;
    std::vector<exchange::Change> changes;
    const AddressRecord kdeBack = exchange::recordFromCard(back[0], changes);
    EXPECT_EQ(fixtures::recordBytes(exchange::recordOfCard(back[0].whole)), fixtures::recordBytes(kdeBack));
    EXPECT_EQ(fieldText(kdeBack.telefon), "+49 3641 947100");
    EXPECT_EQ(utf8FromAnsi(fieldText(kdeBack.ort)), "Jena");
    // Written again from what was read, the line is the same.
    std::string again;
    {
        exchange::TextWriter w(again);
        exchange::writeCsvCardLine(w, back[0].whole, kdeBack, "kde-4711", true);
    }
    EXPECT_EQ(again, table.substr(header.size(), again.size()));
    EXPECT_EQ(fixtures::recordBytes(exchange::recordFromCard(back[1], changes)), fixtures::recordBytes(bare));
}

}  // namespace
