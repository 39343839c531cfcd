// The window-system layer: dialogs from templates, the transfer rules on
// real widgets, input rules, and the file dialog on a Linux file system.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ansi.h"
#include "platform/owl.h"
#include "platform/testseam.h"
#include "store/address_record.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::TempDirTest;
using testseam::Key;

// The entry dialog's template on a record buffer, with plain controls (no
// program code involved).
using Buffer = AddressRecord;

class EntryDialog : public TDialog {
public:
    EntryDialog(Buffer* b) : TDialog(nullptr, 300) {
        new TEdit(this, 101, 13);
        new TEdit(this, 102, 24);
        new TEdit(this, 103, 24);
        new TEdit(this, 104, 24);
        new TEdit(this, 105, 4);
        new TEdit(this, 106, 9);
        new TEdit(this, 107, 27);
        new TEdit(this, 108, 17);
        new TEdit(this, 109, 160);
        new TCheckBox(this, 112, nullptr);
        new TStatic(this, 130, 10);  // takes no part in the transfer
        TransferBuffer = b;
    }
};

Buffer sample() {
    Buffer b;
    std::memset(&b, 0, sizeof b);
    std::strcpy(b.anrede, "Herrn");
    std::strcpy(b.name, "Meierhofer-Schmidt");
    std::strcpy(b.ort, "K\xF6ln");  // Köln in Windows-1252
    std::strcpy(b.bemerkung, "a\r\nb");
    b.geloescht = 1;
    return b;
}

using LayerTest = TempDirTest;

TEST_F(LayerTest, TransferFillsControlsAndWritesBackOnlyTextAndNul) {
    Buffer b = sample();
    Buffer before = b;
    testseam::onDialog(300, [](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 101), "Herrn");
        EXPECT_EQ(testseam::controlText(d, 107), "Köln");
        EXPECT_EQ(testseam::controlText(d, 109), "a\nb");
        EXPECT_TRUE(testseam::isChecked(d, 112));
        EXPECT_EQ(testseam::controlText(d, 130), "0000000");  // untouched by the transfer
        // Shorten the name: only "Ma" and a NUL are written.
        testseam::selectAll(d, 102);
        testseam::typeInto(d, 102, "Ma");
        testseam::click(d, 112);  // untick
        testseam::click(d, 1);
    });
    EXPECT_EQ(GetApplicationObject()->ExecDialog(new EntryDialog(&b)), IDOK);
    EXPECT_STREQ(b.name, "Ma");
    EXPECT_EQ(0, std::memcmp(b.name + 3, before.name + 3, sizeof b.name - 3))
        << "the bytes behind the new NUL must stay";
    EXPECT_EQ(b.geloescht, 0);
    EXPECT_EQ(0, std::memcmp(b.bemerkung, "a\r\nb\0", 5));
    EXPECT_EQ(0, std::memcmp(&b, &before, offsetof(AddressRecord, name)));
}

TEST_F(LayerTest, CancelEscapeAndCloseBoxCopyNothing) {
    enum How { EscapeKey, CancelButton, CloseBox };
    for (How how : {EscapeKey, CancelButton, CloseBox}) {
        Buffer b = sample();
        Buffer before = b;
        bool ran = false;
        testseam::onDialog(300, [how, &ran](TDialog& d) {
            ran = true;
            testseam::selectAll(d, 102);
            testseam::typeInto(d, 102, "Neu");
            if (how == EscapeKey) testseam::pressKey(d, 102, Key::Escape);
            if (how == CancelButton) testseam::click(d, 2);
            if (how == CloseBox) testseam::closeDialog(d);
            EXPECT_FALSE(testseam::dialogOpen(d)) << how;
        });
        EXPECT_EQ(GetApplicationObject()->ExecDialog(new EntryDialog(&b)), IDCANCEL);
        ASSERT_TRUE(ran);
        EXPECT_EQ(0, std::memcmp(&b, &before, sizeof b));
    }
}

