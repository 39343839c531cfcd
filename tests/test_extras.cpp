// The "Extras" menu driven as a user drives it: export, import, labels and
// the printer chosen from the window, with other programs reading what it
// wrote.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_words.h"

namespace fs = std::filesystem;
using fixtures::Fields;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Fields person(const char* name, const char* vorname, const char* strasse, const char* plz, const char* ort,
              std::uint16_t deleted = 0) {
    Fields f;
    f.name = name;
    f.vorname = vorname;
    f.strasse = strasse;
    f.land = "D";
    f.plz = plz;
    f.ort = ort;
    f.geloescht = deleted;
    return f;
}

class ExtrasTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The profile is the test's, and no CUPS server answers.
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("CUPS_SERVER", (dir / "no-cups.sock").c_str(), 1);
        fixtures::writeAddressFile(dir / "ADR.ADB",
                                   {fixtures::makeRecord(person("Muster", "Hans", "Hauptstr. 1", "10115", "Berlin")),
                                    fixtures::makeRecord(person("Müller", "Jörg", "Gartenstraße 5", "50667", "Köln", 1)),
                                    fixtures::makeRecord(person("Weiß", "Anna", "Ringweg 9", "53111", "Bonn"))});
        app.InitInstance();
        ASSERT_NE(app.MainWindow, nullptr);
        window = static_cast<TMyWindow*>(app.MainWindow);
    }
    void TearDown() override {
        if (app.MainWindow) app.MainWindow->ShutDownWindow();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("CUPS_SERVER");
        TempDirTest::TearDown();
    }
    void openFile() {
        testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
        testseam::chooseMenuItem(*window, CM_OPEN);
        ASSERT_TRUE(window->dbFile.isOpen());
    }

    TAddressApp app{"Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL};
    TMyWindow* window = nullptr;
};

// The menu sits between "Datenbank" and "Hilfe"; its file commands wait
// for a file, the printer's does not.
TEST_F(ExtrasTest, TheMenuWaitsForAFileExceptForThePrinter) {
    const std::vector<std::string> titles = testseam::menuBarTitles(*window);
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[titles.size() - 2], "&Extras");
    EXPECT_EQ(titles.back(), "&Hilfe");
    for (int id : {CM_EXPORT, CM_IMPORT, CM_LABELS}) EXPECT_FALSE(testseam::menuItemEnabled(*window, id)) << id;
    EXPECT_TRUE(testseam::menuItemEnabled(*window, CM_PRINTER_SETUP));
    openFile();
    for (int id : {CM_EXPORT, CM_IMPORT}) EXPECT_TRUE(testseam::menuItemEnabled(*window, id)) << id;
}

// "Exportieren..." writes what "kartolin export" writes, byte for byte, and
// python3-vobject reads the cards; deleted ones only when asked for.
TEST_F(ExtrasTest, TheExportFromTheWindowIsTheCommandsAndVobjectReadsIt) {
    if (std::system("/usr/bin/python3 -c 'import vobject' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-vobject";
    openFile();
    std::ofstream(dir / "read.py") << "import sys, vobject\n"
                                      "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):\n"
                                      "    c.validate(raiseException=True)\n"
                                      "    print(c.version.value, c.fn.value, c.adr.value.city)\n";
    const struct {
        const char* what;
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
        const fs::path target = dir / (std::string(c.cliFormat + 9) + ".vcf");
        const auto cards = std::count(c.expected, c.expected + std::strlen(c.expected), '\n');
        testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
            // The target offered is the address file's name as a vCard file.
            EXPECT_EQ(testseam::controlText(d, 530), (dir / "ADR.vcf").string());
            EXPECT_TRUE(testseam::isChecked(d, 501));
            if (c.formatButton != 0) testseam::click(d, c.formatButton);
            if (c.deleted) testseam::pressMnemonic(d, 'G');
            testseam::selectAll(d, 530);
            testseam::typeInto(d, 530, target.string());
            testseam::expectMessageBox(std::to_string(cards) + " Karten exportiert nach\n\n" + target.string());
            testseam::pressKey(d, 530, testseam::Key::Enter);
            EXPECT_FALSE(testseam::dialogOpen(d));
        });
        testseam::chooseMenuItem(*window, CM_EXPORT);
        EXPECT_TRUE(testseam::unscriptedDialogs().empty());
        const pdftext::Output read = pdftext::run("/usr/bin/python3 " + (dir / "read.py").string() + " " + target.string());
        EXPECT_TRUE(read.ok) << read.text;
        EXPECT_EQ(read.text, c.expected);

        const fs::path byCommand = dir / "by-command.vcf";
        const pdftext::Output exported = pdftext::run(std::string(KARTOLIN_BINARY_DIR) + "/kartolin export " + c.cliFormat +
                                                      (c.deleted ? " --deleted " : " ") + (dir / "ADR.ADB").string() +
                                                      " " + byCommand.string());
        ASSERT_TRUE(exported.ok) << exported.text;
        EXPECT_EQ(readText(target), readText(byCommand));
    }
}

// A target that cannot be written keeps the dialog open with the reason.
TEST_F(ExtrasTest, AnExportThatFailsSaysWhyAndStaysInTheDialog) {
    openFile();
    testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
        testseam::selectAll(d, 530);
        testseam::typeInto(d, 530, (dir / "fehlt" / "x.vcf").string());
        testseam::click(d, IDOK);
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text.rfind("Der Export ist fehlgeschlagen:\n\n", 0), 0u)
            << testseam::messageBoxes()[0].text;
        EXPECT_NE(testseam::messageBoxes()[0].text.find("fehlt/x.vcf"), std::string::npos);
        EXPECT_TRUE(testseam::dialogOpen(d));
    });
    testseam::answerMessageBoxes({IDOK});
    testseam::chooseMenuItem(*window, CM_EXPORT);
    EXPECT_FALSE(fs::exists(dir / "fehlt"));
}

// With no printer chosen, "Drucken" offers "Drucker einrichten"; the PDF
// file chosen there is written to the profile and gets the cards.
TEST_F(ExtrasTest, PrintingWithoutAPrinterOffersTheSetupAndPrintsWhereItSays) {
    openFile();
    const fs::path pdf = dir / "Karten.pdf";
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
    EXPECT_NE(readText(dir / "kartolin" / "win.ini").find("[windows]\ndevice=PDF-Datei,PDF," + pdf.string() + "\n"),
              std::string::npos)
        << readText(dir / "kartolin" / "win.ini");
    const std::vector<pdftext::Page> pages = pdftext::words(pdf);
    ASSERT_FALSE(pages.empty());
    std::string all;
    for (const pdftext::Page& p : pages)
        for (const pdftext::Word& w : p) all += w.text + " ";
    for (const char* word : {"Muster", "Müller", "Weiß"}) EXPECT_NE(all.find(word), std::string::npos) << word;

    // The next print goes there without a question.
    fs::remove(pdf);
    testseam::chooseMenuItem(*window, CM_PRINT);
    EXPECT_TRUE(fs::exists(pdf));

    // Declined, nothing is printed and nothing written.
    fs::remove(dir / "kartolin" / "win.ini");
    fs::remove(pdf);
    testseam::expectMessageBox("Es ist kein Drucker eingerichtet.\n\nJetzt einen Drucker einrichten?", IDNO);
    testseam::chooseMenuItem(*window, CM_PRINT);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(dir / "kartolin" / "win.ini"));
}

}  // namespace
