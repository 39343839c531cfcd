// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's printer as a caller measuring in millimetres uses it: a sheet
// given as init data, fonts of a face and a height, text measured and
// placed; and where a PDF port that is a symbolic link writes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <string>

#include "platform/winapi.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_words.h"

namespace fs = std::filesystem;

namespace {

using PrinterLayerTest = fixtures::TempDirTest;

DEVMODE a4(int dpi) {
    DEVMODE m;
    m.dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    m.dmPaperSize = DMPAPER_A4;
    m.dmOrientation = DMORIENT_PORTRAIT;
    m.dmPrintQuality = static_cast<std::int16_t>(dpi);
    return m;
}

HFONT sans(int pixels) {
    return CreateFont(-pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "DejaVu Sans");
}

TEST_F(PrinterLayerTest, AnA4SheetIsTheWholePageInTheUnitItAsksFor) {
    const fs::path pdf = dir / "bogen.pdf";
    const DEVMODE mode = a4(2540);
    HDC dc = CreateDC("PDF", "Etiketten", pdf.c_str(), &mode);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 2540);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 0);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETY), 0);
    // A4 as the PDF has it, in whole points: within a tenth of a millimetre.
    EXPECT_NEAR(GetDeviceCaps(dc, HORZRES), 21000, 10);
    EXPECT_NEAR(GetDeviceCaps(dc, VERTRES), 29700, 10);
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 210);

    // Two faces on one page: a 5 mm sans-serif at 20 mm, 30 mm, and the
    // device's own font again below it.
    HFONT font = sans(500);
    HGDIOBJ deviceFont = SelectObject(dc, font);
    ASSERT_NE(deviceFont, nullptr);
    TEXTMETRIC big{};
    GetTextMetrics(dc, &big);
    SIZE wide{}, narrow{};
    ASSERT_TRUE(GetTextExtentPoint(dc, "M\xFChlenweg", 9, &wide));
    ASSERT_TRUE(GetTextExtentPoint(dc, "ill", 3, &narrow));
    EXPECT_LT(narrow.cx * 2, wide.cx / 3 * 2) << "a proportional face";
    EXPECT_GT(big.tmAscent, 300);
    ASSERT_GT(Escape(dc, STARTDOC, 5, "Bogen", nullptr), 0);
    ASSERT_TRUE(TextOut(dc, 2000, 3000, "M\xFChlenweg", 9));  // Windows-1252
    EXPECT_EQ(SelectObject(dc, deviceFont), font);
    DeleteObject(font);  // the page keeps what was drawn with it
    TEXTMETRIC small{};
    GetTextMetrics(dc, &small);
    EXPECT_NEAR(small.tmHeight, 10 * 2540 / 72, 10 * 2540 / 72 / 2) << "the device's 10 points";
    ASSERT_TRUE(TextOut(dc, 2000, 8000, "Karte", 5));
    Escape(dc, NEWFRAME, 0, nullptr, nullptr);
    ASSERT_GT(Escape(dc, ENDDOC, 0, nullptr, nullptr), 0);
    DeleteDC(dc);

    EXPECT_NE(pdftext::info(pdf).find(" pts (A4)"), std::string::npos) << pdftext::info(pdf);
    auto pages = pdftext::words(pdf);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 2u);
    const pdftext::Word& w = pages[0][0];
    EXPECT_EQ(w.text, "Mühlenweg");
    EXPECT_NEAR(w.xMin, pdftext::pointsOf(20), 0.5);
    // The box runs from the top of the text's cell: TextOut's point.
    EXPECT_NEAR(w.yMin, pdftext::pointsOf(30), pdftext::pointsOf(big.tmHeight / 100.0) * 0.1);
    EXPECT_NEAR(w.xMax - w.xMin, pdftext::pointsOf(wide.cx / 100.0), pdftext::pointsOf(wide.cx / 100.0) * 0.03);
    EXPECT_EQ(pages[0][1].text, "Karte");
    EXPECT_NEAR(pages[0][1].xMin, pdftext::pointsOf(20), 0.5);
}

TEST_F(PrinterLayerTest, InitDataTheLayerCannotHonourMakesNoDeviceAndNoneLeavesTheCardPrintAsItWas) {
    const fs::path pdf = dir / "karten.pdf";
    DEVMODE letter = a4(300);
    letter.dmPaperSize = 1;
    DEVMODE fine = a4(9600);
    DEVMODE old = a4(300);
    old.dmSize = 4;
    for (const DEVMODE* m : {&letter, &fine, &old}) EXPECT_EQ(CreateDC("PDF", "PDF", pdf.c_str(), m), nullptr);

    HDC dc = CreateDC("PDF", "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    // The rim of about 3.4 mm the card print has always had.
    const int rim = GetDeviceCaps(dc, PHYSICALOFFSETX);
    EXPECT_GE(rim, 38);
    EXPECT_LE(rim, 44);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH) - GetDeviceCaps(dc, HORZRES), 2 * rim);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    EXPECT_EQ(tm.tmAveCharWidth, 25);
    // A font handle that was never made, or was deleted, is not selected.
    HFONT gone = sans(42);
    DeleteObject(gone);
    EXPECT_EQ(SelectObject(dc, gone), nullptr);
    EXPECT_FALSE(DeleteObject(gone));
    DeleteDC(dc);
}

