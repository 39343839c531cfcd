// SPDX-License-Identifier: GPL-3.0-or-later
// The whole card in the window: the detail pane beside the list shows what
// the kept card holds beyond the record, as assistive technology reads it
// and the keyboard reaches it; "Weitere Angaben" changes the card's lines
// and nothing else, the record following as the card's projection, with the
// question of a record another program changed; the company line on a
// label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/card_fields.h"
#include "base/ansi.h"
#include "app/labels_command.h"
#include "exchange/card_update.h"
#include "store/identity_store.h"
#include "tests/support/pdf_words.h"
#include "tests/support/started_app.h"

using testseam::Key;

namespace {

// A picture of 2 × 2 pixels, as a PNG file and as a card carries it.
const std::string PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAD0lEQVR4nGP4zwAEUOI/ABj1A/1cvCRJAAAAAElFTkSuQmCC";
const std::string PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
    "\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\x50\xe2\x3f\x00"
    "\x18\xf5\x03\xfd\x5c\xbc\x24\x49\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    72);

// A phone's card: two e-mail addresses, three numbers, a second address, a
// birthday, a company and lines of its own.
const std::string ANNA =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Alt;Anna;;;\r\nFN:Anna Alt\r\n"
    "item1.EMAIL;TYPE=INTERNET,HOME:anna@example.org\r\nitem1.X-ABLabel:_$!<Home>!$_\r\n"
    "EMAIL;TYPE=WORK:a.alt@firma.example\r\n"
    "TEL;TYPE=CELL:0171 1\r\nTEL;TYPE=WORK:030 99\r\nTEL;TYPE=FAX:030 98\r\n"
    "ADR;TYPE=HOME:;;Hauptstr. 1;Berlin;;10115;Deutschland\r\nADR;TYPE=WORK:;;Am Markt 2;Potsdam;;14467;\r\n"
    "BDAY:1955-07-19\r\nORG:Beispiel GmbH\r\nTITLE:Einkauf\r\nURL:https://example.org/anna\r\n"
    "NOTE:Kollegin\r\nX-FOO;X-A=b:bar\r\nPHOTO;ENCODING=b;TYPE=PNG:" + PNG_BASE64 + "\r\nEND:VCARD\r\n";

AddressRecord plainRecord() {
    fixtures::Fields f;
    f.name = "Bach";
    f.vorname = "Berta";
    f.ort = "Hamburg";
    f.telefon = "040 1234";
    return fixtures::makeRecord(f);
}

// The records' file with Anna's card kept beside record 1.
void writeFileWithCard(const std::string& path) {
    const AddressRecord anna = exchange::recordOfCard(ANNA);
    fixtures::writeAddressFile(path, {anna, plainRecord()});
    store::AddressFile file;
    ASSERT_EQ(file.open(path), 0);
    store::IdentityStore ids;
    ASSERT_EQ(ids.open(path), 0);
    ASSERT_EQ(ids.reconcile(file, true), 0) << ids.error();
    ASSERT_EQ(ids.setCard(1, anna, ANNA), 0) << ids.error();
    ASSERT_EQ(ids.commit(), 0) << ids.error();
}

std::string keptCardText(const std::string& path, std::int32_t n) {
    store::AddressFile file;
    EXPECT_EQ(file.open(path), 0);
    store::IdentityStore ids;
    EXPECT_EQ(ids.open(path), 0);
    EXPECT_EQ(ids.reconcile(file, false), 0) << ids.error();
    store::IdentityStore::Card c;
    EXPECT_EQ(ids.card(n, c), 0);
    EXPECT_TRUE(c.text.empty() || c.inStep);
    ids.rollback();
    return c.text;
}

// The card's lines (unfolded is not needed: the test's cards are short).
std::vector<std::string> linesOf(const std::string& card) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t end; (end = card.find("\r\n", from)) != std::string::npos; from = end + 2)
        out.push_back(card.substr(from, end - from));
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class CardPaneTest : public fixtures::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        writeFileWithCard("adr.ADB");
        testseam::answerFileDialog(SD_FILEOPEN, "adr");
        testseam::pressWindowKey(*window, Key::F3);
        ASSERT_TRUE(window->dbFile.isOpen());
        testseam::pressWindowKey(*window, Key::Home);  // Anna
        ASSERT_EQ(window->currentRecord, 1);
    }
};

}  // namespace

