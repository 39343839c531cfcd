// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange formats without a file or a process: records through vCard
// and CSV and back, cards and tables in the styles of the common address
// books, and the report of what a record cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "exchange/whole_card.h"
#include "base/ansi.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::Fields;

// A record's text fields in UTF-8 and its deleted mark, "|" between them.
std::string describe(const AddressRecord& r) {
    // Puts a whole record into one line, so that a single EXPECT_EQ compares the nine text fields
    // and the mark together and a failure prints both sides in full. The empty record becomes nine
    // bars and then "0". A "|" inside a field is not escaped, so test data should stay free of it;
    // otherwise text that slipped from one field into the next could look the same.
    std::string s;
    for (std::string_view f : {fieldText(r.anrede), fieldText(r.name), fieldText(r.vorname), fieldText(r.strasse),
                               fieldText(r.land), fieldText(r.plz), fieldText(r.ort), fieldText(r.telefon),
                               fieldText(r.bemerkung)})
        s += utf8FromAnsi(f) + "|";
    // The mark stands behind the last bar without one of its own, so a record with no other
    // difference than geloescht still fails the comparison.
    return s + std::to_string(r.geloescht);
}
// Sends the expected fields through a record before describing them, so expected and imported text
// are both read back from the same kind of fixed fields by the same function. Expected values must
// therefore be written as the record can hold them, "Dvorák" and not "Dvořák".
std::string describe(const Fields& f) { return describe(fixtures::makeRecord(f)); }

// What one import gave. The two lists do not run in step: a skipped card adds a report line and no
// record, a changed card adds a record and one line per change, and an unchanged card adds a
// record alone. Index n of one list says nothing about index n of the other.
struct Imported {
    std::vector<AddressRecord> records;
    std::vector<std::string> report;
};

// The import's way with the cards: a card that cannot be read is reported,
// every other one becomes a record and reports its changes.
Imported import(const std::vector<exchange::Card>& cards) {
    // One pass over the cards in file order. The report thus keeps that order too, and the tests
    // compare it as a whole list.
    Imported out;
    for (const exchange::Card& c : cards) {
        // A non-empty skipped text marks a card the reader gave up on. It must be left before
        // recordFromCard runs, or a half-read card would turn up as a record and the record counts
        // in the tolerance tests would be one too high.
        if (!c.skipped.empty()) {
            out.report.push_back(exchange::skippedLine(c));
            continue;
        }
        // A new list for each card. If it lived outside the loop and was only added to, the
        // changes of the first card would be reported again with the second.
        std::vector<exchange::Change> changes;
        out.records.push_back(exchange::recordFromCard(c, changes));
        for (const exchange::Change& change : changes) out.report.push_back(exchange::reportLine(change));
    }
    return out;
}

// Reads vCard text and turns it into records. The charset is what the caller says of the file; a
// card's own CHARSET parameter goes before it, as the Outlook sample shows with Windows-1252
// values in a text passed as Utf8. A single bad card does not make readVCards fail: it arrives
// here as a skipped card and ends in the report.
Imported importVCards(std::string_view text, exchange::Charset cs = exchange::Charset::Utf8) {
    std::vector<exchange::Card> cards;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns something. After a failure the cards read so far are still
    // imported.
    EXPECT_TRUE(exchange::readVCards(text, cs, cards, error)) << error;
    return import(cards);
}

// The same way for a table. The separator is not passed in: the samples with commas, semicolons
// and tabs all go through this one call, so readCsv has to find it in the bytes. A text that is no
// address table makes readCsv return false, and so would fail the expectation here; the last test
// calls readCsv directly for that reason.
Imported importCsv(std::string_view bytes, exchange::Charset cs = exchange::Charset::Utf8) {
    std::vector<exchange::Card> cards;
    std::string error;
    EXPECT_TRUE(exchange::readCsv(bytes, cs, cards, error)) << error;
    return import(cards);
}