TEST_F(LayerTest, CheckBoxWordIsTickedOnlyByOne) {
    for (std::uint16_t stored : {0, 1, 2, 256}) {
        Buffer b = sample();
        b.geloescht = stored;
        testseam::onDialog(300, [stored](TDialog& d) {
            EXPECT_EQ(testseam::isChecked(d, 112), stored == 1) << stored;
            testseam::click(d, 1);
        });
        GetApplicationObject()->ExecDialog(new EntryDialog(&b));
        EXPECT_EQ(b.geloescht, stored == 1 ? 1 : 0) << stored;
    }
}

TEST_F(LayerTest, InputRules) {
    Buffer b;
    std::memset(&b, 0, sizeof b);
    testseam::onDialog(300, [](TDialog& d) {
        // Limits count characters: 23 for a 24-byte field, umlauts one each.
        testseam::typeInto(d, 102, "ÄÖÜäöüßabcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(testseam::controlText(d, 102), "ÄÖÜäöüßabcdefghijklmnop");
        // Capitals as typed, umlauts too; ß has no capital and stays.
        testseam::typeInto(d, 105, "aöß!");
        EXPECT_EQ(testseam::controlText(d, 105), "AÖß");
        // What Windows-1252 cannot hold cannot be typed.
        testseam::typeInto(d, 107, "Łódź €");
        EXPECT_EQ(testseam::controlText(d, 107), "ód €");
        // The remark: Ctrl+Enter types a line break, Enter presses OK.
        testseam::typeInto(d, 109, "x");
        testseam::pressKey(d, 109, Key::CtrlEnter);
        testseam::typeInto(d, 109, "y");
        testseam::pressKey(d, 109, Key::Enter);
        EXPECT_FALSE(testseam::dialogOpen(d));
    });
    EXPECT_EQ(GetApplicationObject()->ExecDialog(new EntryDialog(&b)), IDOK);
    EXPECT_EQ(std::string(b.name), ansiFromUtf8("ÄÖÜäöüßabcdefghijklmnop"));
    EXPECT_EQ(b.name[23], '\0');
    EXPECT_EQ(std::string(b.land), ansiFromUtf8("AÖß"));
    EXPECT_EQ(0, std::memcmp(b.bemerkung, "x\r\ny\0", 5));
}

TEST_F(LayerTest, RemarkLimitCountsLineBreaksAsTwo) {
    Buffer b;
    std::memset(&b, 0, sizeof b);
    testseam::onDialog(300, [](TDialog& d) {
        testseam::typeInto(d, 109, std::string(157, 'r'));
        testseam::pressKey(d, 109, Key::CtrlEnter);  // 159: fits
        testseam::pressKey(d, 109, Key::CtrlEnter);  // 161: refused
        testseam::typeInto(d, 109, "zz");            // refused
        testseam::click(d, 1);
    });
    GetApplicationObject()->ExecDialog(new EntryDialog(&b));
    EXPECT_EQ(std::strlen(b.bemerkung), 159u);
    EXPECT_EQ(0, std::memcmp(b.bemerkung + 157, "\r\n", 2));
}

// What the program puts into the remark is never taken for typing: a stored
// remark comes back as it was, however long or odd, even when the dialog
// showed a shorter one before.
TEST_F(LayerTest, AStoredRemarkComesBackAsItWas) {
    struct Case {
        const char* what;
        std::string remark;  // the field's bytes (at most 160)
        std::string back;    // what OK writes back (the text and its NUL)
    } cases[] = {
        {"the full field without NUL: its last byte becomes the NUL", std::string(160, 'r'),
         std::string(159, 'r')},
        {"line breaks counted twice beyond the limit", std::string(100, 'a') + std::string(59, '\n'),
         std::string(100, 'a') + std::string(59, '\n')},
        {"lone CR and LF bytes", "a\rb\nc\r\nd", "a\rb\nc\r\nd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b = sample();
        Buffer shorter = sample();
        std::strcpy(shorter.bemerkung, "vorher");
        std::memset(b.bemerkung, 0, sizeof b.bemerkung);
        std::memcpy(b.bemerkung, c.remark.data(), c.remark.size());
        bool ran = false;
        testseam::onDialog(300, [&](TDialog& d) {
            ran = true;
            // Show a short remark first, then the stored one, as stepping does.
            d.TransferBuffer = &shorter;
            d.TransferData(TF_SETDATA);
            d.TransferBuffer = &b;
            d.TransferData(TF_SETDATA);
            testseam::click(d, 1);
        });
        GetApplicationObject()->ExecDialog(new EntryDialog(&b));
        ASSERT_TRUE(ran);
        EXPECT_EQ(std::string(b.bemerkung), c.back);
    }
}

TEST_F(LayerTest, DialogProportionsFollowTheTemplate) {
    Buffer b = sample();
    bool ran = false;
    testseam::onDialog(300, [&ran](TDialog& d) {
        ran = true;
        // Name edit 95 x 12 units, OK button 38 x 14: the ratio of widths
        // is the ratio of units.
        auto name = testseam::controlRect(d, 102);
        auto ok = testseam::controlRect(d, 1);
        EXPECT_NEAR(double(name.width) / ok.width, 95.0 / 38.0, 0.1);
        EXPECT_GT(name.height, 10);
        // The mnemonic of "&Name" moves to its edit; tab order is template order.
        testseam::pressKey(d, 101, Key::Tab);
        EXPECT_TRUE(testseam::hasFocus(d, 102));
        testseam::pressMnemonic(d, 'o');  // "&Ort"
        EXPECT_TRUE(testseam::hasFocus(d, 107));
    });
    GetApplicationObject()->ExecDialog(new EntryDialog(&b));
    EXPECT_TRUE(ran);
}

TEST_F(LayerTest, MessageBoxesAndBeepsAreRecorded) {
    testseam::answerMessageBoxes({IDCANCEL});
    EXPECT_EQ(MessageBox(nullptr, "Wollen Sie?", "Fr\xE4ge", MB_ICONQUESTION | MB_OKCANCEL), IDCANCEL);
    MessageBeep(0);
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].caption, "Fräge");
    EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONQUESTION | MB_OKCANCEL);
    EXPECT_EQ(testseam::beeps(), 1);
}

