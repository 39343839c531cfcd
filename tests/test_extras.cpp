// SPDX-License-Identifier: GPL-3.0-or-later
// The "Extras" menu driven as a user drives it: export, import, labels and
// the printer chosen from the window, with other programs reading what it
// wrote.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "print/labels.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"
#include "tests/support/own_profile_app.h"
#include "tests/support/pdf_words.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::Fields;

namespace {

using fixtures::readText;

Fields person(const char* name, const char* vorname, const char* strasse, const char* plz, const char* ort,
              std::uint16_t deleted = 0) {
    return {"", name, vorname, strasse, "D", plz, ort, "", "", deleted};
}

class ExtrasTest : public fixtures::OwnProfileAppTest {
protected:
    // No CUPS server answers.
    void beforeStart() override {
        setenv("CUPS_SERVER", (dir / "no-cups.sock").c_str(), 1);
        fixtures::writeAddressFile(dir / "ADR.ADB",
                                   {fixtures::makeRecord(person("Muster", "Hans", "Hauptstr. 1", "10115", "Berlin")),
                                    fixtures::makeRecord(person("Müller", "Jörg", "Gartenstraße 5", "50667", "Köln", 1)),
                                    fixtures::makeRecord(person("Weiß", "Anna", "Ringweg 9", "53111", "Bonn"))});
    }
    void TearDown() override {
        OwnProfileAppTest::TearDown();
        unsetenv("CUPS_SERVER");
    }
    void openFile() {
        testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
        testseam::chooseMenuItem(*window, CM_OPEN);
        ASSERT_TRUE(window->dbFile.isOpen());
    }
};

// The menu sits between "Datenbank" and "Hilfe"; its file commands wait
// for a file, the printer's does not.
TEST_F(ExtrasTest, TheMenuWaitsForAFileExceptForThePrinter) {
    const std::vector<std::string> titles = testseam::menuBarTitles(*window);
    // `size() - 2` is unsigned: with a single title it would wrap round to a huge index, so the
    // test stops here first.
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[titles.size() - 2], "&Extras");
    EXPECT_EQ(titles.back(), "&Hilfe");
    // The id is added to the message because one line checks three commands, and a failure would
    // not say which.
    for (int id : {CM_EXPORT, CM_IMPORT, CM_LABELS}) EXPECT_FALSE(testseam::menuItemEnabled(*window, id)) << id;
    EXPECT_TRUE(testseam::menuItemEnabled(*window, CM_PRINTER_SETUP));
    openFile();
    for (int id : {CM_EXPORT, CM_IMPORT, CM_LABELS}) EXPECT_TRUE(testseam::menuItemEnabled(*window, id)) << id;
}

// "Exportieren..." writes what "kartolin export" writes, byte for byte, and
// python3-vobject reads the cards; deleted ones only when asked for.
TEST_F(ExtrasTest, TheExportFromTheWindowIsTheCommandsAndVobjectReadsIt) {
    // The exit status is non-zero when either the interpreter or the module is missing, and the
    // test is then skipped, not failed.
    if (std::system("/usr/bin/python3 -c 'import vobject' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-vobject";
    openFile();
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // script before Python is started on it.
    std::ofstream(dir / "read.py") << "import sys, vobject\n"
                                      "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):\n"
                                      "    c.validate(raiseException=True)\n"
                                      "    print(c.version.value, c.fn.value, c.adr.value.city)\n";
    const struct {
        const char* what;
        // 0 means that no format button is clicked and the default of the dialog is what gets
        // tested.
        int formatButton;
        bool deleted;
        const char* cliFormat;
        const char* expected;
    } cases[] = {
        {"vCard 4.0 as offered", 0, false, "--format=vcard",
         "4.0 Hans Muster Berlin\n4.0 Anna Weiß Bonn\n"},
        {"vCard 3.0 with the deleted card", 502, true, "--format=vcard3",
         "3.0 Hans Muster Berlin\n3.0 Jörg Müller Köln\n3.0 Anna Weiß Bonn\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Skips the nine characters of "--format=", so the cases write to "vcard.vcf" and
        // "vcard3.vcf" and neither can pass on the file of the other.
        const fs::path target = dir / (std::string(c.cliFormat + 9) + ".vcf");
        // The expected text has one line per card, so counting line ends gives the number the
        // message must name: 2 in the first case, 3 with the deleted card.
        const auto cards = std::count(c.expected, c.expected + std::strlen(c.expected), '\n');
        // Only stored here; the body runs when the menu command below opens the dialog. Capturing
        // by reference is fine because that happens within the same turn of the loop.
        testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
            // The target offered is the address file's name as a vCard file.
            EXPECT_EQ(testseam::controlText(d, 530), (dir / "ADR.vcf").string());
            EXPECT_TRUE(testseam::isChecked(d, 501));
            if (c.formatButton != 0) testseam::click(d, c.formatButton);
            if (c.deleted) testseam::pressMnemonic(d, 'G');
            // Without the selection the new path would be typed into the offered one instead of
            // replacing it.
            testseam::selectAll(d, 530);
            testseam::typeInto(d, 530, target.string());
            // Registered before the key is pressed, since the message box comes up while Enter is
            // still being handled.
            testseam::expectMessageBox(std::to_string(cards) + " Karten exportiert nach\n\n" + target.string());
            // Enter in the path field has to act as the default button, and a successful export
            // has to close the dialog.
            testseam::pressKey(d, 530, testseam::Key::Enter);
            EXPECT_FALSE(testseam::dialogOpen(d));
        });
        testseam::chooseMenuItem(*window, CM_EXPORT);
        EXPECT_TRUE(testseam::unscriptedDialogs().empty());
        // The script prints the cards in the order of the file, so the deleted Müller is expected
        // between the other two and not at the end.
        const pdftext::Output read = pdftext::run("/usr/bin/python3 " + (dir / "read.py").string() + " " + target.string());
        EXPECT_TRUE(read.ok) << read.text;
        EXPECT_EQ(read.text, c.expected);

        const fs::path byCommand = dir / "by-command.vcf";
        const pdftext::Output exported = pdftext::run(std::string(KARTOLIN_BINARY_DIR) + "/kartolin export " + c.cliFormat +
                                                      (c.deleted ? " --deleted " : " ") + (dir / "ADR.ADB").string() +
                                                      " " + byCommand.string());
        // Checked before the contents are compared, because `readText` would turn a missing file
        // into an empty text.
        ASSERT_TRUE(exported.ok) << exported.text;
        EXPECT_EQ(readText(target), readText(byCommand));
    }
}

// A vCard file dropped on the window comes into the import dialog, checked
// at once; confirmed, its cards are in the file.
TEST_F(ExtrasTest, AVCardDroppedOnTheWindowIsCheckedAndImportedThroughTheDialog) {
    openFile();
    const std::vector<unsigned char> before = fixtures::readBytes(dir / "ADR.ADB");
    const fs::path source = dir / "Neu.VCF";
    std::ofstream(source) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neumann;Nina;;;\r\nFN:Nina Neumann\r\n"
                             "ADR:;;Ring 1;Kiel;;24103;\r\nEND:VCARD\r\n";
    bool shown = false;
    testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
        shown = true;
        EXPECT_EQ(testseam::controlText(d, 601), source.string());
        EXPECT_EQ(testseam::shownText(d, 631), "Geprüft: 1 Adresse wird angehängt.");
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), before);
        testseam::answerMessageBoxes({IDYES});
        testseam::click(d, 641);
        testseam::click(d, IDCANCEL);
    });
    testseam::dropFiles(*window, {source.string()});
    EXPECT_TRUE(shown);
    const std::vector<AddressRecord> after = fixtures::readAddressFile(dir / "ADR.ADB");
    ASSERT_EQ(after.size() * RECORD_SIZE, before.size() + RECORD_SIZE);
    EXPECT_EQ(fieldText(after.back().name), "Neumann");
    EXPECT_EQ(testseam::listView(*window).rows, static_cast<int>(after.size()));
}

