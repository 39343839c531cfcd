// SPDX-License-Identifier: GPL-3.0-or-later
// The keys a desktop user expects of the main window: F10 and a lone Alt
// press for the menu bar, F1 for the manual.
#include <algorithm>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "app/manual.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testseam::Key;

namespace {

class WindowKeys : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fixtures::writeAddressFile(dir / "ADR.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
        app.InitInstance();
        ASSERT_NE(app.MainWindow, nullptr);
        window = static_cast<TMyWindow*>(app.MainWindow);
        testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
        testseam::chooseMenuItem(*window, CM_OPEN);
        ASSERT_TRUE(window->dbFile.isOpen());
    }
    void TearDown() override {
        if (app.MainWindow) app.MainWindow->ShutDownWindow();
        TempDirTest::TearDown();
    }
    TAddressApp app{"Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL};
    TMyWindow* window = nullptr;
};

// F10 or a lone Alt press highlights the first menu without opening it; the
// arrow keys move along the bar, Down opens the menu, Escape leaves the bar
// and the list has the keys again.  Alt held for another key is no lone
// press.
TEST_F(WindowKeys, F10AndALoneAltTakeTheMenuBar) {
    const struct {
        const char* what;
        std::vector<Key> keys;
        std::string highlighted;
        bool open;
    } cases[] = {
        {"F10", {Key::F10}, "&Datei", false},
        {"lone Alt", {Key::AltDown, Key::AltUp}, "&Datei", false},
        {"F10, right twice", {Key::F10, Key::Right, Key::Right}, "&Optionen", false},
        {"Alt, left from the first", {Key::AltDown, Key::AltUp, Key::Left}, "&Hilfe", false},
        {"F10, down opens", {Key::F10, Key::Right, Key::Down}, "&Satz", true},
        {"F10, Escape", {Key::F10, Key::Escape}, "", false},
        {"Alt held for another key", {Key::AltDown, Key::Down, Key::AltUp}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (Key k : c.keys) testseam::pressWindowKey(*window, k);
        bool open = false;
        EXPECT_EQ(testseam::activeMenuTitle(*window, &open), c.highlighted);
        EXPECT_EQ(open, c.open);
        // Out of the bar again, whatever the keys left open.
        for (int i = 0; i < 2 && !testseam::activeMenuTitle(*window).empty(); ++i)
            testseam::pressWindowKey(*window, Key::Escape);
        EXPECT_EQ(testseam::activeMenuTitle(*window), "");
    }
    // The list has the keys again: Down moves in it as before.
    testseam::pressWindowKey(*window, Key::Home);
    EXPECT_EQ(testseam::listView(*window).selected, 0);
}

// F1 shows the manual beside the window, with its headings listed and a
// search field; the main window goes on taking input meanwhile; F1 in a
// dialog opens it where the manual names that dialog; Escape closes it.
// The plain page as man renders it stays for where no HTML was made.
TEST_F(WindowKeys, F1ShowsTheManualBesideTheWindowWithItsHeadings) {
    const std::string page = renderManualPage(manualPagePlaces(), 70);
    if (page.empty() || manualHtmlFile().empty()) GTEST_SKIP() << "no man program or manual here";
    EXPECT_NE(page.find("kartolin - Adresskartei für Postanschriften"), std::string::npos);
    EXPECT_EQ(page.find('\b'), std::string::npos);
    EXPECT_EQ(renderManualPage({(dir / "fehlt.1").string(), "relative.1"}), "");
    EXPECT_NE(builtInHelpText().find("F10"), std::string::npos);

    fixtures::writeAddressFile("adr.ADB", {fixtures::journalCard(), fixtures::journalCard()});
    testseam::answerFileDialog(SD_FILEOPEN, "adr");
    testseam::pressWindowKey(*window, Key::F3);
    testseam::pressWindowKey(*window, Key::F1);
    testseam::HelpView help = testseam::helpView();
    ASSERT_TRUE(help.visible);
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
    const std::vector<std::string> headings = {"BEZEICHNUNG", "ÜBERSICHT", "BESCHREIBUNG", "DAS FENSTER"};
    ASSERT_GE(help.contents.size(), headings.size());
    EXPECT_EQ(std::vector<std::string>(help.contents.begin(), help.contents.begin() + 4), headings);
    // Each form of the synopsis is read whole, not cut into narrow columns.
    for (const char* form : {"kartolin [DATEI.ADB]",
                             "kartolin export [--format=vcard|vcard3|vcard21|csv] [--encoding=windows-1252] [--deleted] "
                             "DATEI.ADB [ZIEL]",
                             "kartolin duplicates [--deleted] [--merge=GRUPPE [--dry-run]] DATEI.ADB"})
        EXPECT_NE(std::find(help.paragraphs.begin(), help.paragraphs.end(), form), help.paragraphs.end()) << form;
    // Not modal: the list of cards still moves under the keys.
    testseam::pressWindowKey(*window, Key::Home);
    EXPECT_EQ(testseam::listView(*window).selected, 0);
    testseam::searchInHelp("Statuszeile");
    help = testseam::helpView();
    EXPECT_NE(help.place.find("Statuszeile"), std::string::npos) << help.place;
    EXPECT_TRUE(help.placeInView);
    EXPECT_EQ(help.selected, "Statuszeile");
    // A word the manual does not hold marks nothing, not the hit of its
    // beginning typed a moment before.
    testseam::searchInHelp("Statuszeilex");
    EXPECT_EQ(testseam::helpView().selected, "");
    testseam::pressEscapeInHelp();
    EXPECT_FALSE(testseam::helpView().visible);

    // From the record dialog: the manual where it names "Datenerfassung".
    testseam::onDialog(300, [&](TDialog& d) {
        testseam::pressKey(d, 0, Key::F1);
        const testseam::HelpView there = testseam::helpView();
        EXPECT_TRUE(there.visible);
        EXPECT_NE(there.place.find("Datenerfassung"), std::string::npos) << there.place;
        EXPECT_TRUE(there.placeAtTop) << "the place is in view but not at the top of the page";
        testseam::click(d, IDCANCEL);
    });
    testseam::pressWindowKey(*window, Key::F2);
}

}  // namespace