// ---- The file dialog ----------------------------------------------------------

std::string runOpenDialog(const char* start, std::function<void(TDialog&)> script) {
    char path[4096];
    std::strcpy(path, start);
    testseam::onDialog(SD_FILEOPEN, std::move(script));
    int r = GetApplicationObject()->ExecDialog(new TFileDialog(nullptr, SD_FILEOPEN, path, sizeof path));
    return r == IDOK ? std::string(path) : std::string("<cancel>");
}

using FileDialogTest = TempDirTest;

TEST_F(FileDialogTest, ListsAddressFilesOfEitherCaseAndDirectories) {
    for (const char* f : {"adr.adb", "ALT.ADB", "brief.txt", "Mixed.Adb"}) std::ofstream(dir / f) << "";
    std::filesystem::create_directory(dir / "daten");
    std::filesystem::create_directory(dir / ".versteckt");
    runOpenDialog("*.ADB", [&](TDialog& d) {
        EXPECT_EQ(testseam::listItems(d, 4093), (std::vector<std::string>{"adr.adb", "ALT.ADB", "Mixed.Adb"}));
        auto dirs = testseam::listItems(d, 4092);
        EXPECT_EQ(dirs.front(), "[..]");
        EXPECT_NE(std::find(dirs.begin(), dirs.end(), "[daten]"), dirs.end());
        EXPECT_EQ(std::find(dirs.begin(), dirs.end(), "[.versteckt]"), dirs.end());
        EXPECT_EQ(testseam::controlText(d, 4094), dir.string());
    });
}