// The target's extension follows the format picked, the charset is offered
// for CSV only, and a name typed without an extension gets the format's.
TEST_F(ExtrasTest, TheExportsNameAndChoicesFollowTheFormat) {
    openFile();
    testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
        EXPECT_FALSE(testseam::isEnabled(d, 511));
        EXPECT_FALSE(testseam::isEnabled(d, 512));
        testseam::click(d, 503);
        EXPECT_EQ(testseam::controlText(d, 530), (dir / "ADR.csv").string());
        EXPECT_TRUE(testseam::isEnabled(d, 511));
        testseam::click(d, 502);
        EXPECT_EQ(testseam::controlText(d, 530), (dir / "ADR.vcf").string());
        EXPECT_FALSE(testseam::isEnabled(d, 512));
        testseam::click(d, 503);
        testseam::selectAll(d, 530);
        testseam::typeInto(d, 530, (dir / "ohne").string());
        testseam::expectMessageBox("2 Karten exportiert nach\n\n" + (dir / "ohne.csv").string());
        testseam::pressKey(d, 530, testseam::Key::Enter);
    });
    testseam::chooseMenuItem(*window, CM_EXPORT);
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
    EXPECT_TRUE(fs::exists(dir / "ohne.csv"));
}

// A target that cannot be written keeps the dialog open with the reason.
TEST_F(ExtrasTest, AnExportThatFailsSaysWhyAndStaysInTheDialog) {
    openFile();
    testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
        testseam::selectAll(d, 530);
        // The folder "fehlt" is never created, so the path cannot be opened for writing, whatever
        // the rights of the user running the test.
        testseam::typeInto(d, 530, (dir / "fehlt" / "x.vcf").string());
        testseam::click(d, IDOK);
        // Makes sure there is an entry before `[0]` is used below; a failure here leaves only the
        // lambda, not the whole test.
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        // `rfind` with position 0 can only match at the very start, so this is a test for the
        // prefix. The reason that follows is left open except for the path checked next.
        EXPECT_EQ(testseam::messageBoxes()[0].text.rfind("Der Export ist fehlgeschlagen:\n\n", 0), 0u)
            << testseam::messageBoxes()[0].text;
        EXPECT_NE(testseam::messageBoxes()[0].text.find("fehlt/x.vcf"), std::string::npos);
        EXPECT_TRUE(testseam::dialogOpen(d));
    });
    // Runs before the script above although it stands below it: the lambda waits for the menu
    // command, and by then the answer to the error message is in place.
    testseam::answerMessageBoxes({IDOK});
    testseam::chooseMenuItem(*window, CM_EXPORT);
    // The export must not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(dir / "fehlt"));
}

