// SPDX-License-Identifier: GPL-3.0-or-later
// The print job on the recording printer: the printer from the profile,
// pages and their test, the status dialog, cancelling, and failures.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/address_app.h"
#include "app/record_dialog.h"
#include "base/ansi.h"
#include "platform/printseam.h"
#include "app/print_job.h"
#include "tests/support/address_window.h"

namespace {

using fixtures::Fields;
using printseam::Call;
using printseam::Kind;

// A card of six line heights: an empty line, the salutation, the name line,
// the street, the place line and the telephone.
AddressRecord card(int n, std::uint16_t deleted = 0) {
    // The salutation carries the number that cardOf later reads back from the drawn text, so a
    // recorded call can be matched to its record. Changing the "Nr " here means changing cardOf
    // too.
    Fields f;
    f.anrede = "Nr " + std::to_string(n);
    f.strasse = "Weg " + std::to_string(n);
    f.telefon = std::to_string(1000 + n);
    f.geloescht = deleted;
    return fixtures::makeRecord(f);
}

// Numbers start at 1 because cardOf returns 0 for a line that heads no card.
std::vector<AddressRecord> cards(int count) {
    std::vector<AddressRecord> out;
    for (int i = 1; i <= count; ++i) out.push_back(card(i));
    return out;
}

// Which record a drawn line belongs to: the number after "Nr ", or 0.
bool sameRecord(const AddressRecord& a, const AddressRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// rfind with position 0 tests the start of the text alone: "Nr 12" gives 12, while "Weg 12" gives
// 0. Each card therefore counts once, by its salutation line.
int cardOf(const Call& c) { return c.text.rfind("Nr ", 0) == 0 ? std::atoi(c.text.c_str() + 3) : 0; }

// The four values are kept as the text the dialog shows, so a blank field stays distinct from a
// number.
struct Status {
    std::string record, page, printer, port;
    bool operator==(const Status&) const = default;
};
// GoogleTest uses this operator to print a Status when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Status& s) {
    return o << "{" << s.record << ", " << s.page << ", " << s.printer << ", " << s.port << "}";
}
// Reads the dialog as it is at the moment of the call, so it has to be called from an onCall
// callback while the job runs. "(none)" tells a missing dialog from one whose fields are empty,
// which is what a single-record print shows.
Status status() {
    if (!statusDialog) return {"(none)", "", "", ""};
    return {testseam::controlText(*statusDialog, 800), testseam::controlText(*statusDialog, 801),
            testseam::controlText(*statusDialog, 802), testseam::controlText(*statusDialog, 803)};
}

// Gives each test a line height of 50 and a profile naming the recording printer. Tests that need
// another page height or profile entry replace these before they print.
class PrintJobTest : public fixtures::AddressWindowTest {
protected:
    void SetUp() override {
        AddressWindowTest::SetUp();
        // The variable leads the profile lookup to the test's own directory, where setProfile
        // writes. It applies to the whole process, which is why TearDown removes it again.
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        printseam::Metrics m;
        m.height = 46;
        m.externalLeading = 4;  // a line height of 50
        printseam::install(m);
        // The entry reads device name, driver, port. The driver RECORD selects the recording
        // printer; the tests that name LASERDRV expect the job to fail.
        setProfile("[windows]\r\ndevice=Laser 4,RECORD,LPT1:\r\n");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        AddressWindowTest::TearDown();
    }
    // Replaces the whole profile. Binary mode keeps the line ends as the test wrote them, and the
    // temporary stream is closed at the end of its statement, so the text is in the file before a
    // job reads it.
    void setProfile(const std::string& text) {
        std::filesystem::create_directories(dir / "kartolin");
        std::ofstream(dir / "kartolin" / "win.ini", std::ios::binary) << text;
    }
    // The salutation is the second of a card's six lines. With the first card starting at 50 and
    // lines of 50, it is seen at 100, and the next card's at 50 + 300 + 50 = 400.
    std::vector<std::pair<int, int>> cardsAt() {  // (record, y) of each card's first line
        std::vector<std::pair<int, int>> out;
        for (const Call& c : printseam::textOuts())
            if (cardOf(c) != 0) out.push_back({cardOf(c), c.y});
        return out;
    }
};

TEST_F(PrintJobTest, AFileOfThreeRecordsComesOutOnOnePageWithItsStatus) {
    // Record 2 carries the deletion mark and is also made the current record, so the test would
    // notice a job that skips marked records or moves the current one.
    openFile({card(1), card(2, 1), card(3)});
    window->currentRecord = 2;
    std::vector<Status> shown;
    // The callback runs during the job. The status has to be sampled here, since statusDialog is
    // null again once printAllRecords returns.
    printseam::onCall([&](const Call& c) {
        if (cardOf(c) != 0) shown.push_back(status());
    });

    window->printAllRecords();

    const std::vector<Status> expected = {{"1", "1", "Laser 4", "LPT1:"},
                                          {"2", "1", "Laser 4", "LPT1:"},
                                          {"3", "1", "Laser 4", "LPT1:"}};
    EXPECT_EQ(shown, expected);
    // A single NEWFRAME ends the one page; it comes after the last card and before ENDDOC.
    EXPECT_EQ(printseam::escapes(), (std::vector<int>{STARTDOC, NEWFRAME, ENDDOC}));
    // The first recorded call is STARTDOC, whose text is the path of the open file converted from
    // UTF-8 to the ANSI code page.
    EXPECT_EQ(printseam::calls().front().text, ansiFromUtf8(file.string())) << "the job's name";
    // The marked record 2 prints like the others; margins of 5 put x at 150.
    EXPECT_EQ(cardsAt(), (std::vector<std::pair<int, int>>{{1, 100}, {2, 400}, {3, 700}}));
    for (const Call& c : printseam::textOuts()) EXPECT_EQ(c.x, 150);
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_EQ(testseam::dialogsShown(), std::vector<int>{307});
    EXPECT_EQ(statusDialog, nullptr);
    EXPECT_EQ(printseam::deletions(), 1) << "the device context is given back";
    // The buffer holds the last record read; the current record stays.
    EXPECT_TRUE(sameRecord(window->buffer, card(3)));
    // Printing reads records through the window's buffer, so the buffer changes while the number
    // of the current record must not.
    EXPECT_EQ(window->currentRecord, 2);
}

TEST_F(PrintJobTest, ARecordThatDoesNotFitStartsTheNextPage) {
    openFile(cards(12));
    std::vector<std::pair<int, Status>> seen;  // escape or 0 for a card, with the status then
    // Cards and escapes go into one list, which keeps their order relative to each other. The
    // checks on the page change below depend on that order.
    printseam::onCall([&](const Call& c) {
        if (cardOf(c) != 0 || c.kind == Kind::Escape) seen.push_back({c.kind == Kind::Escape ? c.escape : 0, status()});
    });

    window->printAllRecords();

    // 50 + (k - 1) * 300 + 350 < 3000 holds for k = 1 to 9.
    std::vector<std::pair<int, int>> at = cardsAt();
    ASSERT_EQ(at.size(), 12u);
    // Record 9 still fits, as 50 + 2400 + 350 = 2800 is below 3000, and its salutation is at 2500.
    // Record 10 would need 50 + 2700 + 350 = 3100 and moves to the next page.
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(at[k - 1], std::make_pair(k, 100 + (k - 1) * 300));
    EXPECT_EQ(at[9], std::make_pair(10, 100)) << "record 10 heads page 2";
    EXPECT_EQ(at[11], std::make_pair(12, 700));
    // The first NEWFRAME is the break before record 10, the second ends the last page.
    EXPECT_EQ(printseam::escapes(), (std::vector<int>{STARTDOC, NEWFRAME, NEWFRAME, ENDDOC}));
    // The page ends while the status shows record 10 on page 1; record 10
    // is then drawn with page 2.
    ASSERT_GE(seen.size(), 12u);
    // Entry 0 is STARTDOC and entries 1 to 9 are the first nine cards, so the page break is entry
    // 10 and the card of record 10 is entry 11.
    EXPECT_EQ(seen[10].first, NEWFRAME);
    EXPECT_EQ(seen[10].second.record, "10");
    EXPECT_EQ(seen[10].second.page, "1");
    EXPECT_EQ(seen[11].first, 0);
    EXPECT_EQ(seen[11].second.record, "10");
    EXPECT_EQ(seen[11].second.page, "2");
}

// The reserve of seven lines must lie wholly above the page height: a
// record whose reserve ends exactly on it starts the next page.
TEST_F(PrintJobTest, ThePageBreakFallsWhereTheReserveReachesThePageHeight) {
    // The two heights lie on either side of the limit: 2800 < 2800 fails and record 9 moves on,
    // 2800 < 2801 holds and it stays.
    for (int pageHeight : {2800, 2801}) {
        SCOPED_TRACE(pageHeight);
        printseam::Metrics m;
        m.height = 46;
        m.externalLeading = 4;
        m.pageHeight = pageHeight;
        printseam::install(m);
        openFile(cards(9));
        window->printAllRecords();
        // Record 9's reserve: 50 + 8 * 300 + 350 = 2800.
        const auto at = cardsAt();
        ASSERT_EQ(at.size(), 9u);
        // On the lower page record 9 heads page 2 at 100. On the higher one it stays at 100 + 8 *
        // 300 = 2500.
        EXPECT_EQ(at[8], std::make_pair(9, pageHeight == 2800 ? 100 : 2500));
        // The extra page adds one NEWFRAME to STARTDOC, NEWFRAME and ENDDOC.
        EXPECT_EQ(printseam::escapes().size(), pageHeight == 2800 ? 4u : 3u);
    }
}

TEST_F(PrintJobTest, APageTooShortForTheReserveStillTakesOneRecordEach) {
    printseam::Metrics m;
    // Even at the top of a page the test fails, as 50 + 350 = 400 is not below 400. The first card
    // of a page has to be drawn regardless, or the job would go on ending empty pages and never
    // reach a record.
    m.pageHeight = 8 * 50;
    printseam::install(m);
    openFile(cards(3));
    window->printAllRecords();
    EXPECT_EQ(cardsAt(), (std::vector<std::pair<int, int>>{{1, 100}, {2, 100}, {3, 100}}));
    // Three NEWFRAMEs for three cards: no empty page comes before the first card or between them.
    EXPECT_EQ(printseam::escapes(), (std::vector<int>{STARTDOC, NEWFRAME, NEWFRAME, NEWFRAME, ENDDOC}));
}

TEST_F(PrintJobTest, MarginsAreReadAsAtoiReadsThemInSixteenBits) {
    // The margins are plain arrays of four bytes, like the layout fields they are copied to, so a
    // value of four digits has no room for a terminator.
    struct Case {
        const char left[4];
        const char right[4];
        int x;            // of every line
        int firstLength;  // characters of the first list line
    };
    // The expected x is (left margin + 1) * 25: 5 gives 150, 7 gives 200, -2 gives -25, and text
    // without a leading number counts as 0 and gives 25. 1234 gives 30875, which still fits in 16
    // signed bits; 1400 gives 35025, which becomes 35025 - 65536 = -30511.
    const Case cases[] = {
        {"5", "5", 150, 84},
        {" 7x", "0", 200, 84},
        {"-2", "-10", -25, 97},  // 2400 + 250: the street fits, the postcode does not
        {"abc", "", 25, 84},
        {{'1', '2', '3', '4'}, "5", 30875, 84},  // no NUL: four digits, not one more byte
        {{'1', '4', '0', '0'}, "5", -30511, 84},  // 1401 x 25 wraps in 16 bits
    };
    openFile({fixtures::makeRecord(fixtures::sampleAddress()), card(2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // Clears the recorded calls, so that front() below is the first line of this case and not
        // of an earlier one.
        printseam::reset();
        // memcpy takes exactly four bytes. A string copy would run past the end of the cases that
        // fill the array.
        std::memcpy(window->layout.leftMargin, c.left, 4);
        std::memcpy(window->layout.rightMargin, c.right, 4);
        // Form 0 prints list lines instead of cards; firstLength is measured on the first of
        // these.
        window->layout.cardForm = 0;
        window->printAllRecords();
        std::vector<Call> lines = printseam::textOuts();
        // Without this check the loop below would pass on an empty list, and front() would have no
        // element to return.
        ASSERT_FALSE(lines.empty());
        for (const Call& l : lines) EXPECT_EQ(l.x, c.x);
        EXPECT_EQ(lines.front().text.size(), static_cast<std::size_t>(c.firstLength));
    }
}

TEST_F(PrintJobTest, CancellingStopsAtTheNextRecordAndAbortsTheJob) {
    struct Case {
        const char* how;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer. The dialog is passed in because it does not exist until the job is running.
        void (*press)(TPrintStatusDialog&);
    };
    const Case cases[] = {
        {"Abbruch", [](TPrintStatusDialog& d) { printseam::postClick(d.cancelButton->HWindow); }},
        {"Escape", [](TPrintStatusDialog& d) { printseam::postKey(d.HWindow, testseam::Key::Escape); }},
        {"Enter", [](TPrintStatusDialog& d) { printseam::postKey(d.HWindow, testseam::Key::Enter); }},
    };
    openFile(cards(8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        printseam::reset();
        std::string shownAtAbort;
        // The input is posted and not handled at once, so record 4 is drawn to its end. The job
        // takes up waiting input when it turns to record 5, after the status already shows that
        // number.
        printseam::onCall([&](const Call& call) {
            // The user presses while record 4 is being drawn; the job
            // notices when it comes to record 5.
            if (cardOf(call) == 4) c.press(*statusDialog);
            if (call.kind == Kind::Escape && call.escape == ABORTDOC) shownAtAbort = status().record;
        });

        window->printAllRecords();

        std::vector<int> drawn;
        for (const auto& [record, y] : cardsAt()) drawn.push_back(record);
        EXPECT_EQ(drawn, (std::vector<int>{1, 2, 3, 4}));
        // The four cards are on a page that was never ended, so ABORTDOC follows STARTDOC with no
        // NEWFRAME between them.
        EXPECT_EQ(printseam::escapes(), (std::vector<int>{STARTDOC, ABORTDOC}));
        EXPECT_EQ(shownAtAbort, "5") << "the status dialog stays until the job ends";
        EXPECT_TRUE(sameRecord(window->buffer, card(4))) << "record 5 not read";
        EXPECT_TRUE(testseam::messageBoxes().empty());
        EXPECT_EQ(statusDialog, nullptr);
    }
}

// The printer refuses a page end or the document's end: the job is not
// reported as printed, the user is told.
TEST_F(PrintJobTest, AFailedPageOrDocumentEndSaysSo) {
    struct Case {
        const char* what;
        int records;
        int escape;
        // The number of cards drawn before the failure stops the job.
        std::size_t cards;
        std::vector<int> escapes;
    };
    // With 12 records the first NEWFRAME comes after nine cards, so its failure leaves the other
    // three undrawn. With 3 records it comes after the last card. A failed NEWFRAME is followed by
    // ABORTDOC, a failed ENDDOC is not.
    const Case cases[] = {
        {"a page break", 12, NEWFRAME, 9, {STARTDOC, NEWFRAME, ABORTDOC}},
        {"the last page", 3, NEWFRAME, 3, {STARTDOC, NEWFRAME, ABORTDOC}},
        {"the hand-over", 3, ENDDOC, 3, {STARTDOC, NEWFRAME, ENDDOC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both recorders are cleared for each case, since the counts of message boxes and of
        // deleted device contexts below are meant for one job.
        testseam::reset();
        printseam::reset();
        openFile(cards(c.records));
        printseam::failNextEscape(c.escape, -1);
        // The message box comes up inside printAllRecords, so it has to be announced before the
        // call.
        testseam::expectMessageBox("Druck nicht möglich!");
        window->printAllRecords();
        EXPECT_EQ(cardsAt().size(), c.cards);
        EXPECT_EQ(printseam::escapes(), c.escapes);
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Druck nicht möglich!");
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Drucken");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
        EXPECT_EQ(statusDialog, nullptr);
        EXPECT_EQ(printseam::deletions(), 1) << "the device context is given back";
    }
}

TEST_F(PrintJobTest, InputForOtherWindowsWaitsUntilTheJobIsOver) {
    openFile(cards(4));
    // A second window, independent of the job. Its check box makes it visible whether a click has
    // been handled.
    auto* other = new TDialog(nullptr, 305);
    new TCheckBox(other, 501, nullptr);
    ASSERT_NE(GetApplicationObject()->MakeWindow(other), nullptr);
    ASSERT_FALSE(testseam::isChecked(*other, 501));
    std::vector<bool> checkedDuringJob;
    // The click is posted while card 1 is drawn. Cards 2 to 4 then each note the state of the box,
    // which gives the three values expected below.
    printseam::onCall([&](const Call& c) {
        if (cardOf(c) == 1) printseam::postClick(other->childWithId(501)->HWindow);
        if (cardOf(c) > 1) checkedDuringJob.push_back(testseam::isChecked(*other, 501));
    });

    window->printAllRecords();

    EXPECT_EQ(checkedDuringJob, (std::vector<bool>{false, false, false}));
    // With the job over, ordinary event handling delivers the click that was held back.
    testseam::processEvents();
    EXPECT_TRUE(testseam::isChecked(*other, 501)) << "the click is kept, not lost";
    other->ShutDownWindow();
}

// Keys that reach the status window belong to the job: F2 there starts no
// editing and F3 opens no file dialog in the middle of it.
TEST_F(PrintJobTest, TheMainWindowsKeysRestWhileAJobRuns) {
    openFile(cards(3));
    // This test needs the application's own key handling, so it runs a TAddressApp with its own
    // main window. The fixture's openFile serves to provide the file that this window then opens.
    TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    app.InitInstance();
    auto* main = static_cast<TMyWindow*>(app.MainWindow);
    ASSERT_NE(main, nullptr);
    // The answer is laid ready before F3 is pressed, because the file dialog opens while the key
    // is being handled.
    testseam::answerFileDialog(SD_FILEOPEN, file.string());
    testseam::pressWindowKey(*main, testseam::Key::F3);
    ASSERT_EQ(main->recordCount, 3);
    // The keys go to the status window in the middle of the job, where the message handling of the
    // job picks them up.
    printseam::onCall([&](const Call& c) {
        if (cardOf(c) == 1 && statusDialog) {
            printseam::postKey(statusDialog->HWindow, testseam::Key::F2);
            printseam::postKey(statusDialog->HWindow, testseam::Key::F3);
        }
    });

    testseam::chooseMenuItem(*main, CM_PRINT);

    EXPECT_EQ(cardsAt().size(), 3u);
    // SD_FILEOPEN comes from loading the file above and 307 is the status dialog. A key that got
    // through would add a second file dialog or the record entry dialog.
    EXPECT_EQ(testseam::dialogsShown(), (std::vector<int>{SD_FILEOPEN, 307}));
    main->ShutDownWindow();
}

TEST_F(PrintJobTest, TheProfileEntryIsSplitAtItsFirstTwoCommas) {
    struct Case {
        // driver, device and port are what the device context is created with, at full length;
        // shownName and shownPort are the copies kept for display.
        std::string profile, driver, device, port, shownName, shownPort;
        bool prints;
    };
    // 40 and 20 characters, longer than the 31 and 11 that the display copies hold.
    const std::string longName(40, 'N');
    const std::string longPort = "PORT-" + std::string(15, 'P');
    const std::string longEntry = "[windows]\ndevice=" + longName + ",RECORD," + longPort + "\n";
    // Section and key are found in any mix of case, and so is the driver name RECORD. Blanks after
    // a comma stay part of the value, missing parts are empty, and what follows the second comma
    // belongs to the port, further commas included.
    const Case cases[] = {
        {"[windows]\ndevice=Laserdrucker,LASERDRV,LPT1:\n", "LASERDRV", "Laserdrucker", "LPT1:",
         "Laserdrucker", "LPT1:", false},
        {"[Windows]\r\nDevice=Laserdrucker, LASERDRV, LPT1:\r\n", " LASERDRV", "Laserdrucker", " LPT1:",
         "Laserdrucker", " LPT1:", false},
        {"[WINDOWS]\nDEVICE=Laserdrucker\n", "", "Laserdrucker", "", "Laserdrucker", "", false},
        {"[windows]\ndevice=Laser 4,RECORD,LPT1:,more\n", "RECORD", "Laser 4", "LPT1:,more", "Laser 4",
         "LPT1:,more", true},
        {"[windows]\ndevice=Laser 4,record\n", "record", "Laser 4", "", "Laser 4", "", true},
        // Cut to fit for the display only.
        {longEntry, "RECORD", longName, longPort, longName.substr(0, 31), longPort.substr(0, 11), true},
    };
    openFile(cards(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        printseam::reset();
        testseam::reset();
        setProfile(c.profile);
        if (!c.prints) testseam::expectMessageBox("Druck nicht möglich!");
        window->printAllRecords();
        // The attempt to create a device context is recorded even when it fails, so the split can
        // be checked for the drivers that do not print as well.
        ASSERT_EQ(printseam::creations().size(), 1u);
        const printseam::CreateCall& made = printseam::creations()[0];
        EXPECT_EQ(made.driver, c.driver);
        EXPECT_EQ(made.device, c.device);
        EXPECT_EQ(made.port, c.port);
        EXPECT_EQ(printerName, c.shownName);
        EXPECT_EQ(printerPort, c.shownPort);
        if (c.prints) {
            EXPECT_TRUE(testseam::messageBoxes().empty());
            EXPECT_EQ(printseam::escapes().back(), ENDDOC);
        } else {
            ASSERT_EQ(testseam::messageBoxes().size(), 1u);
            EXPECT_EQ(testseam::messageBoxes()[0].text, "Druck nicht möglich!");
            EXPECT_EQ(testseam::messageBoxes()[0].caption, "Drucken");
            EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
            // The printer is opened before the status dialog is shown, so a failure there leaves
            // the message box alone.
            EXPECT_TRUE(testseam::dialogsShown().empty()) << "no status dialog";
        }
    }
}

// The status window shows the port whole, shortened with "…" to fit its
// field (a path keeps its end), with the whole port as its tooltip.
TEST_F(PrintJobTest, TheStatusShowsTheWholePort) {
    struct Case {
        std::string port;
        bool shortened;
    } cases[] = {
        {"LPT1:", false},
        {"/home/anna/briefe/adressen/ausdruck-fuer-weihnachten.pdf", true},
    };
    openFile(cards(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        printseam::reset();
        setProfile("[windows]\ndevice=Laser,RECORD," + c.port + "\n");
        std::string whole, shown, tip;
        // The control is read while card 1 is drawn, because the dialog is gone after the job. The
        // field's text, the text as displayed and the tooltip are three separate things here.
        printseam::onCall([&](const Call& call) {
            if (cardOf(call) != 1 || !statusDialog) return;
            whole = testseam::controlText(*statusDialog, 803);
            shown = testseam::shownText(*statusDialog, 803);
            tip = testseam::toolTip(*statusDialog, 803);
        });
        window->printAllRecords();
        // The dialog gets the full port, not printerPort, which is cut to 11 characters.
        EXPECT_EQ(whole, c.port);
        if (c.shortened) {
            EXPECT_EQ(shown.rfind("…", 0), 0u) << shown;
            // The last 11 characters survive the shortening, so the file name's ending stays
            // readable.
            EXPECT_EQ(shown.substr(shown.size() - 11), "nachten.pdf") << shown;
            EXPECT_EQ(tip, c.port);
        } else {
            EXPECT_EQ(shown, c.port);
            // A port that fits gets no tooltip, as it would only repeat the field.
            EXPECT_EQ(tip, "");
        }
    }
}

TEST_F(PrintJobTest, AFailedDocumentStartShowsTheMessageAndNothingElse) {
    openFile(cards(3));
    // STARTDOC itself is refused, so no document is open: no ABORTDOC follows, and the status
    // dialog, which comes after a successful start, is not shown.
    printseam::failNextEscape(STARTDOC, 0);
    testseam::expectMessageBox("Druck nicht möglich!");
    window->printAllRecords();
    EXPECT_EQ(printseam::escapes(), std::vector<int>{STARTDOC});
    EXPECT_TRUE(printseam::textOuts().empty());
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].text, "Druck nicht möglich!");
    EXPECT_TRUE(testseam::dialogsShown().empty());
}

TEST_F(PrintJobTest, AnEmptyFilePrintsNothing) {
    openFile({});
    window->printAllRecords();
    // The job returns before it looks up a printer, so an empty file gives neither output nor an
    // error message.
    EXPECT_TRUE(printseam::creations().empty());
    EXPECT_TRUE(printseam::calls().empty());
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_TRUE(testseam::dialogsShown().empty());
}

TEST_F(PrintJobTest, DruckPrintsTheBufferAloneAndNothingOnANewRecord) {
    openFile(cards(8));
    window->currentRecord = 7;
    std::vector<Status> shown;
    printseam::onCall([&](const Call& c) {
        if (cardOf(c) != 0) shown.push_back(status());
    });
    std::vector<int> dialogsAfterNew;
    // 99 cannot be mistaken for the expected 1, so the test also fails if the dialog callback
    // never runs.
    std::size_t creationsAfterNew = 99;
    HWND dialogWindow = nullptr;
    // Dialog 300 is the record entry dialog and 121 its print button. The steps run while the
    // dialog is open: print record 7 with unsaved typing, go to a new record, then press print
    // again.
    testseam::onDialog(300, [&](TDialog& d) {
        dialogWindow = d.HWindow;
        // What is typed is not in the buffer: the print shows record 7.
        testseam::selectAll(d, 102);
        testseam::typeInto(d, 102, "Getippt");
        testseam::click(d, 121);
        // The answer No has to be ready before the next click, which brings up the question about
        // the unsaved typing.
        testseam::expectMessageBox("Änderungen speichern?", IDNO);
        testseam::click(d, 125);  // "Neu", the typing given up
        testseam::click(d, 121);
        // Taken right after the second press, so that a dialog or a printer lookup caused by the
        // new record would show in these values.
        dialogsAfterNew = testseam::dialogsShown();
        creationsAfterNew = printseam::creations().size();
    });
    window->editCurrentRecord();

    EXPECT_EQ(cardsAt(), (std::vector<std::pair<int, int>>{{7, 100}}));
    EXPECT_EQ(printseam::escapes(), (std::vector<int>{STARTDOC, NEWFRAME, ENDDOC}));
    // One entry of empty strings: the dialog is open during the print, otherwise status() would
    // have given "(none)".
    EXPECT_EQ(shown, (std::vector<Status>{{"", "", "", ""}})) << "the status dialog shows no values";
    EXPECT_EQ(dialogsAfterNew, (std::vector<int>{300, 307})) << "nothing shown for the new record";
    EXPECT_EQ(creationsAfterNew, 1u) << "no printer looked up for the new record";
    EXPECT_EQ(statusDialog, nullptr);

    // A failure is reported over the record entry dialog.
    printseam::reset();
    testseam::reset();
    setProfile("[windows]\ndevice=Laserdrucker,LASERDRV,LPT1:\n");
    testseam::expectMessageBox("Druck nicht möglich!");
    testseam::onDialog(300, [&](TDialog& d) {
        dialogWindow = d.HWindow;
        testseam::click(d, 121);
    });
    window->editCurrentRecord();
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    // The message box is owned by the entry dialog from which the print was started, not by the
    // main window behind it.
    EXPECT_EQ(testseam::messageBoxes()[0].owner, dialogWindow);
}

TEST_F(PrintJobTest, TheStatusShowsRecordNumbersBeyondSixteenBits) {
    auto* d = new TPrintStatusDialog(nullptr);
    ASSERT_NE(GetApplicationObject()->MakeWindow(d), nullptr);
    // The record is passed as an index from 0 and shown from 1, so 39999 appears as 40000; the
    // page is shown as passed. In 16 bits 70000 would come out as 70000 - 65536 = 4464, and 40000
    // would turn negative if signed.
    d->showProgress(39999, 70000);
    EXPECT_EQ(testseam::controlText(*d, 800), "40000");
    EXPECT_EQ(testseam::controlText(*d, 801), "70000");
    d->ShutDownWindow();
}

}  // namespace