// The pane reads the kept card's values by their German labels: both
// e-mail addresses, the numbers by kind, the birthday as German text, the
// company, the second address (the record's own stays in "Anschrift");
// each value is reached by Tab from the list.  A record without a card
// shows its own fields only.
TEST_F(CardPaneTest, ThePaneShowsTheKeptCardToAssistiveTechnologyAndTheKeyboard) {
    const std::vector<std::string> told = testseam::accessibleObjects(window->HWindow);
    for (const char* line : {"text \"anna@example.org\" labelled \"E-Mail privat:\"",
                             "text \"a.alt@firma.example\" labelled \"E-Mail dienstlich:\"",
                             "text \"0171 1\" labelled \"Telefon mobil:\"",
                             "text \"030 99\" labelled \"Telefon dienstlich:\"",
                             "text \"030 98\" labelled \"Fax:\"",
                             "text \"19. Juli 1955\" labelled \"Geburtstag:\"",
                             "text \"Beispiel GmbH\" labelled \"Firma:\"",
                             "text \"Einkauf\" labelled \"Position:\"",
                             "text \"https://example.org/anna\" labelled \"Web:\"",
                             "text \"Am Markt 2, 14467 Potsdam\" labelled \"Adresse dienstlich:\"",
                             "text \"Hauptstr. 1\" labelled \"Straße:\"",
                             "text \"Kollegin\" labelled \"Notiz:\""})
        EXPECT_TRUE(has(told, line)) << line;
    EXPECT_FALSE(has(told, "text \"Hauptstr. 1, 10115 Berlin, Deutschland\"")) << "the record's own address twice";
    EXPECT_NE(std::find(told.begin(), told.end(), "picture \"Foto\""), told.end()) << "the photo shown";

    // Tab by Tab from the list, the focus comes to the e-mail address.
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i) {
        testseam::pressWindowKey(*window, Key::Tab);
        reached = testseam::focusedObject(*window) == "text \"anna@example.org\" labelled \"E-Mail privat:\"";
    }
    EXPECT_TRUE(reached);

    SetFocus(window->recordList->HWindow);
    testseam::pressWindowKey(*window, Key::End);  // Bach, no card
    ASSERT_EQ(window->currentRecord, 2);
    const std::vector<std::string> plain = testseam::accessibleObjects(window->HWindow);
    EXPECT_TRUE(has(plain, "text \"040 1234\" labelled \"Telefon:\""));
    EXPECT_TRUE(has(plain, "text \"Berta Bach\" labelled \"Name:\""));
    EXPECT_FALSE(has(plain, "text \"anna@example.org\""));
}

// "Weitere Angaben": a changed number, a removed fax, a changed birthday
// and company rewrite exactly those lines of the kept card; every other
// line (the grouped e-mail with its label, X- properties) stays byte for
// byte.  The record follows as the card's projection: the mobile number
// is its Telefon.  Another program changed the record meanwhile: the
// question is asked, and "Meine behalten" saves.
TEST_F(CardPaneTest, WeitereAngabenChangesOnlyTheEditedLinesAndTheRecordFollows) {
    bool asked = false;
    testseam::onDialog(318, [&](TDialog& d) {
        const std::vector<std::string> items = testseam::listItems(d, 901);
        auto row = [&](const std::string& text) {
            return int(std::find(items.begin(), items.end(), text) - items.begin());
        };
        ASSERT_LT(row("Telefon mobil: 0171 1"), int(items.size()));
        testseam::selectListItem(d, 901, row("Telefon mobil: 0171 1"));
        EXPECT_EQ(testseam::controlText(d, 903), "0171 1");
        testseam::selectAll(d, 903);
        testseam::typeInto(d, 903, "0171 2");
        testseam::click(d, 905);  // Ändern
        testseam::selectListItem(d, 901, row("Fax: 030 98"));
        testseam::click(d, 906);  // Entfernen
        EXPECT_EQ(testseam::controlText(d, 910), "19.07.1955");
        testseam::selectAll(d, 910);
        testseam::typeInto(d, 910, "20.7.1955");
        testseam::selectAll(d, 911);
        testseam::typeInto(d, 911, "Neu AG");
        // Another program changes the record's town meanwhile.
        AddressRecord theirs = exchange::recordOfCard(ANNA);
        std::strcpy(theirs.ort, "Bonn");
        store::AddressFile other;
        ASSERT_EQ(other.open("adr.ADB"), 0);
        ASSERT_EQ(other.overwrite(1, theirs), 0);
        testseam::onDialog(317, [&](TDialog& q) {
            asked = true;
            testseam::click(q, 901);  // Meine behalten
        });
        testseam::click(d, IDOK);
    });
    testseam::chooseMenuItem(*window, CM_CARD_DETAILS);
    EXPECT_TRUE(asked);

    const std::vector<std::string> before = linesOf(ANNA), after = linesOf(keptCardText("adr.ADB", 1));
    std::vector<std::string> gone, added;
    for (const std::string& l : before)
        if (std::find(after.begin(), after.end(), l) == after.end()) gone.push_back(l);
    for (const std::string& l : after)
        if (std::find(before.begin(), before.end(), l) == before.end()) added.push_back(l);
    EXPECT_EQ(gone, (std::vector<std::string>{"TEL;TYPE=CELL:0171 1", "TEL;TYPE=FAX:030 98", "BDAY:1955-07-19",
                                              "ORG:Beispiel GmbH"}));
    EXPECT_EQ(added, (std::vector<std::string>{"TEL;TYPE=cell:0171 2", "BDAY:1955-07-20", "ORG:Neu AG"}));

    const std::vector<AddressRecord> onDisk = fixtures::readAddressFile("adr.ADB");
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(std::string(fieldText(onDisk[0].telefon)), "0171 2");
    EXPECT_EQ(std::string(fieldText(onDisk[0].ort)), "Berlin");  // mine kept
    const AddressRecord bach = plainRecord();
    EXPECT_EQ(std::memcmp(&onDisk[1], &bach, sizeof bach), 0);  // the other record untouched
    // The pane shows the saved card.
    const std::vector<std::string> told = testseam::accessibleObjects(window->HWindow);
    EXPECT_TRUE(has(told, "text \"20. Juli 1955\" labelled \"Geburtstag:\""));
    EXPECT_FALSE(has(told, "text \"030 98\""));
}

