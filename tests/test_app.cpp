// SPDX-License-Identifier: GPL-3.0-or-later
// The application frame: the menu before and after an open, the title, the
// about box, keys while a dialog is open, and the order of shut-down.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "base/file_ops.h"
#include "tests/support/started_app.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using testseam::Key;

namespace {

class AppTest : public fixtures::StartedAppTest {
protected:
    // F3 and a file name typed into the open dialog.
    // Opens `name` (a new file: the user agrees to create it) by F3.
    void openByKey(const std::string& name) {
        const std::string made = (std::filesystem::current_path() / (name + ".ADB")).string();
        testseam::expectMessageBox("Die Datei " + made + " existiert nicht. Neu anlegen?", IDYES);
        testseam::answerFileDialog(SD_FILEOPEN, name);
        testseam::pressWindowKey(*window, Key::F3);
    }
};

struct MenuState {
    int id;
    bool atStart;
};
constexpr MenuState MENU_STATES[] = {
    {CM_OPEN, true},   {CM_SAVEAS, false}, {CM_PRINT, false},  {CM_EXIT, true},  {CM_EDIT, false},
    {CM_LAYOUT, false}, {CM_OPTIONS, false}, {CM_PURGE, false}, {CM_ABOUT, true},
};

}  // namespace

// Before an open only open, exit and about can be given; a grayed command
// does nothing whether chosen or typed.  A successful open enables all.
TEST_F(AppTest, MenuBeforeAndAfterAnOpen) {
    EXPECT_EQ(testseam::windowTitle(*window), "Kartolin");
    for (const MenuState& m : MENU_STATES)
        EXPECT_EQ(testseam::menuItemEnabled(*window, m.id), m.atStart) << m.id;

    for (const MenuState& m : MENU_STATES)
        if (!m.atStart) testseam::chooseMenuItem(*window, m.id);
    testseam::pressWindowKey(*window, Key::F2);
    EXPECT_TRUE(testseam::dialogsShown().empty());
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_FALSE(window->dbFile.isOpen());

    // The path is shown as the user reads it, umlauts included.
    fs::create_directory("Müller");
    fs::current_path("Müller");
    openByKey("adressen");
    ASSERT_TRUE(window->dbFile.isOpen());
    const std::string path = (dir / "Müller" / "adressen.ADB").string();
    EXPECT_EQ(testseam::windowTitle(*window), "Kartolin-[" + path + "]");
    for (const MenuState& m : MENU_STATES) EXPECT_TRUE(testseam::menuItemEnabled(*window, m.id)) << m.id;
}

TEST_F(AppTest, KeysDoNothingWhileADialogIsOpen) {
    bool stillOne = false;
    testseam::onDialog(SD_FILEOPEN, [&](TDialog& d) {
        testseam::pressWindowKey(*window, Key::F3);
        testseam::pressWindowKey(*window, Key::F2);
        testseam::pressWindowKey(*window, Key::AltF4);
        stillOne = testseam::dialogOpen(d) && testseam::dialogsShown().size() == 1;
        testseam::click(d, IDCANCEL);
    });
    testseam::pressWindowKey(*window, Key::F3);
    EXPECT_TRUE(stillOne);
    EXPECT_EQ(testseam::dialogsShown(), std::vector<int>{SD_FILEOPEN});
    ASSERT_EQ(app->MainWindow, window);
    EXPECT_EQ(testseam::windowTitle(*window), "Kartolin");
}

TEST_F(AppTest, AboutBoxBeforeAndAfterAnOpen) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        if (opened) openByKey("adressen");
        const std::string title = testseam::windowTitle(*window);
        const std::size_t boxes = testseam::messageBoxes().size();
        testseam::answerMessageBoxes({IDOK});
        testseam::chooseMenuItem(*window, CM_ABOUT);
        ASSERT_EQ(testseam::messageBoxes().size(), boxes + 1);
        const testseam::MessageBoxCall& box = testseam::messageBoxes().back();
        EXPECT_EQ(box.owner, window->HWindow);
        EXPECT_EQ(box.caption, "Info über Kartolin");
        EXPECT_EQ(box.style, MB_OK | MB_ICONINFORMATION);
        std::vector<std::string> lines;
        std::istringstream text(box.text);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Kartolin Version 1.0");
        EXPECT_FALSE(lines[1].empty());
        EXPECT_FALSE(lines[2].empty());
        EXPECT_EQ(testseam::windowTitle(*window), title);
    }
}

// "Beenden", Alt+F4 and the close box all end the run the same way, with no
// question: the address file is closed, and only then is "KARTOL.CFG"
// written.  The probe looks at the address file's descriptor when the
// settings file's first file operation comes.
namespace {
struct CloseProbe {
    static inline int fd = -1;
    static inline bool looked = false, closedFirst = false;
    static int hook(fileops::Op) {
        if (!looked) {
            looked = true;
            closedFirst = ::fcntl(fd, F_GETFD) == -1 && !fs::exists("KARTOL.CFG");
        }
        return 0;
    }
};
}  // namespace

TEST_F(AppTest, EveryWayOutClosesTheFileBeforeWritingTheSettings) {
    enum Way { Beenden, AltF4, CloseBox };
    for (Way way : {Beenden, AltF4, CloseBox}) {
        SCOPED_TRACE(way);
        if (app == nullptr) start();
        fs::remove("KARTOL.CFG");
        fixtures::writeAddressFile("adr.ADB", {});
        ASSERT_EQ(window->dbFile.open("adr.ADB"), 0);
        CloseProbe::fd = window->dbFile.fd();
        CloseProbe::looked = CloseProbe::closedFirst = false;
        faults::setHook(&CloseProbe::hook);
        switch (way) {
            case Beenden: testseam::chooseMenuItem(*window, CM_EXIT); break;
            case AltF4: testseam::pressWindowKey(*window, Key::AltF4); break;
            case CloseBox: testseam::closeWindow(*window); break;
        }
        testseam::processEvents();
        EXPECT_EQ(app->MainWindow, nullptr);
        faults::setHook(nullptr);
        EXPECT_TRUE(CloseProbe::looked);
        EXPECT_TRUE(CloseProbe::closedFirst);
        EXPECT_EQ(fixtures::readBytes("KARTOL.CFG").size(), 36u);
        EXPECT_TRUE(testseam::messageBoxes().empty());
        if (app->MainWindow == nullptr) app.reset();
    }
}