TEST_F(FileDialogTest, ReturnsFullPathAsSpelledOnDisk) {
    std::ofstream(dir / "adr.adb") << "";
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        const char* typed;
        std::filesystem::path expected;
    } cases[] = {
        {"adr.adb", dir / "adr.adb"},
        {"ADR.ADB", dir / "adr.adb"},      // the file on disk, not a new one
        {"neu", dir / "neu"},              // no extension added
        {"sub/x.adb", dir / "sub/x.adb"},  // relative to the listed directory
        {"/tmp/abs.adb", "/tmp/abs.adb"},
    };
    for (const Case& c : cases) {
        std::string got = runOpenDialog("*.ADB", [&](TDialog& d) {
            testseam::selectAll(d, 4095);
            testseam::typeInto(d, 4095, c.typed);
            testseam::click(d, 1);
        });
        EXPECT_EQ(got, c.expected.string()) << c.typed;
    }
}

// A name that is not UTF-8 (Latin-1 bytes from an old archive) is listed
// readably and chosen, by the list or by typing, with its bytes on disk.
TEST_F(FileDialogTest, NamesInOldBytesAreListedAndChosenAsTheyAreOnDisk) {
    const std::string raw = "caf\xE9.adb";
    std::ofstream(dir / raw) << "";
    const std::string expected = (dir / raw).string();
    EXPECT_EQ(runOpenDialog("*.ADB", [](TDialog& d) {
                  EXPECT_EQ(testseam::listItems(d, 4093), std::vector<std::string>{"café.adb"});
                  testseam::doubleClickListItem(d, 4093, 0);
              }),
              expected);
    EXPECT_EQ(runOpenDialog("*.ADB", [](TDialog& d) {
                  testseam::selectAll(d, 4095);
                  testseam::typeInto(d, 4095, "CAFÉ.ADB");
                  testseam::click(d, 1);
              }),
              expected);
}

TEST_F(FileDialogTest, WildcardsAndDirectoriesDoNotEndTheDialog) {
    std::filesystem::create_directory(dir / "daten");
    std::ofstream(dir / "daten" / "x.adb") << "";
    std::ofstream(dir / "daten" / "y.txt") << "";
    std::string got = runOpenDialog("*.ADB", [&](TDialog& d) {
        testseam::selectAll(d, 4095);
        testseam::typeInto(d, 4095, "daten");
        testseam::click(d, 1);  // enters the directory
        EXPECT_TRUE(testseam::dialogOpen(d));
        EXPECT_EQ(testseam::listItems(d, 4093), (std::vector<std::string>{"x.adb"}));
        testseam::selectAll(d, 4095);
        testseam::typeInto(d, 4095, "*.txt");
        testseam::click(d, 1);
        EXPECT_EQ(testseam::listItems(d, 4093), (std::vector<std::string>{"y.txt"}));
        testseam::doubleClickListItem(d, 4093, 0);
    });
    EXPECT_EQ(got, (dir / "daten" / "y.txt").string());
    EXPECT_EQ(std::filesystem::current_path(), dir / "daten") << "moving through directories moves the current directory";
}

TEST_F(FileDialogTest, DirectoryListNavigatesUp) {
    std::filesystem::create_directory(dir / "a");
    std::ofstream(dir / "top.adb") << "";
    std::filesystem::current_path(dir / "a");
    std::string got = runOpenDialog("*.ADB", [&](TDialog& d) {
        EXPECT_TRUE(testseam::listItems(d, 4093).empty());
        testseam::doubleClickListItem(d, 4092, 0);  // [..]
        EXPECT_EQ(testseam::listItems(d, 4093), (std::vector<std::string>{"top.adb"}));
        testseam::click(d, 2);
    });
    EXPECT_EQ(got, "<cancel>");
}

}  // namespace