// Directory iteration has no defined order, so the names are sorted; only then can two listings be
// compared with ==.
std::vector<std::string> filesIn(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The dialog must have a control with this id, since the result of `childWithId` is used without a
// check.
bool enabled(TDialog& d, int id) { return IsWindowEnabled(d.childWithId(id)->HWindow) == TRUE; }

// "Importieren...": the dry run's report is what "kartolin import" reports,
// listed and saved as text, and the file unchanged; confirmed, the cards
// are appended and the window's list grows; "Rückgängig" leaves the file
// and its folder byte for byte as before.
TEST_F(ExtrasTest, AnImportIsCheckedFirstThenDoneThenUndoneByteForByte) {
    openFile();
    const fs::path source = dir / "neu.vcf";
    // Three cards, of which the second has no END:VCARD before the next BEGIN. It must be reported
    // as card 2 and left out, without taking the intact third card with it, so two of three are
    // imported.
    std::ofstream(source) << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427\r\n"
                             "FN:Eva Neumann\r\nN:Neumann;Eva;;;\r\nADR:;;Seeweg 2;Kiel;;24103;Deutschland\r\n"
                             "TEL:0431 1\r\nTEL;TYPE=CELL:0171 2\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Karl Kaputt\r\nN:Kaputt;Karl;;;\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Otto Ost\r\nN:Ost;Otto;;;\r\n"
                             "ADR:;;Am Markt 3;Rostock;;18055;Deutschland\r\nEND:VCARD\r\n";
    const std::vector<unsigned char> before = fixtures::readBytes(dir / "ADR.ADB");
    // Taken after the source file was written, so "neu.vcf" is in both listings and does not count
    // as a change.
    const std::vector<std::string> folderBefore = filesIn(dir);
    // Later checks count from this number, so they don't depend on whether the list shows the
    // deleted card.
    const int rowsBefore = testseam::listView(*window).rows;

    // The report as the command line gives it.
    const pdftext::Output cli = pdftext::run(std::string(KARTOLIN_BINARY_DIR) + "/kartolin import --dry-run " +
                                             source.string() + " " + (dir / "ADR.ADB").string());
    std::vector<std::string> expected;
    std::stringstream cliLines(cli.text);
    // `getline` drops the line end, which leaves one entry per line, the form in which the rows of
    // the list are compared.
    for (std::string l; std::getline(cliLines, l);) expected.push_back(l);
    // An empty report on both sides would also be equal, and the comparison in the dialog would
    // prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(cli.text.find("Karte 2: nicht übernommen"), std::string::npos) << cli.text;

    testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
        // Before a check there is nothing to import (641), and before an import there is nothing
        // to undo (642).
        EXPECT_FALSE(enabled(d, 641));
        EXPECT_FALSE(enabled(d, 642));
        testseam::typeInto(d, 601, source.string());
        testseam::pressKey(d, 601, testseam::Key::Enter);  // "Prüfen", the default button
        EXPECT_EQ(testseam::listItems(d, 630), expected);
        EXPECT_EQ(testseam::shownText(d, 631), "Geprüft: 2 Adressen werden angehängt.");
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), before) << "the dry run wrote";
        EXPECT_TRUE(enabled(d, 641));

        testseam::answerFileDialog(SD_FILESAVE, "bericht.txt");
        testseam::expectMessageBox("Der Bericht ist gespeichert:\n\n" + (dir / "bericht.txt").string());
        testseam::pressMnemonic(d, 'S');
        std::string saved;
        // Every line of the saved report ends with a line feed, the last one included.
        for (const std::string& l : expected) saved += l + "\n";
        EXPECT_EQ(readText(dir / "bericht.txt"), saved);

        // Declined, nothing happens; confirmed, the cards are in.
        const std::string ask = "Die Karten aus\n\n" + source.string() + "\n\njetzt in\n\n" + (dir / "ADR.ADB").string() +
                                "\n\nübernehmen?";
        // The same question is asked twice. The answer No comes first, so that the unchanged file
        // can be checked before Yes changes it.
        testseam::expectMessageBox(ask, IDNO);
        testseam::click(d, 641);
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), before);
        testseam::expectMessageBox(ask, IDYES);
        testseam::click(d, 641);
        const std::vector<AddressRecord> after = fixtures::readAddressFile(dir / "ADR.ADB");
        // Three cards were there and two are new. Appending keeps the old ones at 0 to 2, so the
        // new ones are at 3 and 4, in the order of the source.
        ASSERT_EQ(after.size(), 5u);
        EXPECT_EQ(fieldText(after[3].name), "Neumann");
        EXPECT_EQ(fieldText(after[4].name), "Ost");
        EXPECT_EQ(testseam::listView(*window).rows, rowsBefore + 2);
        EXPECT_EQ(testseam::shownText(d, 631), "2 Adressen angehängt.");
        // Once imported, the same check cannot be used for a second import, which would append the
        // cards twice; only the undo is open now.
        EXPECT_FALSE(enabled(d, 641));
        EXPECT_TRUE(enabled(d, 642));

        testseam::click(d, 642);
        // Compares raw bytes and not records, so a difference the record reader would overlook
        // also fails the test.
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), before);
        EXPECT_EQ(testseam::listView(*window).rows, rowsBefore);
        EXPECT_FALSE(enabled(d, 642));
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_IMPORT);
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
    std::vector<std::string> folderAfter = filesIn(dir);
    // The report is the one new file the test itself asked for. With it taken out, anything else
    // left behind by the import or the undo makes the listings differ.
    folderAfter.erase(std::remove(folderAfter.begin(), folderAfter.end(), "bericht.txt"), folderAfter.end());
    EXPECT_EQ(folderAfter, folderBefore);
}