// A record without a card gets one from "Weitere Angaben": an e-mail
// address and a photo from a file go into a new card kept beside it, and a
// birthday that is no date is refused with the dialog left open.
TEST_F(CardPaneTest, ARecordWithoutACardGetsOneAndABadBirthdayIsRefused) {
    testseam::pressWindowKey(*window, Key::End);  // Bach
    int boxes = 0;
    testseam::onDialog(318, [&](TDialog& d) {
        const std::vector<std::string> kinds = testseam::listItems(d, 902);
        testseam::selectListItem(d, 902, int(std::find(kinds.begin(), kinds.end(), "E-Mail privat") - kinds.begin()));
        testseam::typeInto(d, 903, "berta@example.org");
        testseam::click(d, 904);  // Hinzufügen
        EXPECT_EQ(testseam::listItems(d, 901).back(), "E-Mail privat: berta@example.org");
        fixtures::writeBytes("bild.png", std::vector<unsigned char>(PNG.begin(), PNG.end()));
        testseam::answerFileDialog(SD_FILEOPEN, "bild.png");
        testseam::click(d, 921);  // Foto aus Datei...
        EXPECT_EQ(testseam::controlText(d, 920), "Foto (PNG, 1 KB)");
        testseam::typeInto(d, 910, "31.02.1960");
        testseam::answerMessageBoxes({IDOK});
        const std::size_t shown = testseam::messageBoxes().size();
        testseam::click(d, IDOK);
        boxes = int(testseam::messageBoxes().size() - shown);
        ASSERT_EQ(boxes, 1);
        EXPECT_NE(testseam::messageBoxes().back().text.find("kein Datum"), std::string::npos);
        ASSERT_TRUE(testseam::dialogOpen(d));
        testseam::selectAll(d, 910);
        testseam::typeInto(d, 910, "29.02.1960");
        testseam::click(d, IDOK);
    });
    testseam::chooseMenuItem(*window, CM_CARD_DETAILS);
    EXPECT_EQ(boxes, 1);
    const std::string card = keptCardText("adr.ADB", 2);
    EXPECT_NE(card.find("\r\nEMAIL;TYPE=home:berta@example.org\r\n"), std::string::npos) << card;
    EXPECT_NE(card.find("\r\nBDAY:1960-02-29\r\n"), std::string::npos) << card;
    EXPECT_NE(card.find("\r\nPHOTO:data:image/png;base64," + PNG_BASE64.substr(0, 40)), std::string::npos) << card;
    EXPECT_EQ(exchange::recordOfCard(card).telefon, std::string("040 1234"));
}

