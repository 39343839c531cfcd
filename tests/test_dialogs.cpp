// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs as the started program shows them: Qt's own texts in German,
// and the open command where the current folder has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/resource.h"
#include "tests/support/started_app.h"

namespace {

using DialogsTest = fixtures::StartedAppTest;

// What Qt draws itself, such as an edit's context menu, comes from Qt's
// German translations; the program's own texts stay as they are.
TEST_F(DialogsTest, QtsOwnTextsAreGerman) {
    std::vector<std::string> items;
    std::string ok;
    testseam::onDialog(SD_FILEOPEN, [&](TDialog& d) {
        items = testseam::contextMenuItems(d, 4095);
        ok = testseam::controlText(d, IDOK);
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_OPEN);
    for (const char* german : {"Rückgängig", "Wiederherstellen", "Ausschneiden", "Kopieren", "Einfügen",
                               "Löschen", "Alles auswählen"})
        EXPECT_NE(std::find(items.begin(), items.end(), german), items.end()) << german;
    EXPECT_EQ(ok, "&OK");
}

// A relative name typed where the current folder no longer exists gets the
// open failure message; nothing is opened or made anywhere else.
TEST_F(DialogsTest, ARelativeNameWithoutACurrentFolderIsNotOpened) {
    const std::filesystem::path gone = dir / "weg";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    const std::filesystem::path stray = "/kartolin-test-weg.ADB";
    testseam::answerFileDialog(SD_FILEOPEN, "kartolin-test-weg");
    testseam::answerMessageBoxes({IDOK});
    testseam::chooseMenuItem(*window, CM_OPEN);
    std::filesystem::current_path(dir);
    const bool madeAtRoot = std::filesystem::exists(stray);
    std::error_code ec;
    std::filesystem::remove(stray, ec);
    EXPECT_FALSE(madeAtRoot);
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].text.rfind("Die Datei konnte nicht geöffnet werden:", 0), 0u)
        << testseam::messageBoxes()[0].text;
    EXPECT_FALSE(window->dbFile.isOpen());
    EXPECT_FALSE(testseam::menuItemEnabled(*window, CM_EDIT));
}

// A file chosen from "Dateien" is opened itself, also when another file
// differs from it only in case; a typed name that does not exist as typed
// finds the file that differs only in case.
TEST_F(DialogsTest, AChosenFileOpensExactlyThatFile) {
    const AddressRecord record = fixtures::makeRecord(fixtures::sampleAddress());
    fixtures::writeAddressFile(dir / "adr.adb", {record});
    fixtures::writeAddressFile(dir / "ADR.ADB", {record, record});
    fixtures::writeAddressFile(dir / "Mixed.Adb", {});
    struct Case {
        const char* entry;  // chosen from the list, or typed
        bool typed;
        const char* opened;
        int records;
    } cases[] = {
        {"adr.adb", false, "adr.adb", 1},
        {"ADR.ADB", false, "ADR.ADB", 2},
        {"Mixed.Adb", false, "Mixed.Adb", 0},
        {"mixed.adb", true, "Mixed.Adb", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        if (c.typed) {
            testseam::answerFileDialog(SD_FILEOPEN, c.entry);
        } else {
            testseam::onDialog(SD_FILEOPEN, [&](TDialog& d) {
                auto files = testseam::listItems(d, 4093);
                auto it = std::find(files.begin(), files.end(), c.entry);
                ASSERT_NE(it, files.end());
                testseam::doubleClickListItem(d, 4093, static_cast<int>(it - files.begin()));
            });
        }
        testseam::chooseMenuItem(*window, CM_OPEN);
        EXPECT_EQ(std::string(window->filePath), (dir / c.opened).string());
        EXPECT_EQ(window->recordCount, c.records);
        EXPECT_TRUE(testseam::messageBoxes().empty());
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "adr.adb"), 304u) << "no file was changed";
    EXPECT_EQ(std::filesystem::file_size(dir / "ADR.ADB"), 608u);
}

// Every dialog shows its texts whole and as written: no button, check box,
// radio button or control's label narrower than its text, and no text whose
// letters went through a second UTF-8 encoding ("Ã¼" for "ü", "Â»" for "»").
TEST_F(DialogsTest, EveryDialogShowsItsTextsWholeAndAsWritten) {
    const auto twiceEncoded = [](std::string_view t) {
        for (std::size_t i = 0; i + 3 < t.size(); ++i) {
            const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
            if (b(0) == 0xC3 && b(1) >= 0x82 && b(1) <= 0x9F && b(2) == 0xC2 && b(3) >= 0x80 && b(3) <= 0xBF)
                return true;
        }
        return false;
    };
    for (const DialogTemplate* t : allDialogTemplates()) {
        SCOPED_TRACE("dialog " + std::to_string(t->id) + " \"" + t->caption + "\"");
        EXPECT_FALSE(twiceEncoded(t->caption));
        for (const ControlTemplate& c : t->controls) EXPECT_FALSE(twiceEncoded(c.text)) << c.text;
        std::vector<std::string> cut;
        bool shown = false;
        testseam::onDialog(t->id, [&](TDialog& d) {
            shown = true;
            cut = testseam::cutTexts(d);
            testseam::closeDialog(d);
        });
        GetApplicationObject()->ExecDialog(new TDialog(nullptr, t->id));
        EXPECT_TRUE(shown);
        for (const std::string& text : cut) ADD_FAILURE() << "cut: " << text;
    }
}

}  // namespace