// An undo after another program changed the file is refused, and the
// import stays: whether the other program appended a card (the file is
// longer) or saved one of the imported records changed (the same length).
TEST_F(ExtrasTest, AnImportIsNotUndoneOverAnotherProgramsChange) {
    openFile();
    const fs::path source = dir / "neu.vcf";
    const fs::path file = dir / "ADR.ADB";
    const struct {
        const char* what;
        const char* name;  // the imported card's (each case imports a card the file does not hold)
        std::function<void()> otherProgram;
        int rowsAdded;  // by the import and the other program
    } cases[] = {
        {"another program appends a card", "Otto",
         [&] {
             // A copy: the same card is otherwise found unchanged.
             const pdftext::Output other = pdftext::run(std::string(KARTOLIN_BINARY_DIR) + "/kartolin import --append " +
                                                        source.string() + " " + file.string());
             ASSERT_TRUE(other.ok) << other.text;
         },
         2},
        {"another program saves the imported card changed", "Olga",
         [&] {
             store::AddressFile other;
             ASSERT_EQ(other.open(file.string()), 0);
             const std::int32_t last = other.recordCount();
             AddressRecord r{};
             ASSERT_EQ(other.read(last, r), RECORD_SIZE);
             std::memcpy(r.vorname, "Ottilie", 8);
             ASSERT_EQ(other.overwrite(last, r), 0);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(source) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" << c.name << " Ost\r\nN:Ost;" << c.name
                              << ";;;\r\nEND:VCARD\r\n";
        const int rowsBefore = testseam::listView(*window).rows;
        const std::size_t recordsBefore = fixtures::readAddressFile(file).size();
        testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
            testseam::typeInto(d, 601, source.string());
            testseam::click(d, 640);
            testseam::answerMessageBoxes({IDYES});
            testseam::click(d, 641);
            ASSERT_EQ(fixtures::readAddressFile(file).size(), recordsBefore + 1);
            c.otherProgram();
            const std::vector<unsigned char> both = fixtures::readBytes(file);
            testseam::expectMessageBox(file.string() +
                                       ": Die Datei wurde nach dem Import von einem anderen Programm geändert; der Import bleibt");
            testseam::click(d, 642);
            EXPECT_EQ(fixtures::readBytes(file), both);
        });
        testseam::chooseMenuItem(*window, CM_IMPORT);
        EXPECT_EQ(testseam::listView(*window).rows, rowsBefore + c.rowsAdded);
    }
}

// "Durchsuchen..." (or "Prüfen" of a typed name) guesses the format and the
// character set from the file; a CSV table from a spreadsheet in Windows-1252 is then
// checked and imported with its umlauts, as the command line would.
TEST_F(ExtrasTest, TheImportGuessesFormatAndCharacterSetAndTakesACsvTable) {
    openFile();
    const struct {
        const char* what;
        const char* name;
        std::string bytes;
        bool vcard;
        const char* charset;
    } cases[] = {
        {"vCard 3.0", "drei.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jörg Kühn\r\nN:Kühn;Jörg;;;\r\nEND:VCARD\r\n", true, "utf-8"},
        {"vCard 4.0, lower case and LF", "vier.vcf",
         "begin:vcard\nversion:4.0\nfn:Eva Ost\nn:Ost;Eva;;;\nend:vcard\n", true, "utf-8"},
        {"CSV in UTF-8", "utf8.csv", "Name;Vorname;Ort\nGroß;Jürgen;Köln\n", false, "utf-8"},
        {"CSV in Windows-1252", "tabelle.csv",
         "Nachname;Vorname;Stra\xdf" "e;PLZ;Ort\r\nGro\xdf;J\xfcrgen;B\xe4" "ckerweg 4;50667;K\xf6ln\r\n"
         "\xd6zt\xfcrk;Ay\xfe" "e;Hauptstr. 9;10115;Berlin\r\n",
         false, "windows-1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
            // The dialog starts at vCard in UTF-8; the guess may change both.
            testseam::click(d, c.vcard ? 612 : 611);
            testseam::selectAll(d, 621);
            testseam::typeInto(d, 621, c.vcard ? "iso-8859-15" : "utf-8");
            testseam::answerFileDialog(SD_FILEOPEN, c.name);
            testseam::click(d, 602);
            EXPECT_EQ(testseam::controlText(d, 601), (dir / c.name).string());
            EXPECT_EQ(testseam::isChecked(d, 611), c.vcard);
            EXPECT_EQ(testseam::isChecked(d, 612), !c.vcard);
            EXPECT_EQ(testseam::controlText(d, 621), c.charset);
        });
        testseam::chooseMenuItem(*window, CM_IMPORT);
    }

    // A name typed instead of chosen is guessed as well before its check;
    // a format the user picks stays.
    for (const bool picked : {false, true}) {
        SCOPED_TRACE(picked ? "vCard picked" : "typed only");
        testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
            testseam::typeInto(d, 601, (dir / "tabelle.csv").string());
            if (picked) testseam::click(d, 611);
            testseam::click(d, 640);
            EXPECT_EQ(testseam::isChecked(d, 612), !picked);
            EXPECT_EQ(testseam::controlText(d, 621), "windows-1252");
            EXPECT_EQ(testseam::shownText(d, 631),
                      picked ? "Nichts zu importieren." : "Geprüft: 2 Adressen werden angehängt.");
            testseam::click(d, IDCANCEL);
        });
        testseam::chooseMenuItem(*window, CM_IMPORT);
    }

    // The Windows-1252 table, as guessed, checked and imported.
    const int rowsBefore = testseam::listView(*window).rows;
    testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
        testseam::answerFileDialog(SD_FILEOPEN, "tabelle.csv");
        testseam::click(d, 602);
        testseam::click(d, 640);
        EXPECT_EQ(testseam::shownText(d, 631), "Geprüft: 2 Adressen werden angehängt.");
        testseam::expectMessageBox("Die Karten aus\n\n" + (dir / "tabelle.csv").string() + "\n\njetzt in\n\n" +
                                   (dir / "ADR.ADB").string() + "\n\nübernehmen?",
                                   IDYES);
        testseam::click(d, 641);
        EXPECT_EQ(testseam::shownText(d, 631), "2 Adressen angehängt.");
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_IMPORT);
    const std::vector<AddressRecord> after = fixtures::readAddressFile(dir / "ADR.ADB");
    ASSERT_EQ(after.size(), 5u);
    // The record holds Windows-1252, as the table did.
    EXPECT_EQ(fieldText(after[3].name), "Gro\xdf");
    EXPECT_EQ(fieldText(after[3].vorname), "J\xfcrgen");
    EXPECT_EQ(fieldText(after[3].strasse), "B\xe4" "ckerweg 4");
    EXPECT_EQ(fieldText(after[3].ort), "K\xf6ln");
    EXPECT_EQ(fieldText(after[4].name), "\xd6zt\xfcrk");
    EXPECT_EQ(fieldText(after[4].vorname), "Ay\xfe" "e");
    EXPECT_EQ(testseam::listView(*window).rows, rowsBefore + 2);
    EXPECT_EQ(testseam::listRow(*window, rowsBefore)[1], "Groß");
}