// "kartolin labels --firma" puts the card's company on a line above the
// name; without the option there is none, and a record without a card has
// its block as before.
using CardLabelsTest = fixtures::TempDirTest;
TEST_F(CardLabelsTest, TheCompanyLineStandsAboveTheName) {
    writeFileWithCard("adr.ADB");
    for (const bool company : {true, false}) {
        SCOPED_TRACE(company ? "--firma" : "without");
        std::vector<std::string> args = {"labels", "adr.ADB", company ? "firma.pdf" : "ohne.pdf"};
        if (company) args.insert(args.begin() + 1, "--firma");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(labelsCommand(int(args.size()), argv.data()), 0);
        testing::internal::GetCapturedStdout();
        const std::vector<pdftext::Page> pages = pdftext::words(args.back());
        ASSERT_EQ(pages.size(), 1u);
        auto word = [&](const std::string& text) {
            return std::find_if(pages[0].begin(), pages[0].end(), [&](const pdftext::Word& w) { return w.text == text; });
        };
        ASSERT_NE(word("Anna"), pages[0].end());
        ASSERT_NE(word("Berta"), pages[0].end());
        if (!company) {
            EXPECT_EQ(word("Beispiel"), pages[0].end());
            continue;
        }
        ASSERT_NE(word("Beispiel"), pages[0].end());
        // One line above the name, at the block's left edge.
        EXPECT_LT(word("Beispiel")->yMax, word("Anna")->yMin);
        EXPECT_GT(word("Beispiel")->yMax, word("Anna")->yMin - 2 * (word("Anna")->yMax - word("Anna")->yMin));
        EXPECT_NEAR(word("Beispiel")->xMin, word("Anna")->xMin, 0.5);
    }
}

// Birthdays as the pane shows them and as the dialog takes them: every
// form a card writes a date in, a day without a year, and what is no date.
TEST(CardFields, BirthdaysReadAndTypedAsGermanDates) {
    const struct {
        const char* card;
        const char* shown;
    } shown[] = {
        {"1955-07-19", "19. Juli 1955"}, {"19550719", "19. Juli 1955"}, {"1955-07-19T00:00:00Z", "19. Juli 1955"},
        {"--0719", "19. Juli"},          {"--07-19", "19. Juli"},       {"1955-02-30", "1955-02-30"},
        {"Sommer 55", "Sommer 55"},      {"1955-7-19", "1955-7-19"},
    };
    for (const auto& c : shown) EXPECT_EQ(utf8FromAnsi(cards::birthdayText(c.card)), c.shown) << c.card;
    const struct {
        const char* typed;
        const char* value;  // null: refused
    } typed[] = {
        {"19.07.1955", "1955-07-19"}, {"9.7.1955", "1955-07-09"}, {"19.7.", "--0719"},     {"19.07", "--0719"},
        {"1955-07-19", "1955-07-19"}, {"29.02.1960", "1960-02-29"}, {"29.02.", "--0229"}, {"29.02.1900", nullptr},
        {"31.04.1960", nullptr},      {"19.13.1955", nullptr},      {"19.07.55", nullptr}, {"Juli", nullptr},
    };
    for (const auto& c : typed) {
        std::string value;
        EXPECT_EQ(cards::birthdayValue(c.typed, value), c.value != nullptr) << c.typed;
        if (c.value != nullptr) {
            EXPECT_EQ(value, c.value) << c.typed;
        }
    }
}

