// SPDX-License-Identifier: GPL-3.0-or-later
// Printing to a PDF file, as a new user would try it: the whole file from
// the menu, then the pages read back from the PDF.
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using fixtures::Fields;

namespace {

// Stderr is folded into the result, so a tool's error text comes back as ordinary output. The exit
// status is dropped, and a pipe that can't be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// The words of each page with their top-left corner in points.
struct Word {
    double x, y;
    std::string text;
};
// Relies on pdftotext -bbox writing each page tag and each word on a line of its own. A page
// without words still gets an entry, so the size of the result is the page count; if the tool
// fails, no page tag appears and the result is empty.
std::vector<std::vector<Word>> pdfWords(const fs::path& pdf) {
    std::string html = run("pdftotext -bbox " + pdf.string() + " -");
    std::vector<std::vector<Word>> pages;
    // The raw string needs its own delimiter, because the pattern contains a parenthesis followed
    // by a quote, which would end a plain one.
    std::regex page("<page "), word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
    std::istringstream in(html);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, page)) pages.emplace_back();
        std::smatch m;
        if (!pages.empty() && std::regex_search(line, m, word))
            pages.back().push_back({std::stod(m[1]), std::stod(m[2]), m[3]});
    }
    return pages;
}

class PdfPrintTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        fs::create_directories(dir / "kartolin");
        pdf = dir / "karten.pdf";
        // The stream is a temporary, so the entry is flushed and closed at the end of this
        // statement, before a test starts the program.
        std::ofstream(dir / "kartolin" / "win.ini") << "[windows]\ndevice=PDF-Datei,PDF," << pdf.string() << "\n";
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        TempDirTest::TearDown();
    }
    fs::path pdf;
};