// A PDF port that is a symbolic link: the PDF goes where the link points
// when that is a PDF file (or nothing yet), and the link stays a link; a link
// to anything else is refused and what it points to is left alone.
TEST_F(PrinterLayerTest, APdfPortThatIsALinkWritesOnlyAPdfFileItPointsTo) {
    std::ofstream(dir / "notizen.txt") << "Meine Notizen";
    std::ofstream(dir / "falsch.pdf") << "kein PDF, sondern Text";
    fs::create_directory(dir / "ordner.pdf");
    {
        const DEVMODE mode = a4(300);
        HDC dc = CreateDC("PDF", "PDF", (dir / "alt.pdf").c_str(), &mode);
        ASSERT_NE(dc, nullptr);
        Escape(dc, STARTDOC, 3, "alt", nullptr);
        TextOut(dc, 100, 100, "alt", 3);
        ASSERT_GT(Escape(dc, ENDDOC, 0, nullptr, nullptr), 0);
        DeleteDC(dc);
    }
    struct Case {
        const char* link;
        fs::path target;
        bool prints;
    } cases[] = {
        {"notizen.pdf", dir / "notizen.txt", false},
        {"text.pdf", dir / "falsch.pdf", false},
        {"ordner-link.pdf", dir / "ordner.pdf", false},
        {"kette.pdf", dir / "notizen.pdf", false},  // a link to a link to the text
        {"karten.pdf", dir / "alt.pdf", true},
        {"neu.pdf", dir / "noch-nicht.pdf", true},
    };
    for (const Case& c : cases) fs::create_symlink(c.target, dir / c.link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const bool wasFile = fs::is_regular_file(c.target);
        const auto before = wasFile ? fixtures::readBytes(c.target) : std::vector<unsigned char>{};
        const std::string port = (dir / c.link).string();
        HDC dc = CreateDC("PDF", "PDF", port.c_str(), nullptr);
        bool printed = false;
        if (dc && Escape(dc, STARTDOC, 4, "Test", nullptr) > 0) {
            TextOut(dc, 100, 100, "neu", 3);
            printed = Escape(dc, ENDDOC, 0, nullptr, nullptr) > 0;
        }
        if (dc) DeleteDC(dc);
        EXPECT_EQ(printed, c.prints);
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << "the link stays a link";
        if (c.prints) {
            auto pages = pdftext::words(c.target);
            ASSERT_EQ(pages.size(), 1u);
            ASSERT_EQ(pages[0].size(), 1u);
            EXPECT_EQ(pages[0][0].text, "neu");
        } else if (wasFile) {
            EXPECT_EQ(fixtures::readBytes(c.target), before);
        } else {
            EXPECT_TRUE(fs::is_directory(c.target));
        }
    }
}

// A PDF that cannot be written whole (the disk full, a size limit) fails at
// the document's end and the PDF that was there stays as it was, with no
// piece of the new one left beside it; a port naming a pipe or a folder
// makes no device, so nothing is written into it or over it.
TEST_F(PrinterLayerTest, APdfThatCannotBeWrittenWholeLeavesTheOldOneAndFails) {
    const std::string old = "%PDF-1.4 die Karten vom letzten Jahr\n";
    {
        std::ofstream(dir / "alt.pdf", std::ios::binary) << old;
    }
    ASSERT_EQ(::mkfifo((dir / "rohr.pdf").c_str(), 0600), 0);
    fs::create_directory(dir / "ordner.pdf");
    for (const char* port : {"rohr.pdf", "ordner.pdf"})
        EXPECT_EQ(CreateDC("PDF", "PDF", (dir / port).c_str(), nullptr), nullptr) << port;
    EXPECT_EQ(fs::status(dir / "rohr.pdf").type(), fs::file_type::fifo);

    HDC dc = CreateDC("PDF", "PDF", (dir / "alt.pdf").c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Escape(dc, STARTDOC, 6, "Karten", nullptr), 0);
    for (int i = 0; i < 40; ++i) TextOut(dc, 100, 100 + 50 * i, "Herrn Hans Muster, Hauptstr. 1, 12345 Berlin", 44);
    // The pages are kept by now; the PDF, with its font, is larger than
    // the limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int ended = Escape(dc, ENDDOC, 0, nullptr, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    DeleteDC(dc);

    EXPECT_LE(ended, 0);
    std::ifstream in(dir / "alt.pdf", std::ios::binary);
    const std::string now(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(now == old) << "the old PDF was replaced by " << now.size() << " bytes";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alt.pdf", "ordner.pdf", "rohr.pdf"}));
}

}  // namespace
