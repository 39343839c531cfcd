// SPDX-License-Identifier: GPL-3.0-or-later
// A long print job: its pages wait in a temporary file (an unnamed one,
// where the system has them) until the document ends.  Every text comes out on its page, in order, with the texts of many
// lengths and the empty pages as they were drawn, and an aborted job leaves
// no file and no temporary file behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_words.h"

namespace fs = std::filesystem;

namespace {

class PrintSpoolTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        TempDirTest::TearDown();
    }
};

// Page p holds `lines` texts "pP-L" padded with 'x' to lengths from 4 to 52
// characters, so that the file is read back across many buffer ends; pages
// listed in `empty` are ended with nothing on them.
void drawJob(HDC dc, int pages, int lines, const std::vector<int>& empty) {
    for (int p = 1; p <= pages; ++p) {
        bool blank = false;
        for (int e : empty) blank = blank || e == p;
        for (int l = 0; l < lines && !blank; ++l) {
            std::string text = "p" + std::to_string(p) + "-" + std::to_string(l);
            text.append(static_cast<std::size_t>((p * 7 + l * 13) % 47), 'x');
            ASSERT_TRUE(TextOut(dc, 100, 60 + l * 50, text.c_str(), static_cast<int>(text.size())));
        }
        if (p < pages) {
            ASSERT_GE(Escape(dc, NEWFRAME, 0, nullptr, nullptr), 0);
        }
    }
}

TEST_F(PrintSpoolTest, ALongJobComesOutWholeAndInOrder) {
    const fs::path pdf = dir / "lang.pdf";
    HDC dc = CreateDC("PDF", "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Escape(dc, STARTDOC, 4, "lang", nullptr), 0);
    const int pages = 160, lines = 47;
    const std::vector<int> empty = {2, 77, 78};
    drawJob(dc, pages, lines, empty);
    ASSERT_GT(Escape(dc, ENDDOC, 0, nullptr, nullptr), 0);
    DeleteDC(dc);

    const std::vector<pdftext::Page> got = pdftext::words(pdf);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(pages));
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        const pdftext::Page& page = got[static_cast<std::size_t>(p - 1)];
        bool blank = false;
        for (int e : empty) blank = blank || e == p;
        if (blank) {
            EXPECT_TRUE(page.empty());
            continue;
        }
        ASSERT_EQ(page.size(), static_cast<std::size_t>(lines));
        for (int l = 0; l < lines; ++l) {
            std::string text = "p" + std::to_string(p) + "-" + std::to_string(l);
            text.append(static_cast<std::size_t>((p * 7 + l * 13) % 47), 'x');
            EXPECT_EQ(page[static_cast<std::size_t>(l)].text, text);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the job's temporary file is gone";
}

// A page far fuller than a page of cards: a grid of short texts.
TEST_F(PrintSpoolTest, AFullPageComesOutWhole) {
    const fs::path pdf = dir / "voll.pdf";
    HDC dc = CreateDC("PDF", "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Escape(dc, STARTDOC, 4, "voll", nullptr), 0);
    const int rows = 60, columns = 14;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const std::string text = std::to_string(r * 100 + c + 10000);
            ASSERT_TRUE(TextOut(dc, 20 + c * 170, 60 + r * 50, text.c_str(), static_cast<int>(text.size())));
        }
    ASSERT_GT(Escape(dc, ENDDOC, 0, nullptr, nullptr), 0);
    DeleteDC(dc);
    const std::vector<pdftext::Page> got = pdftext::words(pdf);
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> expected, seen;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) expected.push_back(std::to_string(r * 100 + c + 10000));
    for (const pdftext::Word& w : got[0]) seen.push_back(w.text);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(PrintSpoolTest, AnAbortedLongJobLeavesNothing) {
    const fs::path pdf = dir / "lang.pdf";
    HDC dc = CreateDC("PDF", "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(Escape(dc, STARTDOC, 4, "lang", nullptr), 0);
    drawJob(dc, 40, 50, {});
    ASSERT_GT(Escape(dc, ABORTDOC, 0, nullptr, nullptr), 0);
    DeleteDC(dc);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