// An edit is written in the card's own version, so that the card reads
// back as it was edited: a two-line note in vCard 2.1 (quoted-printable,
// its character set named), a number in vCard 4.0 (as text, not as an
// address), umlauts in all.
TEST(CardFields, AnEditIsWrittenInTheCardsVersion) {
    const struct {
        const char* what;
        std::string card;
        const char* noteLine;   // how the edited note is written
        const char* phoneLine;  // how the added number is written
    } cases[] = {
        {"2.1", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alt;Anna\r\nNOTE:alt\r\nEND:VCARD\r\n",
         // Too long for a line: a soft line break, not a folded one.
         "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Gr=C3=BC=C3=9Fe=0D=0Azweite Z=\r\neile", "TEL;TYPE=cell:0171 2"},
        {"3.0", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Alt;Anna;;;\r\nNOTE:alt\r\nEND:VCARD\r\n",
         "NOTE:Grüße\\nzweite Zeile", "TEL;TYPE=cell:0171 2"},
        {"4.0", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Alt;Anna;;;\r\nNOTE:alt\r\nEND:VCARD\r\n",
         "NOTE:Grüße\\nzweite Zeile", "TEL;TYPE=cell;VALUE=text:0171 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cards::CardFields before, after;
        ASSERT_TRUE(cards::readCard(c.card, before));
        after = before;
        ASSERT_EQ(after.entries.size(), 1u);
        after.entries[0].value = ansiFromUtf8("Grüße\r\nzweite Zeile");
        after.entries.push_back({cards::Field::Phone, "mobil", "0171 2", -1, {}});
        const std::string edited = cards::editedCard(c.card, before, after);
        EXPECT_NE(edited.find(std::string("\r\n") + c.noteLine + "\r\n"), std::string::npos) << edited;
        EXPECT_NE(edited.find(std::string("\r\n") + c.phoneLine + "\r\nEND:VCARD\r\n"), std::string::npos) << edited;
        cards::CardFields back;
        ASSERT_TRUE(cards::readCard(edited, back));
        ASSERT_EQ(back.entries.size(), 2u);
        EXPECT_EQ(utf8FromAnsi(back.entries[0].value), "Grüße\r\nzweite Zeile");
        EXPECT_EQ(back.entries[1].value, "0171 2");
        EXPECT_EQ(std::string(fieldText(exchange::recordOfCard(edited).telefon)), "0171 2");
    }
}

// An address shown as one line keeps, when its street is changed, the
// Postfach, the Adresszusatz and the Region the line showed in their places.
TEST(CardFields, AChangedAddressKeepsItsPostfachZusatzAndRegion) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Alt;Anna;;;\r\n"
                             "ADR;TYPE=work:Postfach 12;Haus B;Hauptstr. 1;Potsdam;Brandenburg;14467;D\r\n"
                             "END:VCARD\r\n";
    cards::CardFields before, after;
    ASSERT_TRUE(cards::readCard(card, before));
    ASSERT_EQ(before.entries.size(), 1u);
    EXPECT_EQ(before.entries[0].value, "Postfach 12, Haus B, Hauptstr. 1, 14467 Potsdam, Brandenburg, D");
    after = before;
    after.entries[0].value = "Postfach 12, Haus B, Am Markt 2, 14467 Potsdam, Brandenburg, D";
    const std::string edited = cards::editedCard(card, before, after);
    EXPECT_NE(edited.find("\r\nADR;TYPE=work:Postfach 12;Haus B;Am Markt 2;Potsdam;Brandenburg;14467;D\r\n"),
              std::string::npos)
        << edited;
    // A line without them (the user took them out) has none.
    after.entries[0].value = "Am Markt 2, 14467 Potsdam, D";
    const std::string shorter = cards::editedCard(card, before, after);
    EXPECT_NE(shorter.find("\r\nADR;TYPE=work:;;Am Markt 2;Potsdam;;14467;D\r\n"), std::string::npos) << shorter;
}

// The pane reads a card from the record's group alone while the store
// knows the record at its place (in the second group too); a record
// another program changed behind the store is not known there, and its
// card comes through the whole store, with the record's change in it.
using CardStoreTest = fixtures::TempDirTest;
TEST_F(CardStoreTest, ACardIsReadFromItsGroupWhileTheStoreKnowsTheRecordThere) {
    std::vector<AddressRecord> records;
    for (int k = 1; k <= 5000; ++k) {
        fixtures::Fields f;
        f.name = "N" + std::to_string(k);
        records.push_back(fixtures::makeRecord(f));
    }
    records[4099] = exchange::recordOfCard(ANNA);
    fixtures::writeAddressFile("adr.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.open("adr.ADB"), 0);
    {
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(file, true), 0) << ids.error();
        ASSERT_EQ(ids.setCard(4100, records[4099], ANNA), 0) << ids.error();
        ASSERT_EQ(ids.commit(), 0) << ids.error();
    }
    store::IdentityStore ids;
    ASSERT_EQ(ids.open("adr.ADB"), 0);
    const struct {
        std::int32_t n;
        bool known;
        bool card;
    } cases[] = {{4100, true, true}, {3, true, false}, {5000, true, false}};
    for (const auto& c : cases) {
        std::string text;
        std::uint64_t given = 0;
        bool known = false;
        ASSERT_EQ(ids.cardAtPlace(c.n, store::recordHash(records[std::size_t(c.n - 1)]), text, given, known), 0);
        EXPECT_EQ(known, c.known) << c.n;
        EXPECT_EQ(text == ANNA, c.card) << c.n;
        if (c.card) {
            EXPECT_EQ(given, store::recordHash(records[std::size_t(c.n - 1)]));
        }
    }

    AddressRecord changed = records[4099];
    std::strcpy(changed.telefon, "0171 9");
    ASSERT_EQ(file.overwrite(4100, changed), 0);
    std::string text;
    std::uint64_t given = 0;
    bool known = true;
    ASSERT_EQ(ids.cardAtPlace(4100, store::recordHash(changed), text, given, known), 0);
    EXPECT_FALSE(known);
    std::string why;
    ASSERT_EQ(cards::keptCard(file, 4100, changed, text, why), 0) << why;
    EXPECT_NE(text.find("0171 9"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nitem1.EMAIL;TYPE=INTERNET,HOME:anna@example.org\r\n"), std::string::npos) << text;
}