// "Etiketten drucken..." into a PDF file: every address on its label of the
// sheet, a known sheet from a later label on and "Eigenes Format" with the
// search's criteria and another home country.
TEST_F(ExtrasTest, LabelsFromTheWindowLieOnTheirLabelsInThePdf) {
    openFile();
    const struct {
        const char* what;
        // What the user does in the dialog for this case, before OK is clicked.
        std::function<void(TDialog&)> choose;
        const char* sheet;
        // Counts from 1, as the user types it, while `labelBox` counts from 0.
        int start;
        std::vector<std::vector<std::string>> labelWords;  // label by label from `start`
    } cases[] = {
        {"all on 70x37 from label 2",
         [](TDialog& d) {
             testseam::selectAll(d, 720);
             testseam::typeInto(d, 720, "2");
         },
         "70x37", 2, {{"Hans", "Muster", "Hauptstr.", "1", "10115", "Berlin"}, {"Anna", "Weiß", "Ringweg", "9", "53111", "Bonn"}}},
        {"own sheet, the search's criteria, home Austria",
         [](TDialog& d) {
             // The known sheets take the indexes from 0 to size() - 1, so the entry at size() is
             // the one after them, "Eigenes Format". Adding a known sheet does not break the test.
             testseam::selectListItem(d, 701, int(labels::knownSheets().size()));
             const char* values[] = {"2x5", "90x50", "10", "20", "5", "5"};
             // The six values go into the fields 711 to 716. They are the same ones as in the
             // "custom:" text of this case, from which the expected places of the labels are
             // worked out.
             for (int i = 0; i < 6; ++i) {
                 testseam::selectAll(d, 711 + i);
                 testseam::typeInto(d, 711 + i, values[i]);
             }
             testseam::selectAll(d, 721);
             // With Austria as home, the "D" of the card is a foreign country, and the address
             // gets the extra line "DEUTSCHLAND".
             testseam::typeInto(d, 721, "A");
             // A script inside a script: the search dialog opens on top of the label dialog, so
             // its answer must be registered before the mnemonic opens it. "Bonn" matches only
             // Anna Weiß.
             testseam::onDialog(301, [](TDialog& search) {
                 testseam::typeInto(search, 107, "Bonn");
                 testseam::click(search, IDOK);
             });
             testseam::pressMnemonic(d, 's');
         },
         "custom:2x5,90x50,10,20,5,5", 1, {{"Anna", "Weiß", "Ringweg", "9", "53111", "Bonn", "DEUTSCHLAND"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path pdf = dir / "ADR.pdf";
        // Both cases write to the same offered path, so a file left from the first must not pass
        // for the output of the second.
        fs::remove(pdf);
        testseam::onDialog(DLG_LABELS, [&](TDialog& d) {
            EXPECT_EQ(testseam::controlText(d, 750), pdf.string());
            c.choose(d);
            testseam::expectMessageBox(std::to_string(c.labelWords.size()) + " Etiketten auf 1 Bogen in\n\n" + pdf.string());
            testseam::click(d, IDOK);
        });
        testseam::chooseMenuItem(*window, CM_LABELS);
        const std::vector<pdftext::Page> pages = pdftext::words(pdf);
        ASSERT_EQ(pages.size(), 1u);
        std::string error;
        // Dereferenced without a check, because the sheet texts are fixed in the cases above and
        // have to be valid.
        const labels::Sheet sheet = *labels::parseSheet(c.sheet, error);
        std::size_t onSheet = 0;
        for (std::size_t k = 0; k < c.labelWords.size(); ++k) {
            // With start 2 the first address gives 2 - 1 + 0 = 1, the second label of the sheet;
            // the next one gives 2.
            const labels::Box b = labels::labelBox(sheet, c.start - 1 + int(k));
            for (const std::string& word : c.labelWords[k]) {
                bool found = false;
                // A word counts only if it lies wholly inside the box of its label. The same text
                // elsewhere on the page does no harm here, but it shows in the word count after
                // the loop.
                for (const pdftext::Word& w : pages[0])
                    found = found || (w.text == word && w.xMin >= pdftext::pointsOf(b.x) &&
                                      w.xMax <= pdftext::pointsOf(b.x + b.width) && w.yMin >= pdftext::pointsOf(b.y) &&
                                      w.yMax <= pdftext::pointsOf(b.y + b.height));
                EXPECT_TRUE(found) << word << " on label " << c.start + int(k);
            }
            // Adds up to 6 + 6 = 12 words in the first case and 7 in the second; the page must
            // hold exactly that many.
            onSheet += c.labelWords[k].size();
        }
        // Nothing else is printed (the deleted card, the cards not picked).
        EXPECT_EQ(pages[0].size(), onSheet);
    }
}

// The dialog draws the first sheet as it would be printed: the addresses
// on the labels the choices put them on, and nothing where none is picked.
// "Vorschau" shows every sheet to read in a window of its own, on A4.
TEST_F(ExtrasTest, TheLabelsPreviewShowsTheFirstSheetAsChosen) {
    openFile();
    testseam::readPreviews();
    std::string error;
    const labels::Sheet sheet = *labels::parseSheet("70x37", error);
    testseam::onDialog(DLG_LABELS, [&](TDialog& d) {
        const auto inked = [&](int label) {
            const labels::Box b = labels::labelBox(sheet, label - 1);
            return testseam::darkPixelsIn(d, 760, b.x / labels::PAGE_WIDTH, b.y / labels::PAGE_HEIGHT,
                                          (b.x + b.width) / labels::PAGE_WIDTH, (b.y + b.height) / labels::PAGE_HEIGHT);
        };
        // Two addresses (the deleted card stays out) on labels 1 and 2.
        EXPECT_GT(inked(1), 0);
        EXPECT_GT(inked(2), 0);
        EXPECT_EQ(inked(3), 0);
        testseam::selectAll(d, 720);
        testseam::typeInto(d, 720, "3");
        testseam::pressMnemonic(d, 'v');
        EXPECT_EQ(inked(1), 0);
        EXPECT_EQ(inked(2), 0);
        EXPECT_GT(inked(3), 0);
        EXPECT_GT(inked(4), 0);
        ASSERT_EQ(testseam::previewsShown().size(), 1u);
        EXPECT_EQ(testseam::previewsShown()[0].pages, 1);
        EXPECT_NEAR(testseam::previewsShown()[0].widthMm, 210, 0.5);
        EXPECT_NEAR(testseam::previewsShown()[0].heightMm, 297, 0.5);
        // From the sheet's last label on: the second address on a second sheet.
        testseam::selectAll(d, 720);
        testseam::typeInto(d, 720, "24");
        testseam::pressMnemonic(d, 'v');
        ASSERT_EQ(testseam::previewsShown().size(), 2u);
        EXPECT_EQ(testseam::previewsShown()[1].pages, 2);
        // Criteria no address meets: an empty preview.
        testseam::onDialog(301, [](TDialog& search) {
            testseam::typeInto(search, 107, "Nirgendwo");
            testseam::click(search, IDOK);
        });
        testseam::click(d, 732);
        EXPECT_EQ(testseam::darkPixelsIn(d, 760, 0, 0, 1, 1), -1);
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_LABELS);
    EXPECT_FALSE(fs::exists(dir / "ADR.pdf"));
}

// "Druckvorschau..." shows what "Drucken" prints, every page to read: the
// three cards on one A4 page.
TEST_F(ExtrasTest, ThePrintPreviewShowsThePagesToRead) {
    openFile();
    testseam::readPreviews();
    testseam::chooseMenuItem(*window, CM_PRINT_PREVIEW);
    ASSERT_EQ(testseam::previewsShown().size(), 1u);
    EXPECT_EQ(testseam::previewsShown()[0].pages, 1);
    EXPECT_NEAR(testseam::previewsShown()[0].widthMm, 210, 0.5);
}

// With no printer chosen, "Drucken" offers "Drucker einrichten"; the PDF
// file chosen there is written to the profile and gets the cards.
TEST_F(ExtrasTest, PrintingWithoutAPrinterOffersTheSetupAndPrintsWhereItSays) {
    openFile();
    const fs::path pdf = dir / "Karten.pdf";
    // A single print command leads through the question, the setup and the printing, so the
    // answers to both dialogs are laid out before it is chosen.
    testseam::expectMessageBox("Es ist kein Drucker eingerichtet.\n\nJetzt einen Drucker einrichten?", IDYES);
    testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& d) {
        // No server answers: the PDF file is all there is, and chosen.
        EXPECT_EQ(testseam::listItems(d, 150), (std::vector<std::string>{"In PDF-Datei drucken"}));
        EXPECT_EQ(testseam::listSelection(d, 150), 0);
        EXPECT_EQ(testseam::shownText(d, 152), "Kein CUPS-Drucker gefunden.");
        testseam::pressMnemonic(d, 't');
        testseam::selectAll(d, 151);
        testseam::typeInto(d, 151, pdf.string());
        testseam::pressKey(d, 151, testseam::Key::Enter);
    });
    testseam::chooseMenuItem(*window, CM_PRINT);
    // The profile lies in the folder of the test because XDG_CONFIG_HOME points there. The text
    // searched for includes the section line and the line end, so the entry must come first in its
    // section and end with the path.
    EXPECT_NE(readText(dir / "kartolin" / "win.ini").find("[windows]\ndevice=PDF-Datei,PDF," + pdf.string() + "\n"),
              std::string::npos)
        << readText(dir / "kartolin" / "win.ini");
    const std::vector<pdftext::Page> pages = pdftext::words(pdf);
    ASSERT_FALSE(pages.empty());
    // All words of all pages are joined, so the check does not depend on where on the pages the
    // cards are put.
    std::string all;
    for (const pdftext::Page& p : pages)
        for (const pdftext::Word& w : p) all += w.text + " ";
    // The deleted Müller is expected too: unlike the export and the labels, this print does not
    // leave him out.
    for (const char* word : {"Muster", "Müller", "Weiß"}) EXPECT_NE(all.find(word), std::string::npos) << word;

    // The next print goes there without a question.
    fs::remove(pdf);
    // No answer is registered this time, as the printer stored by the setup has to be enough.
    testseam::chooseMenuItem(*window, CM_PRINT);
    EXPECT_TRUE(fs::exists(pdf));

    // Declined, nothing is printed and nothing written.
    fs::remove(dir / "kartolin" / "win.ini");
    fs::remove(pdf);
    // With "win.ini" removed the question must come back although the application is still
    // running, so the choice may not live on in memory alone.
    testseam::expectMessageBox("Es ist kein Drucker eingerichtet.\n\nJetzt einen Drucker einrichten?", IDNO);
    testseam::chooseMenuItem(*window, CM_PRINT);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(dir / "kartolin" / "win.ini"));
}

// "Abgleichen..." as a user does it the first time: the server's address,
// the user and the password typed into the dialog, the run's lines listed
// as they come, the cards on the phone; then a change on the phone comes
// back by the same dialog (the account now known) into the window's list.
// The password is in no file and in no line shown.
TEST_F(ExtrasTest, AbgleichenPutsTheCardsOnThePhoneAndBringsItsChangeBack) {
    fixtures::DavServer server;
    if (const std::string why = server.start(fixtures::DavKind::Radicale, dir / "server"); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    // No netrc, no keyring: the password is the dialog's.
    fixtures::Phone phone(server, dir / "phone");
    fs::create_directories(dir / "home");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    TSyncDialog::program = std::string(KARTOLIN_BINARY_DIR) + "/kartolin-sync";
    openFile();
    EXPECT_TRUE(testseam::menuItemEnabled(*window, CM_SYNC));

    auto waitForEnd = [](TDialog& d) {
        for (int i = 0; i < 600 && !enabled(d, 840); ++i) testseam::processEventsFor(100);
        return testseam::shownText(d, 831);
    };
    auto contains = [](const std::vector<std::string>& lines, const std::string& needle) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    };
    std::vector<std::string> shown;
    testseam::onDialog(DLG_SYNC, [&](TDialog& d) {
        EXPECT_TRUE(enabled(d, 801));
        EXPECT_FALSE(enabled(d, 843));
        EXPECT_EQ(testseam::shownText(d, 831), testseam::controlText(d, 831)) << "the first time's hint is cut";
        testseam::typeInto(d, 801, server.baseUrl);
        testseam::typeInto(d, 802, server.user);
        testseam::typeInto(d, 803, server.password);
        EXPECT_EQ(testseam::shownText(d, 803).find(server.password), std::string::npos) << "the password is shown";
        testseam::pressKey(d, 803, testseam::Key::Enter);  // "Abgleichen", the default button
        EXPECT_EQ(waitForEnd(d), "Abgeglichen.");
        shown = testseam::listItems(d, 830);
        EXPECT_EQ(shown.back(), "Summe: 2 hochgeladen, 0 geholt, 0 zusammengeführt, 0 Konflikte, 0 zurückgehalten");
        EXPECT_TRUE(contains(shown, "Hans Muster: hochgeladen (neu)")) << testing::PrintToString(shown);
        EXPECT_TRUE(contains(shown, "Anna Weiß: hochgeladen (neu)"));
        EXPECT_TRUE(contains(shown, "auf den Server geschrieben"));
        EXPECT_FALSE(enabled(d, 801)) << "the account is known now";

        testseam::answerFileDialog(SD_FILESAVE, "abgleich.txt");
        testseam::expectMessageBox("Der Bericht ist gespeichert:\n\n" + (dir / "abgleich.txt").string());
        testseam::click(d, 843);
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_SYNC);
    EXPECT_NE(readText(dir / "abgleich.txt").find("Hans Muster: hochgeladen (neu)"), std::string::npos);

    ASSERT_EQ(phone.sync(), "");
    fs::path hans;
    for (const auto& e : fs::directory_iterator(phone.folder))
        if (readText(e.path()).find("Muster;Hans") != std::string::npos) hans = e.path();
    ASSERT_FALSE(hans.empty());
    std::string text = readText(hans);
    text.replace(text.find("Berlin"), 6, "Potsdam");
    fixtures::writeText(hans, text);
    ASSERT_EQ(phone.sync(), "");

    testseam::onDialog(DLG_SYNC, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 801), server.bookUrl);
        EXPECT_EQ(testseam::shownText(d, 831), testseam::controlText(d, 831)) << "the password's hint is cut";
        testseam::typeInto(d, 803, server.password);  // neither in a netrc nor in a keyring
        testseam::click(d, 840);
        EXPECT_EQ(waitForEnd(d), "Abgeglichen.");
        EXPECT_TRUE(contains(testseam::listItems(d, 830), "Hans Muster: geholt"));
        EXPECT_EQ(testseam::listItems(d, 830).back(),
                  "Summe: 0 hochgeladen, 1 geholt, 0 zusammengeführt, 0 Konflikte, 0 zurückgehalten");
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_SYNC);
    bool inList = false;
    for (int row = 0; row < testseam::listView(*window).rows; ++row)
        for (const std::string& cell : testseam::listRow(*window, row)) inList = inList || cell.find("Potsdam") != std::string::npos;
    EXPECT_TRUE(inList) << "the window's list does not show the phone's change";
    EXPECT_EQ(fieldText(fixtures::readAddressFile(dir / "ADR.ADB")[0].ort), "Potsdam");

    // The book emptied on the server: the deletions wait for the user's
    // word, asked with No the default; No marks nothing, Yes runs again
    // and marks them.
    for (const auto& e : fs::recursive_directory_iterator(server.storage))
        if (e.path().extension() == ".vcf") fs::remove(e.path());
    const auto marked = [&] {
        int n = 0;
        for (const AddressRecord& r : fixtures::readAddressFile(dir / "ADR.ADB")) n += r.geloescht == 1;
        return n;
    };
    const std::string question = "Der Abgleich hat Löschungen zurückgehalten (siehe Bericht). Jetzt löschen?";
    const int markedBefore = marked();
    for (const int answer : {IDNO, IDYES}) {
        testseam::onDialog(DLG_SYNC, [&](TDialog& d) {
            testseam::typeInto(d, 803, server.password);
            testseam::expectMessageBox(question, answer);
            testseam::click(d, 840);
            EXPECT_EQ(waitForEnd(d), answer == IDNO ? "Der Abgleich ist fehlgeschlagen; er kann wiederholt werden."
                                                    : "Abgeglichen.");
            if (answer == IDNO) {
                EXPECT_NE(testseam::listItems(d, 830).back().find("2 zurückgehalten"), std::string::npos)
                    << testing::PrintToString(testseam::listItems(d, 830));
            }
            // After the failed attempt the password is still there.
            EXPECT_EQ(testseam::controlText(d, 803), answer == IDNO ? server.password : "");
            EXPECT_TRUE(contains(testseam::listItems(d, 830), answer == IDNO ? "--allow-deletions" : "gelöscht"));
            testseam::click(d, IDCANCEL);
        });
        testseam::chooseMenuItem(*window, CM_SYNC);
        EXPECT_EQ(marked(),
                  answer == IDNO ? markedBefore : static_cast<int>(fixtures::readAddressFile(dir / "ADR.ADB").size()));
    }

    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().string().find((dir / "server").string()) != 0 &&
            e.path().string().find((dir / "phone").string()) != 0) {
            EXPECT_EQ(readText(e.path()).find(server.password), std::string::npos) << e.path();
        }
    }
    for (const std::string& l : shown) EXPECT_EQ(l.find(server.password), std::string::npos) << l;
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
    TSyncDialog::program.clear();
    setenv("HOME", oldHome.c_str(), 1);
}