// Records that test every rule of the formats: full fields, separators and
// escapes of both formats in the text, line breaks, the Euro sign, an
// unknown country, the empty record and a deleted one.
std::vector<Fields> roundTripRecords() {
    return {
        {"Herrn", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234", "Zeile 1\r\nZeile 2; mit, Komma"},
        {"Frau Dr. med", "Müller-Lüdenscheidt-Abc", "Anna-Katharina Zoë Élan", "Königsallee 123 a–c, HH",
         "CH", "CH-80001", "Zürich-Höngg-Wipkingen-Ost", "+41 44 123 45 67",
         std::string(60, 'x') + "\r\n„Zitat“ für 100 € – ok\r\n" + std::string(73, 'y'),
         0},
        {"", "O'Neil; \\ Back,slash", "\"Quote\"", " leading and trailing ", "XY", "", "Tab\there", "=3D",
         "Ende mit Umbruch\r\n", 0},
        {},
        {"", "Gelöscht", "Grete", "", "D", "10115", "Berlin", "", "", 1},
        // What an import kept in the remark, and records without a name.
        {"", "Dvorák", "Antonín", "Nám. Míru 5", "CZ", "120 00", "Praha", "+420 601",
         "Musik\r\nNamenszusatz: jr.\r\nFirma: Chor; Prag\r\nE-Mail (privat, dienstlich): a@b.cz\r\n"
         "Postfach: 12\r\nAdresse (dienstlich): Ring 3, Graz\r\nTel. (mobil): 0171"},
        {"", "Frei", "", "", "", "", "", "", "E-Mail: vor dem Text\r\nfreier Text\r\nWeb: nicht in der Reihe"},
        {"", "Ohne", "", "", "", "", "", "", "\r\nE-Mail: hinter einer Leerzeile\r\nTel. (Fax): kein eigenes Telefon"},
        {"", "", "", "Hofweg 2", "D", "", "", "", "Firma: ACME"},
        {"", "", "", "", "", "12345", "Irgendwo", "", ""},
        {"", "Geb", "", "", "", "", "", "", "Geburtstag: 1841-09-08\r\nWeb: https://example.org/a,b"},
        // Every column a table gives such lines.
        {"", "Voll", "Vera", "", "", "", "", "040 1",
         "Firma: Holm KG\r\nPosition: Chefin\r\nE-Mail: v@h.de\r\nE-Mail (dienstlich): w@h.de\r\n"
         "Tel. (privat): 040 2\r\nTel. (Fax): 040 3"},
        {"", "Rest", "Rolf", "", "", "", "", "05 1",
         "Text\r\nE-Mail (privat): r@x.de\r\nTel. (dienstlich): 05 2\r\nTel. (dienstlich, Fax): 05 3\r\nTel.: 05 4"},
        // Such lines in other orders than a table's columns: the e-mail
        // before the company, all of them the other way round, a label
        // twice (the first stays in the note).
        {"", "Ost", "Olga", "", "", "", "", "", "Text\r\nE-Mail: o@x.de\r\nFirma: Ost AG"},
        {"", "West", "Wim", "", "", "", "", "030 1",
         "Tel. (Fax): 030 9\r\nGeburtstag: 1970-01-02\r\nWeb: w.de\r\nE-Mail: w@w.de\r\nPosition: Chef\r\nFirma: W"},
        {"", "Zwei", "Zora", "", "", "", "", "", "Firma: A\r\nE-Mail: z@x.de\r\nFirma: B"},
        // A further number on a record without a number of its own, a
        // birthday that is no date: both stay in the note.
        {"", "Kein", "Karl", "", "", "", "", "", "Text\r\nTel. (mobil): 0171 9"},
        {"", "Geb", "Gerd", "", "", "", "", "", "Text\r\nGeburtstag: im Mai"},
        // A birthday with its time of day is a date.
        {"", "Geb", "Greta", "", "", "", "", "", "Text\r\nGeburtstag: 1955-07-19T00:00:00Z"},
    };
}

// What the import wrote into the remark goes out as the properties it came
// from, and a card always has a display name; the import rebuilds the same
// records from them (the round trip above).
TEST(ExchangeRoundTrip, TheRemarksLabelledLinesGoOutAsTheirOwnProperties) {
    const std::vector<Fields> records = roundTripRecords();
    const struct {
        std::size_t record;
        const char* format;
        // The card's lines between VERSION and END; the table's line
        // without its CR LF.
        std::vector<std::string> lines;
    } cases[] = {
        {5, "vcard4",
         {"FN:Antonín Dvorák", "N:Dvorák;Antonín;;;jr.", "ORG:Chor\\; Prag", "EMAIL;TYPE=home,work:a@b.cz",
          "ADR:12;;Nám. Míru 5;Praha;;120 00;Tschechien", "ADR;TYPE=work:;;Ring 3\\, Graz;;;;",
          "TEL;TYPE=voice,home;VALUE=text:+420 601", "TEL;TYPE=cell;VALUE=text:0171", "NOTE:Musik"}},
        {5, "vcard3",
         {"FN:Antonín Dvorák", "N:Dvorák;Antonín;;;jr.", "ORG:Chor\\; Prag", "EMAIL;TYPE=home,work:a@b.cz",
          "ADR:12;;Nám. Míru 5;Praha;;120 00;Tschechien", "ADR;TYPE=work:;;Ring 3\\, Graz;;;;",
          "TEL:+420 601", "TEL;TYPE=cell:0171", "NOTE:Musik"}},
        {6, "vcard3",
         {"FN:Frei", "N:Frei;;;;", "URL:nicht in der Reihe", "NOTE:E-Mail: vor dem Text\\nfreier Text"}},
        {7, "vcard3",
         {"FN:Ohne", "N:Ohne;;;;", "NOTE:\\nE-Mail: hinter einer Leerzeile\\nTel. (Fax): kein eigenes Telefon"}},
        {8, "vcard3",
         {"FN;X-KARTOLIN-STANDIN=TRUE:ACME", "N:;;;;", "ADR:;;Hofweg 2;;;;Deutschland", "NOTE:Firma: ACME"}},
        {9, "vcard4",
         {"FN;X-KARTOLIN-STANDIN=TRUE:12345 Irgendwo", "N:;;;;", "ADR:;;;Irgendwo;;12345;"}},
        {10, "vcard4", {"FN:Geb", "N:Geb;;;;", "BDAY:1841-09-08", "URL:https://example.org/a\\,b"}},
        // The table's columns: Firma, Position, E-Mail, E-Mail (privat),
        // E-Mail (dienstlich), Webseite, Geburtstag, Mobiltelefon,
        // Tel. (privat), Tel. (dienstlich), Tel. (Fax), Tel. (dienstlich,
        // Fax), Tel., and the order of the lines where it is not theirs.
        // Lines leave the remark from its end while each has a column of
        // its own.
        {5, "csv",
         {",Dvorák,Antonín,Nám. Míru 5,Tschechien,120 00,Praha,+420 601,\"Musik\r\nNamenszusatz: jr.\r\nFirma: Chor; "
          "Prag\r\nE-Mail (privat, dienstlich): a@b.cz\r\nPostfach: 12\r\nAdresse (dienstlich): Ring 3, "
          "Graz\",,,,,,,,0171,,,,,,"}},
        {6, "csv", {",Frei,,,,,,,\"E-Mail: vor dem Text\r\nfreier Text\",,,,,,nicht in der Reihe,,,,,,,,"}},
        {10, "csv", {",Geb,,,,,,,,,,,,,\"https://example.org/a,b\",1841-09-08,,,,,,,\"Geburtstag; Webseite\""}},
        {11, "csv", {",Voll,Vera,,,,,040 1,,Holm KG,Chefin,v@h.de,,w@h.de,,,,040 2,,040 3,,,"}},
        {12, "csv", {",Rest,Rolf,,,,,05 1,Text,,,,r@x.de,,,,,,05 2,,05 3,05 4,"}},
        // In another order than the columns' the lines leave the note as
        // well, and the last column says their order.
        {13, "csv", {",Ost,Olga,,,,,,Text,Ost AG,,o@x.de,,,,,,,,,,,\"E-Mail; Firma\""}},
        {14, "csv",
         {",West,Wim,,,,,030 1,,W,Chef,w@w.de,,,w.de,1970-01-02,,,,030 9,,,"
          "\"Tel. (Fax); Geburtstag; Webseite; E-Mail; Position; Firma\""}},
        {15, "csv", {",Zwei,Zora,,,,,,Firma: A,B,,z@x.de,,,,,,,,,,,\"E-Mail; Firma\""}},
        {13, "vcard3", {"FN:Olga Ost", "N:Ost;Olga;;;", "EMAIL:o@x.de", "ORG:Ost AG", "NOTE:Text"}},
        {16, "vcard4", {"FN:Karl Kein", "N:Kein;Karl;;;", "NOTE:Text\\nTel. (mobil): 0171 9"}},
        {17, "vcard4", {"FN:Gerd Geb", "N:Geb;Gerd;;;", "NOTE:Text\\nGeburtstag: im Mai"}},
        {18, "vcard4", {"FN:Greta Geb", "N:Geb;Greta;;;", "BDAY:1955-07-19T00:00:00Z", "NOTE:Text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + " " + c.format);
        const exchange::Card card = exchange::cardFromRecord(fixtures::makeRecord(records[c.record]));
        if (c.format == std::string("csv")) {
            // The last cell is the card's UID, empty here.
            const std::string line = exchange::csvLine(card, false);
            ASSERT_EQ(line.substr(line.size() - 3), ",\r\n");
            EXPECT_EQ(std::vector<std::string>{line.substr(0, line.size() - 3)}, c.lines);
            continue;
        }
        const std::string text =
            exchange::writeVCard(card, c.format[5] == '4' ? exchange::VCardVersion::V4 : exchange::VCardVersion::V3);
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), c.lines);
    }
}

TEST(ExchangeRoundTrip, ExportThenImportGivesTheSameText) {
    const std::vector<Fields> records = roundTripRecords();
    ASSERT_EQ(fieldText(fixtures::makeRecord(records[1]).bemerkung).size(), 159u);  // the remark is full
    const struct {
        const char* format;
        bool deletedKept;
    } formats[] = {{"vcard4", false}, {"vcard3", false}, {"vcard21", false}, {"csv", true}, {"csv-windows-1252", true}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string format = f.format;
        std::string out = format.rfind("csv", 0) == 0 ? exchange::csvHeader(true) : "";
        for (const Fields& r : records) {
            const exchange::Card card = exchange::cardFromRecord(fixtures::makeRecord(r));
            if (format == "vcard4") out += exchange::writeVCard(card, exchange::VCardVersion::V4);
            if (format == "vcard3") out += exchange::writeVCard(card, exchange::VCardVersion::V3);
            if (format == "vcard21")
                out += exchange::wholeCard({}, fixtures::makeRecord(r), {}, 0, exchange::VCardVersion::V21);
            if (format.rfind("csv", 0) == 0) out += exchange::csvLine(card, true);
        }
        Imported back;
        if (format == "csv-windows-1252")
            back = importCsv(exchange::windows1252FromUtf8(out), exchange::Charset::Windows1252);
        else if (format == "csv")
            back = importCsv(out);
        else
            back = importVCards(out);
        EXPECT_TRUE(back.report.empty()) << back.report.front();
        ASSERT_EQ(back.records.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            Fields want = records[i];
            if (!f.deletedKept) want.geloescht = 0;
            EXPECT_EQ(describe(back.records[i]), describe(want)) << i;
        }
        if (format.rfind("vcard", 0) == 0) {
            // Lines end in CR LF and hold at most 75 octets (2.1's long
            // lines of plain text are not folded).
            std::size_t start = 0;
            while (start < out.size()) {
                const std::size_t end = out.find("\r\n", start);
                ASSERT_NE(end, std::string::npos);
                if (format != "vcard21") {
                    EXPECT_LE(end - start, 75u) << out.substr(start, end - start);
                }
                EXPECT_EQ(out.substr(start, end - start).find_first_of("\r\n"), std::string::npos);
                start = end + 2;
            }
        }
    }
}

// The export reuses one card and one text for all records: a long record
// before a short or empty one leaves nothing of itself behind, and a text
// that grows across many cards keeps every byte.
TEST(ExchangeRoundTrip, OneCardAndOneTextServeAWholeExport) {
    // Starts with the sixteen records in their order and then adds them backwards forty times, 656
    // in all. Each pair of neighbours thus follows one another both ways round, so a long record
    // comes before a short one wherever the two are next to each other.
    std::vector<Fields> records = roundTripRecords();
    const std::vector<Fields> reversed(records.rbegin(), records.rend());
    // Inserts from the separate reversed copy. Taking the range from records itself would not
    // work, as the growing vector invalidates its own iterators.
    for (int i = 0; i < 40; ++i) records.insert(records.end(), reversed.begin(), reversed.end());
    for (const char* format : {"vcard4", "vcard3", "csv"}) {
        SCOPED_TRACE(format);
        // Appends one record in the current format to whichever text it is given, so the shared
        // and the single output go through the same code. No table header is written, because only
        // the two texts are compared and nothing is imported.
        auto write = [&](std::string& out, const exchange::Card& card) {
            if (format[0] == 'c') exchange::appendCsvLine(out, card, true);
            else exchange::appendVCard(out, card, format[5] == '4' ? exchange::VCardVersion::V4 : exchange::VCardVersion::V3);
        };
        // Two ways to the same output: text grows from the one reused card, while alone is put
        // together from pieces that each had a fresh card and a fresh string.
        std::string text, alone;
        exchange::Card card;
        for (const Fields& r : records) {
            // This overload fills the card it is given. Whatever it failed to clear from the
            // record before, such as an extra phone number or a note, would show up in text and
            // not in alone.
            exchange::cardFromRecord(fixtures::makeRecord(r), card);
            write(text, card);
            std::string one;
            write(one, exchange::cardFromRecord(fixtures::makeRecord(r)));
            alone += one;
        }
        // The whole texts are compared at once, so one leftover byte anywhere in the 656 records
        // fails the format.
        EXPECT_EQ(text, alone);
    }
}

// A remark's lone CR or LF (an old file's) is a line break too: it comes
// back as the CR LF a record keeps, never lost, also inside a labelled line
// (which then stays in the note: no property or cell gives it back).
TEST(ExchangeRoundTrip, ALoneLineEndOfARemarkComesBackAsCrLf) {
    // The third case is the special one. "E-Mail: vor" followed by a lone CR looks like a labelled
    // line, but as an e-mail property or cell its line break would be lost, so it is expected back
    // through the note in full.
    const struct {
        const char* remark;
        const char* back;
    } cases[] = {{"vor\rnach", "vor\r\nnach"}, {"vor\nnach", "vor\r\nnach"}, {"E-Mail: vor\rnach", "E-Mail: vor\r\nnach"}};
    for (const auto& [remark, want] : cases) {
        SCOPED_TRACE(remark);
        const exchange::Card card =
            exchange::cardFromRecord(fixtures::makeRecord({"", "Alt", "", "", "", "", "", "", remark}));
        // Header and line both leave the deleted mark out. The two flags must be the same for the
        // cells to match their columns.
        const std::string csv = exchange::csvHeader(false) + exchange::csvLine(card, false);
        // The list is built before the loop starts, so the three imports have all run by the time
        // the first result is checked.
        for (const Imported& back : {importVCards(exchange::writeVCard(card, exchange::VCardVersion::V4)),
                                     importVCards(exchange::writeVCard(card, exchange::VCardVersion::V3)),
                                     importCsv(csv)}) {
            ASSERT_EQ(back.records.size(), 1u);
            EXPECT_EQ(fieldText(back.records[0].bemerkung), want);
        }
    }
}

// vCards written the way the common address books write them.
TEST(ExchangeVCard, CardsOfTheCommonAddressBooks) {
    // Most samples test a choice. In the first, the mobile number wins the telephone field over
    // the home number before it because it has type=pref, and the home number goes to the remark
    // with its label. In the 4.0 samples PREF=1 decides: the home address beats the work address
    // listed first, and "0171 1" beats the number with PREF=2.
    const struct {
        const char* style;
        // The text as the program writes it, with its own line ends. Where bytes are given as hex,
        // a literal is split if the next letter is also a hex digit: "Stra\xE1" "e 2" would
        // otherwise take the "e" into the escape.
        std::string text;
        // The charset handed to the reader, for values that do not name one. It matters in the DOS
        // sample, whose card says nothing about its bytes: read as CP850, \x84 is "ä" and \x94 is
        // "ö".
        exchange::Charset charset;
        // Written as the record ends up, after letters outside Windows-1252 are replaced ("Łukasz"
        // becomes "Lukasz") and country names are turned into codes ("Tschechien" into CZ, both
        // "Österreich" and "AT" into A). Data without a field of its own is expected in the remark
        // as labelled lines behind the note.
        Fields expected;
    } cases[] = {
        {"Apple Contacts, 3.0 with groups and type=pref",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//Mac OS X 10.15.7//EN\r\n"
         "N:Dvořák;Antonín;;;\r\nFN:Antonín Dvořák\r\nORG:Orchester;\r\n"
         "EMAIL;type=INTERNET;type=HOME;type=pref:antonin@example.cz\r\n"
         "TEL;type=HOME;type=VOICE:+420 2 1234\r\n"
         "TEL;type=CELL;type=VOICE;type=pref:+420 601 123 456\r\n"
         "item1.ADR;type=HOME;type=pref:;;Nám. Míru 5;Praha;;120 00;Tschechien\r\n"
         "item1.X-ABADR:cz\r\nNOTE:Komponist\r\nX-ABUID:5E1F0C3A:ABPerson\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8,
         {"", "Dvorák", "Antonín", "Nám. Míru 5", "CZ", "120 00", "Praha", "+420 601 123 456",
          "Komponist\r\nFirma: Orchester\r\nE-Mail (privat): antonin@example.cz\r\nTel. (privat): +420 2 1234"}},
        {"Google Contacts, 3.0",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Erika Mustermann\r\nN:Mustermann;Erika;;;\r\n"
         "EMAIL;TYPE=INTERNET;TYPE=WORK:erika@example.de\r\nTEL;TYPE=CELL:0171 1234567\r\n"
         "ADR;TYPE=HOME:;;Heidestraße 17;Köln;;51147;Deutschland\r\nBDAY:1964-08-12\r\n"
         "CATEGORIES:myContacts\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8,
         {"", "Mustermann", "Erika", "Heidestraße 17", "D", "51147", "Köln", "0171 1234567",
          "E-Mail (dienstlich): erika@example.de\r\nGeburtstag: 1964-08-12\r\nKategorien: myContacts"}},
        {"Outlook, 2.1 with quoted-printable Windows-1252",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:Gr=FC=DFer;J=F6rg;;Herrn\r\n"
         "FN;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:J=F6rg Gr=FC=DFer\r\n"
         "TEL;WORK;VOICE:089 12345\r\nTEL;HOME;VOICE;PREF:089 54321\r\n"
         "ADR;HOME;ENCODING=QUOTED-PRINTABLE;CHARSET=Windows-1252:;;Stra=DFe 1;M=FCnchen;;80331;Deutschland\r\n"
         "LABEL;HOME;ENCODING=QUOTED-PRINTABLE:Stra=DFe 1=0D=0AM=FCnchen\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=Windows-1252:Erste Zeile=0D=0AZweite=\r\n"
         " Zeile, nach einem weichen Umbruch vor dem Leerzeichen\r\n"
         "EMAIL;PREF;INTERNET:joerg@example.de\r\nREV:20240101T000000Z\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8,
         {"Herrn", "Grüßer", "Jörg", "Straße 1", "D", "80331", "München", "089 54321",
          "Erste Zeile\r\nZweite Zeile, nach einem weichen Umbruch vor dem Leerzeichen\r\nE-Mail: joerg@example.de\r\n"
          "Tel. (dienstlich): 089 12345"}},
        {"Android, 2.1 with UTF-8 quoted-printable and soft line breaks, LF line ends",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Kowalski;=C5=81ukasz;;;\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C5=81ukasz Kowalski\nTEL;CELL:+48 600 700 800\n"
         "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Vom Telefon mit weichen Zeilenumbr=C3=BC=\n"
         "chen geschrieben.\nEND:VCARD\n",
         exchange::Charset::Utf8,
         {"", "Kowalski", "Lukasz", "", "", "", "", "+48 600 700 800",
          "Vom Telefon mit weichen Zeilenumbrüchen geschrieben."}},
        {"an old 2.1 file in the DOS code page, read with --encoding=cp850",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:B\x84r;J\x81rgen\r\nADR:;;Stra\xE1" "e 2;K\x94ln;;50667;D\r\nEND:VCARD\r\n",
         exchange::Charset::Cp850,
         {"", "Bär", "Jürgen", "Straße 2", "D", "50667", "Köln", "", ""}},
        {"Nextcloud, 4.0 with folding, escapes, PREF=1 and a tel: URI",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna Schmidt\r\nN:Schmidt;Anna;Maria;Dr.;\r\n"
         "ADR;TYPE=work:;;Am Markt 3;Graz;;8010;Österreich\r\n"
         "ADR;TYPE=home;PREF=1:;Hinterhaus;Ringstraße 12\\, 2. Stock;Wien;;1010;AT\r\n"
         "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+43-1-234567\r\n"
         "NOTE:Erste Zeile\\nZweite\\, mit \\\\ und\\; Strich\\, um\r\n"
         "  gefaltet zu sein.\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8,
         {"Dr.", "Schmidt", "Anna Maria", "Ringstraße 12, 2. Stock", "A", "1010", "Wien", "+43-1-234567",
          "Erste Zeile\r\nZweite, mit \\ und; Strich, um gefaltet zu sein.\r\n"
          "Adresse (dienstlich): Am Markt 3, 8010 Graz, Österreich\r\n"
          "Adresszusatz: Hinterhaus"}},
        {"4.0 ranking its numbers: the second (PREF=1) before the first (PREF=2)",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Eva Berg\r\nN:Berg;Eva;;;\r\n"
         "TEL;TYPE=work;PREF=2;VALUE=text:0511 2\r\nTEL;TYPE=cell;PREF=1;VALUE=text:0171 1\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8,
         {"", "Berg", "Eva", "", "", "", "", "0171 1", "Tel. (dienstlich): 0511 2"}},
        {"Apple, a company's card: ORG is the name",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Bäckerei Holm\r\nORG:Bäckerei Holm;\r\n"
         "X-ABShowAs:COMPANY\r\nTEL;type=WORK:040 1\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8, {"", "Bäckerei Holm", "", "", "", "", "", "040 1", ""}},
        {"Android 2.1: a value ending in an encoded character, \\N as a line break, a nested AGENT card",
         "BEGIN:VCARD\nVERSION:2.1\nN:Café;Ute;;;\nORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9\n"
         "AGENT:\nBEGIN:VCARD\nVERSION:2.1\nN:Vertreter;Max;;;\nTEL:999\nEND:VCARD\n"
         "TEL;CELL:0151 5\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nN:Neu;Ina;;;\nNOTE:oben\\Nunten\nEND:VCARD\n",
         exchange::Charset::Utf8, {"", "Café", "Ute", "", "", "", "", "0151 5", "Firma: Café"}},
        {"Evolution, only the printed address (LABEL), with the name above the street",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Otto Lind\r\nN:Lind;Otto;;;\r\n"
         "LABEL;TYPE=HOME:Otto Lind\\nLindenweg 4\\nD-24103 Kiel\\nDeutschland\r\nEND:VCARD\r\n",
         exchange::Charset::Utf8, {"", "Lind", "Otto", "Lindenweg 4", "D", "D-24103", "Kiel", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // Only the records are looked at here. The report of these imports is not compared,
        // although some samples do force changes; the report has its own tests below.
        const Imported got = importVCards(c.text, c.charset);
        ASSERT_GE(got.records.size(), 1u);
        EXPECT_EQ(describe(got.records[0]), describe(c.expected));
        // The card behind the one with the nested card is a card of its own
        // and takes its line break.
        if (got.records.size() > 1) {
            // Of the samples, one alone holds a second card on the outer level. A third record
            // would mean that the nested AGENT card had been imported as a contact.
            ASSERT_EQ(got.records.size(), 2u);
            EXPECT_EQ(fieldText(got.records[1].bemerkung), "oben\r\nunten");
        }
    }
}

// The record's one number is the one to call: the most preferred, with no
// preference the first that is neither fax nor pager; the others stay in
// the remark and go out again with their kinds.
TEST(ExchangeVCard, TelefonTakesTheBestNumber) {
    const struct {
        const char* what;
        std::string tels;
        std::string telefon;
        std::string remark;
    } cases[] = {
        {"a fax before a voice number", "TEL;TYPE=fax:1\r\nTEL;TYPE=voice:2\r\n", "2", "Tel. (Fax): 1"},
        {"a pager and a work fax before a number without a kind",
         "TEL;TYPE=pager:1\r\nTEL;TYPE=work,fax:2\r\nTEL:3\r\nTEL;TYPE=cell:4\r\n", "3",
         "Tel. (Pager): 1\r\nTel. (dienstlich, Fax): 2\r\nTel. (mobil): 4"},
        {"only a fax", "TEL;TYPE=fax:1\r\n", "1", ""},
        {"a preferred fax before a voice number", "TEL;TYPE=fax,pref:1\r\nTEL;TYPE=home:2\r\n", "1",
         "Tel. (privat): 2"},
        {"the first of equals", "TEL;TYPE=home:1\r\nTEL;TYPE=cell:2\r\n", "1", "Tel. (mobil): 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported got =
            importVCards("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ruf;Rita;;;\r\n" + c.tels + "END:VCARD\r\n");
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(fieldText(got.records[0].telefon), c.telefon);
        EXPECT_EQ(fieldText(got.records[0].bemerkung), c.remark);
    }
    // The fax goes out as a fax, the number to call as the voice number.
    const Imported got = importVCards(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ruf;Rita;;;\r\nTEL;TYPE=fax:1\r\nTEL;TYPE=voice:2\r\nEND:VCARD\r\n");
    ASSERT_EQ(got.records.size(), 1u);
    const std::string v4 = exchange::writeVCard(exchange::cardFromRecord(got.records[0]), exchange::VCardVersion::V4);
    EXPECT_NE(v4.find("TEL;TYPE=voice,home;VALUE=text:2\r\n"), std::string::npos) << v4;
    EXPECT_NE(v4.find("TEL;TYPE=fax;VALUE=text:1\r\n"), std::string::npos) << v4;
}

// vCard's names and keywords are the same in either case of their ASCII
// letters, and only of those: a byte that differs from a keyword's in the
// case bit alone (":" and SUB, "A" and a Latin-1 byte) is another text.
TEST(ExchangeVCard, KeywordsMatchInEitherCaseOfTheirLettersOnly) {
    const struct {
        std::string text;
        bool vcard;
    } starts[] = {
        {"begin:vcard\r\n", true},
        {"  Begin:VCard\r\n", true},
        {"BEGIN\x1AVCARD\r\n", false},
        {"BEGIN:VC\xC1RD\r\n", false},
        {"BEGIN:VC\xE1RD\r\n", false},
        {"BEGIN:VCAR", false},
    };
    for (const auto& s : starts) EXPECT_EQ(exchange::looksLikeVCard(s.text), s.vcard) << s.text;

    // The card's end and a UID's URN prefix in lower case; a line that is
    // END:VCARD but for a non-ASCII byte does not end the card.
    std::vector<exchange::Card> cards;
    std::string error;
    ASSERT_TRUE(exchange::readVCards("begin:vcard\r\nversion:4.0\r\nn:Berg;Anna;;;\r\n"
                                     "uid:urn:uuid:0f1e2d3c-0000-4000-8000-000000000001\r\n"
                                     "END:VCAR\xC4\r\nnote:noch dieselbe Karte\r\nend:vcard\r\n",
                                     exchange::Charset::Utf8, cards, error))
        << error;
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].uid, "0f1e2d3c-0000-4000-8000-000000000001");
    EXPECT_EQ(cards[0].bemerkung, "noch dieselbe Karte");
    EXPECT_TRUE(cards[0].skipped.empty()) << cards[0].skipped;
}

// Tables as the common programs export them.
TEST(ExchangeCsv, TablesOfTheCommonAddressBooks) {
    // Several samples are about not mixing sources. Where a line has a home and a business
    // address, the home one fills the fields and the business cells go to the remark under their
    // own headings, so the postcode 70173 never lands beside Esslingen. Where the home cells are
    // empty, the business address is used, and with no person on the line the company becomes the
    // name.
    const struct {
        const char* style;
        // The bytes as they lie in the file, already in the case's charset. The sample with a byte
        // order mark also checks that the mark does not stick to the first heading: "First Name"
        // must still be recognised.
        std::string bytes;
        exchange::Charset charset;
        // Shows where each cell should land. For "0171 1234567 ::: 0221 998877" the first number
        // takes the telephone field and the second goes to the remark as "Phone 1 (Mobile)". A
        // cell beyond the header has no heading, so it is labelled by its position, "Spalte 3".
        Fields expected;
    } cases[] = {
        {"Google Contacts: a whole-name column, kinds before the values, a line break in quotes",
         "Name,Given Name,Additional Name,Family Name,Name Prefix,Notes,E-mail 1 - Type,E-mail 1 - Value,"
         "Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,Address 1 - Street,Address 1 - City,"
         "Address 1 - Postal Code,Address 1 - Country\r\n"
         "Erika Mustermann,Erika,,Mustermann,Frau,\"Zeile eins\r\nZeile zwei\",* Home,erika@example.de,"
         "Mobile,0171 1234567,Home,0221 998877,Heidestraße 17,Köln,51147,Germany\r\n",
         exchange::Charset::Utf8,
         {"Frau", "Mustermann", "Erika", "Heidestraße 17", "D", "51147", "Köln", "0171 1234567",
          "Zeile eins\r\nZeile zwei\r\nE-mail 1 (* Home): erika@example.de\r\nPhone 2 (Home): 0221 998877"}},
        {"Google Contacts since 2023: labels before the values, two numbers in one cell, the address also whole",
         "First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle Name,Phonetic Last Name,Name Prefix,"
         "Name Suffix,Nickname,File As,Organization Name,Organization Title,Organization Department,Birthday,Notes,"
         "Photo,Labels,E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Address 1 - Label,"
         "Address 1 - Formatted,Address 1 - Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,"
         "Address 1 - Postal Code,Address 1 - Country,Address 1 - Extended Address\r\n"
         "Erika,,Mustermann,,,,Frau,,,,,,,,Kundin,,* myContacts,Home,erika@example.de,Mobile,"
         "0171 1234567 ::: 0221 998877,Home,\"Heidestraße 17\n51147 Köln\nDeutschland\",Heidestraße 17,Köln,,,"
         "51147,Deutschland,\r\n",
         exchange::Charset::Utf8,
         {"Frau", "Mustermann", "Erika", "Heidestraße 17", "D", "51147", "Köln", "0171 1234567",
          "Kundin\r\nLabels: * myContacts\r\nE-mail 1 (Home): erika@example.de\r\nPhone 1 (Mobile): 0221 998877\r\n"
          "Address 1 - Label: Home"}},
        {"Outlook, German, semicolons, Windows-1252",
         exchange::windows1252FromUtf8(
             "\"Anrede\";\"Vorname\";\"Nachname\";\"Straße privat\";\"Ort privat\";\"Postleitzahl privat\";"
             "\"Land/Region privat\";\"Telefon privat\";\"Mobiltelefon\";\"E-Mail-Adresse\";\"Notizen\"\r\n"
             "\"Herr\";\"Jörg\";\"Grüßer\";\"Straße 1\";\"München\";\"80331\";\"Deutschland\";\"089 54321\";"
             "\"0171 222\";\"joerg@example.de\";\"Kunde seit 1999\"\r\n"),
         exchange::Charset::Windows1252,
         {"Herr", "Grüßer", "Jörg", "Straße 1", "D", "80331", "München", "089 54321",
          "Kunde seit 1999\r\nTel. (mobil): 0171 222\r\nE-Mail: joerg@example.de"}},
        {"Thunderbird, LF line ends and a UTF-8 byte order mark",
         "\xEF\xBB\xBF" "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Work Phone,"
         "Home Phone,Mobile Number,Home Address,Home Address 2,Home City,Home State,Home ZipCode,Home Country,Notes\n"
         "Łukasz,Kowalski,Łukasz Kowalski,,lukasz@example.pl,,,+48 22 123,,ul. Długa 5,,Warszawa,,00-001,Polen,\n",
         exchange::Charset::Utf8,
         {"", "Kowalski", "Lukasz", "ul. Dluga 5", "PL", "00-001", "Warszawa", "+48 22 123",
          "E-Mail: lukasz@example.pl"}},
        {"Thunderbird in German: \"Privat: Ort\", \"Tel. privat\" …",
         "Vorname,Nachname,Anzeigename,Spitzname,Primäre E-Mail-Adresse,Sekundäre E-Mail-Adresse,Messenger-Name,"
         "Tel. dienstlich,Tel. privat,Fax-Nummer,Pager-Nummer,Mobil-Tel.-Nr.,Privat: Adresse,Privat: Adresse 2,"
         "Privat: Ort,Privat: Bundesland,Privat: PLZ,Privat: Land,Dienstlich: Adresse,Dienstlich: Adresse 2,"
         "Dienstlich: Ort,Dienstlich: Bundesland,Dienstlich: PLZ,Dienstlich: Land,Arbeitstitel,Abteilung,"
         "Organisation,Webseite 1,Webseite 2,Geburtsjahr,Geburtsmonat,Geburtstag,Benutzerdef. 1,Benutzerdef. 2,"
         "Benutzerdef. 3,Benutzerdef. 4,Notizen,\r\n"
         "Jörg,Grüßer,Jörg Grüßer,,joerg@example.de,,,,089 54321,,,0171 222,Straße 1,,München,Bayern,80331,"
         "Deutschland,,,,,,,,,,,,,,,,,,,Kunde,\r\n",
         exchange::Charset::Utf8,
         {"", "Grüßer", "Jörg", "Straße 1", "D", "80331", "München", "089 54321",
          "Kunde\r\nE-Mail: joerg@example.de\r\nTel. (mobil): 0171 222\r\nPrivat: Bundesland: Bayern"}},
        {"a DOS program's table in CP850 (ISO-8859-1 reads the same letters elsewhere)",
         "Name,Vorname,Ort\r\nM\x81ller,J\x94rg,D\x81sseldorf\r\n", exchange::Charset::Cp850,
         {"", "Müller", "Jörg", "", "", "", "Düsseldorf", "", ""}},
        {"ISO-8859-1", "Name,Vorname,Ort\r\nM\xFCller,J\xF6rg,D\xFCsseldorf\r\n", exchange::Charset::Latin1,
         {"", "Müller", "Jörg", "", "", "", "Düsseldorf", "", ""}},
        {"a line with more cells than the header", "Name,Ort\nMeier,Wien,übrig\n", exchange::Charset::Utf8,
         {"", "Meier", "", "", "", "", "Wien", "", "Spalte 3: übrig"}},
        {"Outlook: the home address is taken whole, the business one (street and postcode only) goes to the remark",
         "First Name,Last Name,Company,Business Street,Business City,Business Postal Code,Home Street,Home City,"
         "Home Postal Code,Home Country/Region,E-mail Address\r\n"
         "Hans,Meier,ACME GmbH,Werkstr. 9,,70173,Hofweg 2,Esslingen,73728,Deutschland,hans@acme.example\r\n",
         exchange::Charset::Utf8,
         {"", "Meier", "Hans", "Hofweg 2", "D", "73728", "Esslingen", "",
          "Firma: ACME GmbH\r\nBusiness Street: Werkstr. 9\r\nBusiness Postal Code: 70173\r\nE-Mail: hans@acme.example"}},
        {"Outlook: a company's line without a person, its business address",
         "First Name,Last Name,Company,Business Street,Business City,Business Postal Code,Home Street,Home City\r\n"
         ",,ACME GmbH,Werkstr. 9,Stuttgart,70173,,\r\n",
         exchange::Charset::Utf8, {"", "ACME GmbH", "", "Werkstr. 9", "", "70173", "Stuttgart", "", ""}},
        {"\"Home Zip\" and a table of e-mail addresses, tab-separated",
         "Name\tE-Mail\tHome Street\tHome Zip\tHome City\nEva Berg\teva@example.de\tAm Hang 1\t01067\tDresden\n",
         exchange::Charset::Utf8, {"", "Eva Berg", "", "Am Hang 1", "", "01067", "Dresden", "", "E-Mail: eva@example.de"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        const Imported got = importCsv(c.bytes, c.charset);
        // Exactly one: the header must not become a record, and a line break inside a quoted cell
        // must not split the line in two.
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(describe(got.records[0]), describe(c.expected));
    }
}

// Every kind of change a record forces on a card, and a card that needs
// none, with the report's lines as they are printed.
TEST(ExchangeReport, NamesTheCardTheFieldAndTheChange) {
    const std::string longNote(159, 'n');
    const struct {
        const char* kind;
        std::string card;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing to change (a decomposed ü is composed)",
         "FN:Jürgen Müller\nN:Mu\xCC\x88ller;Jürgen;;;\n", {}},
        {"a letter written plainly",
         "FN:Jiří Dvořák\nN:Dvořák;Jiří;;;\n",
         {"Karte 1 \"Jiří Dvořák\": Name: \"ř\" als \"r\" geschrieben",
          "Karte 1 \"Jiří Dvořák\": Vorname: \"ř\" als \"r\" geschrieben"}},
        {"a character without a plain form",
         "FN:Chen Wei\nN:Chen 陈;Wei;;;\n", {"Karte 1 \"Chen Wei\": Name: \"陈\" als \"?\" geschrieben"}},
        {"a value longer than its field",
         "FN:Lang\nN:Aaaaaaaaaaaaaaaaaaaaaaaßxyz;;;;\n",
         {"Karte 1 \"Lang\": Name: auf 23 Zeichen gekürzt, weggefallen: \"ßxyz\""}},
        {"an unknown country's name",
         "FN:Insel\nN:Insel;;;;\nADR:;;;Poseidonis;;;Atlantis\n",
         {"Karte 1 \"Insel\": Land: unbekanntes Land \"Atlantis\", gekürzt auf \"Atl\""}},
        {"a line break in a one-line field",
         "FN:Hof\nN:Hof;;;;\nADR:;;Hof 1\\nHinterhaus;;;;\n",
         {"Karte 1 \"Hof\": Straße: Zeilenumbruch als \", \" geschrieben"}},
        {"a remark longer than its field",
         "FN:Notiz\nN:Notiz;;;;\nNOTE:" + longNote + "abc\n",
         {"Karte 1 \"Notiz\": Bemerkung: auf 159 Zeichen gekürzt, weggefallen: \"abc\""}},
        {"a remark cut where its line break is: the break goes whole",
         "FN:Notiz\nN:Notiz;;;;\nNOTE:" + std::string(158, 'n') + "\\nabc\n",
         {"Karte 1 \"Notiz\": Bemerkung: auf 159 Zeichen gekürzt, weggefallen: \"  abc\""}},
        {"data without a field that fills the remark to its last byte",
         "FN:Knapp\nN:Knapp;;;;\nNOTE:" + std::string(159 - 2 - 14, 'n') + "\nEMAIL:a@b.de\n", {}},
        {"data without a field and no room left in the remark",
         "FN:Voll\nN:Voll;;;;\nNOTE:" + longNote + "\nEMAIL:voll@example.de\nTEL:1\nTEL:2\n",
         {"Karte 1 \"Voll\": E-Mail: \"voll@example.de\" hat keinen Platz mehr in der Bemerkung",
          "Karte 1 \"Voll\": Tel.: \"2\" hat keinen Platz mehr in der Bemerkung"}},
        {"what no record can hold",
         "FN:Bild\nN:Bild;;;;\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\nGEO:geo:48.2,16.4\n",
         {"Karte 1 \"Bild\": PHOTO: nicht übernommen (kein Feld dafür)",
          "Karte 1 \"Bild\": GEO: nicht übernommen (kein Feld dafür)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Imported got = importVCards("BEGIN:VCARD\nVERSION:3.0\n" + c.card + "END:VCARD\n");
        EXPECT_EQ(got.report, c.lines);
    }
    // A table's cards are named by their line.
    const Imported csv = importCsv("Name,Vorname\nMeier,Hans\nNovák,Jiří\n");
    EXPECT_EQ(csv.report, std::vector<std::string>{"Zeile 3 \"Jiří Novák\": Vorname: \"ř\" als \"r\" geschrieben"});
}

// A card that cannot be read is reported with the line where it fails and
// passed by; the cards around it land.  What was read otherwise than the
// file said is reported too.
TEST(ExchangeTolerance, ABadCardIsReportedAndTheOthersLand) {
    const std::string good1 = "BEGIN:VCARD\nVERSION:3.0\nN:Erst;Anna;;;\nEND:VCARD\n";
    const std::string good2 = "BEGIN:VCARD\nVERSION:3.0\nN:Letzt;Otto;;;\nEND:VCARD\n";
    const struct {
        const char* what;
        std::string card;  // the third card, from line 5 on
        std::vector<std::string> report;
        std::size_t records;
    } cases[] = {
        {"a card without its end before the next card",
         "BEGIN:VCARD\nVERSION:3.0\nN:Mitte;;;;\n",
         {"Karte 2: nicht übernommen, Zeile 5: die Karte endet nicht mit END:VCARD"}, 2},
        {"a folded line beyond the limit",
         "BEGIN:VCARD\nVERSION:3.0\nNOTE:" + std::string(exchange::MAX_LINE / 2, 'x') + "\n " +
             std::string(exchange::MAX_LINE / 2, 'y') + "\nEND:VCARD\n",
         {"Karte 2: nicht übernommen, Zeile 7: Zeile länger als 1 MiB"}, 2},
        {"a line of fifty thousand semicolons is a line like any other",
         "BEGIN:VCARD\nVERSION:3.0\nN:" + std::string(50000, ';') + "\nADR;" + std::string(50000, ';') +
             ":x\nEND:VCARD\n",
         {}, 3},
        {"an unknown character set, its text valid UTF-8",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=X-UNBEKANNT:Müller\nEND:VCARD\n",
         {"Karte 2 \"Müller\": N: unbekannter Zeichensatz \"X-UNBEKANNT\", als UTF-8 gelesen"}, 3},
        {"text that is no UTF-8, after quoted-printable (an Android export)",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=FCller\nEND:VCARD\n",
         {"Karte 2 \"Müller\": N: kein gültiges UTF-8, als Windows-1252 gelesen"}, 3},
        {"us-ascii naming Windows-1252 bytes (Outlook 2007)",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=us-ascii:M\xFCller\nEND:VCARD\n",
         {"Karte 2 \"Müller\": N: kein gültiges us-ascii, als Windows-1252 gelesen"}, 3},
        {"a NUL inside a value", [] {
             const char card[] = "BEGIN:VCARD\nVERSION:3.0\nN:Nu\0ll;;;;\nEND:VCARD\n";
             return std::string(card, sizeof card - 1);
         }(),
         {"Karte 2 \"Null\": N: NUL-Zeichen im Wert weggelassen"}, 3},
        {"a nested card", "BEGIN:VCARD\nVERSION:2.1\nN:Chef;;;;\nAGENT:\nBEGIN:VCARD\nN:Vertretung;;;;\nEND:VCARD\nEND:VCARD\n",
         {"Karte 2 \"Chef\": AGENT: eingebettete Karte nicht übernommen"}, 3},
        {"a printed address without the shape of one",
         "BEGIN:VCARD\nVERSION:3.0\nN:Weit;;;;\nLABEL:Postlagernd irgendwo\nEND:VCARD\n",
         {"Karte 2 \"Weit\": LABEL: Adresse nicht in Straße, Plz, Ort zerlegt: in die Bemerkung geschrieben"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported got = importVCards(good1 + c.card + good2);
        EXPECT_EQ(got.report, c.report);
        ASSERT_EQ(got.records.size(), c.records);
        EXPECT_EQ(fieldText(got.records.front().name), "Erst");
        EXPECT_EQ(fieldText(got.records.back().name), "Letzt");
    }
}

// A line the reader cannot take costs that line: the card lands with every
// other line, and each line passed by is reported with its number.  A card
// inside the card stays inside, whatever its AGENT line looks like.
TEST(ExchangeTolerance, ABadLineCostsThatLineNotTheCard) {
    const struct {
        const char* what;
        std::string text;
        Fields expected;
        std::vector<std::string> report;
    } cases[] = {
        {"a comment and a bare name among the lines",
         "BEGIN:VCARD\nVERSION:3.0\n# exportiert am Montag\nN:Mitte;Mia;;;\nFN\nTEL:030 1\nEND:VCARD\n",
         {"", "Mitte", "Mia", "", "", "", "", "030 1", ""},
         {"Karte 1 \"Mia Mitte\": Zeile 3: keine vCard-Zeile (ohne \":\"), übergangen",
          "Karte 1 \"Mia Mitte\": Zeile 5: keine vCard-Zeile (ohne \":\"), übergangen"}},
        {"Android 2.1: a street of two lines, the line break a backslash at the line's end",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kern;Kai;;;\r\nADR;HOME:;;Hofweg 2\\\r\nHinterhaus;Kiel;;24103;\r\n"
         "TEL;CELL:0171 2\r\nEND:VCARD\r\n",
         {"", "Kern", "Kai", "Hofweg 2, Hinterhaus", "", "24103", "Kiel", "0171 2", ""},
         {"Karte 1 \"Kai Kern\": Straße: Zeilenumbruch als \", \" geschrieben"}},
        {"a bare AGENT before the card inside",
         "BEGIN:VCARD\nVERSION:2.1\nN:Chef;Carl;;;\nAGENT\nBEGIN:VCARD\nN:Vertretung;;;;\nTEL:999\nEND:VCARD\n"
         "TEL:040 1\nEND:VCARD\n",
         {"", "Chef", "Carl", "", "", "", "", "040 1", ""},
         {"Karte 1 \"Carl Chef\": AGENT: eingebettete Karte nicht übernommen"}},
        {"the card inside begun on the AGENT line",
         "BEGIN:VCARD\nVERSION:2.1\nN:Chef;Carl;;;\nAGENT;TYPE=VCARD:BEGIN:VCARD\nN:Vertretung;;;;\nTEL:999\n"
         "END:VCARD\nTEL:040 1\nEND:VCARD\n",
         {"", "Chef", "Carl", "", "", "", "", "040 1", ""},
         {"Karte 1 \"Carl Chef\": AGENT: eingebettete Karte nicht übernommen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported got = importVCards(c.text);
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(describe(got.records[0]), describe(c.expected));
        EXPECT_EQ(got.report, c.report);
    }
}

// One file from a phone that was fed by many address books: each card names
// its own character set.  Every one lands in the record's Windows-1252,
// whatever glibc's iconv knows.
TEST(ExchangeTolerance, EachCardInItsOwnCharacterSet) {
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=us-ascii:Plain;Paul;;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-15:M\xFC" "ller;J\xF6rg;;;\r\nNOTE;CHARSET=ISO-8859-15:5 \xA4\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=windows-1250:Dvo\xF8\xE1k;Anton\xEDn;;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:\x8ER\x93" "c;Taro;;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gro\xC3\x9F;Eva;;;\r\nEND:VCARD\r\n"
        // A value that iconv gives back in several pieces.
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lang;;;;\r\nX-EURO;CHARSET=ISO-8859-15:" + std::string(5000, '\xA4') +
        "\r\nNOTE;CHARSET=ISO-8859-15:" + std::string(2000, '\xA4') + "\r\nEND:VCARD\r\n";
    const Imported got = importVCards(text);
    ASSERT_EQ(got.records.size(), 6u);
    EXPECT_EQ(fieldText(got.records[5].bemerkung), std::string(159, '\x80'));  // the euro sign
    std::string euros;  // as far as the report shows what was cut
    for (int i = 0; i < 26; ++i) euros += "€";
    EXPECT_EQ(describe(got.records[0]), describe(Fields{"", "Plain", "Paul", "", "", "", "", "", ""}));
    EXPECT_EQ(describe(got.records[1]), describe(Fields{"", "Müller", "Jörg", "", "", "", "", "", "5 €"}));
    EXPECT_EQ(describe(got.records[2]), describe(Fields{"", "Dvorák", "Antonín", "", "", "", "", "", ""}));
    EXPECT_EQ(describe(got.records[3]), describe(Fields{"", "??", "Taro", "", "", "", "", "", ""}));
    EXPECT_EQ(describe(got.records[4]), describe(Fields{"", "Groß", "Eva", "", "", "", "", "", ""}));
    EXPECT_EQ(got.report, (std::vector<std::string>{
                              "Karte 3 \"Antonín Dvořák\": Name: \"ř\" als \"r\" geschrieben",
                              "Karte 4 \"Taro 山田\": Name: \"山\" als \"?\" geschrieben",
                              "Karte 4 \"Taro 山田\": Name: \"田\" als \"?\" geschrieben",
                              "Karte 6 \"Lang\": Bemerkung: auf 159 Zeichen gekürzt, weggefallen: \"" + euros + "…\"",
                              "Karte 6 \"Lang\": X-EURO: nicht übernommen (kein Feld dafür)"}));
}

// The line ends of every system read alike: the same records, the same
// line numbers in the report, folded lines (a photo, a note) unfolded; a
// UTF-16 file and one with a byte order mark read as UTF-8.
TEST(ExchangeTolerance, EveryLineEndAndEveryUnicodeFormReadAlike) {
    const std::vector<std::string> lines = {
        "BEGIN:VCARD", "VERSION:3.0", "N:Bild;Hanna;;;", "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQ",
        " ABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGBwkIBwcHBwgJCwkICAgICQsMCQkKCgkJ",
        "NOTE:Eine lange Bemerkung, die über die Zeile hinaus geht und darum gefaltet", "  wird.", "END:VCARD",
        "BEGIN:VCARD", "VERSION:3.0", "N:Fehler;;;;", "Zeile ohne Doppelpunkt", "END:VCARD",
        "BEGIN:VCARD", "VERSION:3.0", "N:Zuletzt;;;;", "END:VCARD"};
    const auto joined = [&](const std::string& end) {
        std::string out;
        for (const std::string& l : lines) out += l + end;
        return out;
    };
    // The line end behind the note's first line across the reader's 64 KiB
    // blocks, `before` of its bytes in the first (the photo made longer).
    const auto straddling = [&](const std::string& end, std::size_t before) {
        std::string out = joined(end);
        const std::size_t at = out.find("gefaltet") + 8;
        out.insert(out.find("/9j/") + 4, std::string(65536 - before - at, 'A'));
        return out;
    };
    const auto utf16 = [](const std::string& utf8, bool bigEndian, bool bom) {
        std::string out = bom ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        char32_t cp;
        for (std::size_t i = 0; i < utf8.size() && nextUtf8(utf8, i, cp);) {  // no letter beyond U+FFFF here
            const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF", joined("\n")},
        {"CR LF", joined("\r\n")},
        {"CR", joined("\r")},
        {"CR CR LF", joined("\r\r\n")},
        {"CR | CR LF at a block's end", straddling("\r\r\n", 1)},
        {"CR CR | LF at a block's end", straddling("\r\r\n", 2)},
        {"CR | LF at a block's end", straddling("\r\n", 1)},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + joined("\r\n")},
        {"UTF-16LE with a byte order mark", utf16(joined("\r\n"), false, true)},
        {"UTF-16BE without one", utf16(joined("\n"), true, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported got = importVCards(c.text);
        ASSERT_EQ(got.records.size(), 3u);
        EXPECT_EQ(describe(got.records[0]),
                  describe(Fields{"", "Bild", "Hanna", "", "", "", "", "",
                            "Eine lange Bemerkung, die über die Zeile hinaus geht und darum gefaltet wird."}));
        EXPECT_EQ(fieldText(got.records[1].name), "Fehler");
        EXPECT_EQ(fieldText(got.records[2].name), "Zuletzt");
        EXPECT_EQ(got.report, (std::vector<std::string>{
                                  "Karte 1 \"Hanna Bild\": PHOTO: nicht übernommen (kein Feld dafür)",
                                  "Karte 2 \"Fehler\": Zeile 12: keine vCard-Zeile (ohne \":\"), übergangen"}));
    }
}

// A table's line that cannot be read is reported with its own line
// number, counted over the lines of quoted cells before it; the lines
// behind it are read on.
TEST(ExchangeTolerance, ABadTableLineIsReportedWithItsLine) {
    const Imported got = importCsv(
        "Name,Bemerkung\r\nMeier,\"zwei\r\nZeilen\"\r\nKaputt,\"offen\r\nSchulz,gut\r\n"
        "Lang," + std::string(exchange::MAX_LINE + 1, 'x') + "\r\nLetzt,\r\n");
    EXPECT_EQ(got.report, (std::vector<std::string>{
                              "Zeile 4: nicht übernommen, Anführungszeichen wird nicht geschlossen",
                              "Zeile 6: nicht übernommen, Zeile länger als 1 MiB"}));
    // The two bad lines leave no record behind, not even an empty one, and the three good ones
    // keep their order.
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(describe(got.records[0]), describe(Fields{"", "Meier", "", "", "", "", "", "", "zwei\r\nZeilen"}));
    EXPECT_EQ(fieldText(got.records[1].name), "Schulz");
    EXPECT_EQ(fieldText(got.records[2].name), "Letzt");

    // What is no address table says so.
    for (const std::string& text : {std::string("a,b,c\n1,2,3\n"), std::string("\"Name,Ort\n")}) {
        // New for each text, so that an error left from the first cannot satisfy the check for the
        // second. The first text has headings that name no known column; in the second a quote
        // opens in the header and does not close.
        std::vector<exchange::Card> cards;
        std::string error;
        EXPECT_FALSE(exchange::readCsv(text, exchange::Charset::Utf8, cards, error));
        // Checks only that there is a message for the user; its wording is left open.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
