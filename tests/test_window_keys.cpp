// SPDX-License-Identifier: GPL-3.0-or-later
// The keys a desktop user expects of the main window: F10 and a lone Alt
// press for the menu bar, F1 for the manual.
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

// F1 shows the manual page as man renders it, to read and scroll; Escape
// closes the window.  Where no page renders, the help text stands in.
TEST_F(WindowKeys, F1ShowsTheManualInAWindowThatEscapeCloses) {
    const std::string page = renderManualPage(manualPagePlaces(), 70);
    if (page.empty()) GTEST_SKIP() << "no man program or manual page here";
    EXPECT_NE(page.find("kartolin - Adresskartei für Postanschriften"), std::string::npos);
    EXPECT_EQ(page.find('\b'), std::string::npos);
    EXPECT_EQ(renderManualPage({(dir / "fehlt.1").string(), "relative.1"}), "");

    bool shown = false;
    testseam::onDialog(314, [&](TDialog& d) {
        shown = true;
        const std::string text = testseam::controlText(d, 801);
        EXPECT_NE(text.find("BEZEICHNUNG\n       kartolin - Adresskartei für Postanschriften"), std::string::npos);
        EXPECT_NE(text.find("Datei -> Öffnen (F3)"), std::string::npos);
        EXPECT_TRUE(testseam::hasFocus(d, 801));
        // Reading is not typing: the page stays as it was.
        testseam::typeInto(d, 801, "xyz");
        EXPECT_EQ(testseam::controlText(d, 801), text);
        testseam::pressKey(d, 801, Key::PageDown);
        testseam::pressKey(d, 801, Key::Escape);
        EXPECT_FALSE(testseam::dialogOpen(d));
    });
    testseam::pressWindowKey(*window, Key::F1);
    EXPECT_TRUE(shown);
    EXPECT_NE(builtInHelpText().find("F10"), std::string::npos);
}

}  // namespace