// An account without an address book: the dialog offers to make one (No
// the default); Yes makes it and the cards go up into it.
TEST_F(ExtrasTest, AbgleichenOffersToMakeTheAddressBook) {
    fixtures::DavServer server;
    if (const std::string why = server.start(fixtures::DavKind::Radicale, dir / "server"); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    std::string name = server.bookUrl.substr(0, server.bookUrl.size() - 1);
    name = name.substr(name.rfind('/') + 1);
    for (const auto& e : fs::recursive_directory_iterator(server.storage))
        if (e.is_directory() && e.path().filename() == name) {
            fs::remove_all(e.path());
            break;
        }
    fs::create_directories(dir / "home");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    TSyncDialog::program = std::string(KARTOLIN_BINARY_DIR) + "/kartolin-sync";
    openFile();
    const std::string question = "In diesem Konto gibt es noch kein Adressbuch. Eines anlegen?";
    for (const int answer : {IDNO, IDYES}) {
        testseam::onDialog(DLG_SYNC, [&](TDialog& d) {
            testseam::typeInto(d, 801, server.baseUrl);
            testseam::typeInto(d, 802, server.user);
            testseam::typeInto(d, 803, server.password);
            testseam::expectMessageBox(question, answer);
            testseam::click(d, 840);
            for (int i = 0; i < 600 && !enabled(d, 840); ++i) testseam::processEventsFor(100);
            EXPECT_EQ(testseam::shownText(d, 831), answer == IDNO
                                                       ? "Der Abgleich ist fehlgeschlagen; er kann wiederholt werden."
                                                       : "Abgeglichen.");
            testseam::click(d, IDCANCEL);
        });
        testseam::chooseMenuItem(*window, CM_SYNC);
    }
    std::size_t cards = 0;
    for (const auto& e : fs::recursive_directory_iterator(server.storage))
        cards += e.path().extension() == ".vcf" && e.path().parent_path().filename() == "Kartolin";
    EXPECT_EQ(cards, 2u);
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
    TSyncDialog::program.clear();
    setenv("HOME", oldHome.c_str(), 1);
}

// "Druck" in "Datenerfassung" asks the same: declined, nothing is printed;
// accepted, the setup comes over the dialog and the card shown is printed
// where it says.
TEST_F(ExtrasTest, DruckInTheRecordDialogOffersTheSetupToo) {
    openFile();
    const fs::path pdf = dir / "Karte.pdf";
    const char* const question = "Es ist kein Drucker eingerichtet.\n\nJetzt einen Drucker einrichten?";
    testseam::onDialog(300, [&](TDialog& d) {
        // The first click on "Druck" is declined and must leave the dialog usable, because the
        // second click below is made in the same one.
        testseam::expectMessageBox(question, IDNO);
        testseam::click(d, 121);
        EXPECT_TRUE(testseam::unscriptedDialogs().empty());
        EXPECT_FALSE(fs::exists(pdf));

        testseam::expectMessageBox(question, IDYES);
        // Opens on top of the record dialog, so it is scripted from within; one click on 121 then
        // leads through the question, the setup and the printing.
        testseam::onDialog(DLG_PRINTER_SETUP, [&](TDialog& setup) {
            testseam::selectAll(setup, 151);
            testseam::typeInto(setup, 151, pdf.string());
            testseam::click(setup, IDOK);
        });
        testseam::click(d, 121);
        // Printing must not close the record dialog; it is closed by the Cancel that follows.
        EXPECT_TRUE(testseam::dialogOpen(d));
        testseam::click(d, IDCANCEL);
    });
    // F2 opens the record dialog and so runs the whole script above; the PDF file is read only
    // once it has finished.
    testseam::pressWindowKey(*window, testseam::Key::F2);
    const std::vector<pdftext::Page> pages = pdftext::words(pdf);
    // One card gives one page. This also guards the access to `pages[0]` below.
    ASSERT_EQ(pages.size(), 1u);
    std::string all;
    for (const pdftext::Word& w : pages[0]) all += w.text + " ";
    // The record shown (the last one), and no other.
    EXPECT_NE(all.find("Weiß"), std::string::npos) << all;
    EXPECT_EQ(all.find("Muster"), std::string::npos) << all;
}

}  // namespace