TEST_F(PdfPrintTest, ThirtyCardsLieWhereTheLayoutPutsThem) {
    std::vector<AddressRecord> records;
    for (int i = 1; i <= 30; ++i) {
        Fields f;
        // The numbered salutation is the marker by which the check below finds each card and its
        // place in the order.
        f.anrede = "Karte" + std::to_string(i);
        f.name = "Müller";
        f.vorname = "Jörg";
        f.strasse = "Straße " + std::to_string(i);
        f.land = "D";
        f.plz = "50667";
        f.ort = "Köln";
        f.telefon = "0221 " + std::to_string(i);
        records.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile(dir / "ADR.ADB", records);

    // What the printer's metrics make of the page: where lines go and how
    // many six-line cards a page takes.
    HDC dc = CreateDC("PDF", "PDF-Datei", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    // The distance from one baseline to the next, external leading included; all expected
    // positions are multiples of it.
    const int line = tm.tmHeight + tm.tmExternalLeading;
    const int pageHeight = GetDeviceCaps(dc, VERTRES);
    DeleteDC(dc);
    ASSERT_EQ(tm.tmAveCharWidth, 25) << "a 10-point fixed-pitch font at 300 dpi";
    ASSERT_GT(line, 40);
    // Counts the cards while one line above them, the cards so far and seven more lines stay
    // strictly below the page height. With a line of 50 dots and a height of 3400, 50 + 9 * 300 +
    // 350 = 3100 still counts and 3400 does not, so ten cards fit.
    int perPage = 0;
    while (line + perPage * 6 * line + 7 * line < pageHeight) ++perPage;
    // Rounds up without floating point: ten cards a page give 39 / 10 = 3 pages, eleven give 40 /
    // 11 = 3, the last one partly filled.
    const std::size_t pages = static_cast<std::size_t>((30 + perPage - 1) / perPage);

    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.InitInstance();
    ASSERT_NE(app.MainWindow, nullptr);
    // The answer has to be queued before the menu command that opens the dialog.
    testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
    testseam::chooseMenuItem(*app.MainWindow, CM_OPEN);
    testseam::chooseMenuItem(*app.MainWindow, CM_PRINT);
    EXPECT_TRUE(testseam::messageBoxes().empty());

    std::vector<std::vector<Word>> words = pdfWords(pdf);
    ASSERT_EQ(words.size(), pages) << "no empty page at the end, none missing";
    // Each card's salutation at x = 6 average widths (the left margin of 5,
    // plus one) and one empty line above it, in points from the sheet's
    // corner (the printable area begins 40 dots in).
    const double dots = 72.0 / 300.0;
    // Runs on across the pages, while onPage starts again on each, so a card lost or repeated at a
    // page break shows up.
    int card = 1;
    for (std::size_t p = 0; p < words.size(); ++p) {
        int onPage = 0;
        for (const Word& w : words[p]) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (w.text.rfind("Karte", 0) != 0) continue;
            SCOPED_TRACE(w.text);
            EXPECT_EQ(w.text, "Karte" + std::to_string(card));
            // 190 dots at 0.24 points each are 45.6 points.
            EXPECT_NEAR(w.x, (40 + 150) * dots, 1.5);
            // With a line of 50 dots the first card's top is at 140 dots, or 33.6 points, and the
            // second's at 440 dots, or 105.6 points. The tolerance of half a line can't hide a
            // card that is one line off.
            const double top = (40 + line + (1 + onPage * 6) * line) * dots;
            EXPECT_NEAR(w.y, top, line * dots / 2);
            ++card;
            ++onPage;
        }
        // All pages but the last must be full. With eleven cards a page and three pages, the last
        // holds 30 - 22 = 8.
        EXPECT_EQ(onPage, p + 1 < pages ? perPage : 30 - perPage * static_cast<int>(pages - 1));
    }
    EXPECT_EQ(card, 31);
    // Read again by layout, because the texts sought span several words, which the first reading
    // returns separately.
    std::string text = run("pdftotext -layout " + pdf.string() + " -");
    EXPECT_NE(text.find("Jörg Müller"), std::string::npos);
    EXPECT_NE(text.find("Straße 30"), std::string::npos);
    EXPECT_NE(text.find("D-50667 Köln"), std::string::npos);
    app.MainWindow->ShutDownWindow();
}

TEST_F(PdfPrintTest, AnAbortedJobLeavesTheOldFileAndAnUnwritablePortFailsTheStart) {
    std::ofstream(pdf) << "old";
    HDC dc = CreateDC("PDF", "PDF-Datei", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Escape(dc, STARTDOC, 4, "Test", nullptr), 0);
    TextOut(dc, 10, 10, "Seite 1", 7);
    // Ends a page before the abort, so the job already has finished output that must not reach the
    // old file.
    Escape(dc, NEWFRAME, 0, nullptr, nullptr);
    Escape(dc, ABORTDOC, 0, nullptr, nullptr);
    DeleteDC(dc);
    EXPECT_EQ(fixtures::readBytes(pdf), (std::vector<unsigned char>{'o', 'l', 'd'}));

    // The parent folder does not exist. The device is still made, and the failure shows only when
    // the document starts.
    const std::string nowhere = (dir / "fehlt" / "karten.pdf").string();
    dc = CreateDC("PDF", "PDF-Datei", nowhere.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_LE(Escape(dc, STARTDOC, 4, "Test", nullptr), 0);
    DeleteDC(dc);
    EXPECT_FALSE(fs::exists(nowhere));
}

// The printer entry in win.ini: a UTF-8 path with umlauts prints there; an
// entry too long for its text, or a port that is no PDF file, prints nothing
// and overwrites nothing.
TEST_F(PdfPrintTest, ThePrinterEntryNamesOnlyAPdfFileThatFitsIt) {
    Fields weiss;
    weiss.anrede = "Frau";
    weiss.name = "Weiß";
    fixtures::writeAddressFile(dir / "ADR.ADB", {fixtures::makeRecord(weiss)});
    const std::string prefix = "PDF-Datei,PDF,";
    // A port whose first 79 - 14 characters name an existing file.
    const std::string longPort = (dir / "adressen").string() + std::string(80, 'x') + ".pdf";
    // The port as it would read if the whole entry were cut to 79 characters: the prefix takes 14,
    // leaving 65. The 80 added letters make sure that something is cut off.
    const fs::path cutTarget = (prefix + longPort).substr(0, 79).substr(prefix.size());
    struct Case {
        std::string port;
        fs::path victim;  // an existing file the job must leave alone
        bool prints;
    } cases[] = {
        {(dir / "Büro" / "karten.pdf").string(), "", true},
        {longPort, cutTarget, false},
        {(dir / "ADR.ADB").string(), dir / "ADR.ADB", false},
    };
    fs::create_directory(dir / "Büro");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        testseam::reset();
        std::ofstream(dir / "kartolin" / "win.ini") << "[windows]\ndevice=" << prefix << c.port << "\n";
        std::vector<unsigned char> before;
        if (!c.victim.empty()) {
            // The cut-off name does not exist yet and gets known bytes; the address file is there
            // already and keeps its record.
            if (!fs::exists(c.victim)) fixtures::writeBytes(c.victim, {'k', 'e', 'e', 'p'});
            before = fixtures::readBytes(c.victim);
        }
        TMyWindow w(nullptr, "Kartolin");
        testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
        w.openAddressFile();
        ASSERT_TRUE(w.dbFile.isOpen());
        // Announced before printing, since the box comes up during the call.
        if (!c.prints) testseam::expectMessageBox("Druck nicht möglich!");
        w.printAllRecords();
        if (c.prints) {
            EXPECT_TRUE(testseam::messageBoxes().empty());
            EXPECT_EQ(pdfWords(c.port).size(), 1u);
        } else {
            ASSERT_EQ(testseam::messageBoxes().size(), 1u);
            EXPECT_EQ(testseam::messageBoxes()[0].text, "Druck nicht möglich!");
            // In the last case the port is the address file the window has open, so a print there
            // would destroy the records themselves.
            EXPECT_EQ(fixtures::readBytes(c.victim), before);
        }
        w.options.saveConfig = 0;
    }
}

}  // namespace
