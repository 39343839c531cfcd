// SPDX-License-Identifier: GPL-3.0-or-later
// The window-system layer: dialogs from templates, the transfer rules on
// real widgets, input rules, and the file dialog on a Linux file system.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/ansi.h"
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

// The remark takes no line below its last visible one, as its template
// (no automatic scrolling) makes the old edit do; a stored remark with more
// lines than fit gets a scroll bar instead of hiding them.
TEST_F(LayerTest, RemarkLinesStayInSight) {
    Buffer b;
    std::memset(&b, 0, sizeof b);
    Buffer tall = sample();
    std::strcpy(tall.bemerkung, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9");
    testseam::onDialog(300, [&](TDialog& d) {
        for (int line = 1; line <= 9; ++line) testseam::typeInto(d, 109, std::to_string(line) + "\n");
        EXPECT_GT(testseam::beeps(), 0) << "the refused lines beep";
        EXPECT_TRUE(testseam::wholeTextVisible(d, 109));
        EXPECT_FALSE(testseam::hasVerticalScrollBar(d, 109));
        testseam::click(d, 1);
    });
    GetApplicationObject()->ExecDialog(new EntryDialog(&b));
    const std::string typed = b.bemerkung;
    const auto lines = std::count(typed.begin(), typed.end(), '\n');
    EXPECT_GE(lines, 3) << typed;
    EXPECT_LT(lines, 9) << typed;

    testseam::onDialog(300, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 109), "1\n2\n3\n4\n5\n6\n7\n8\n9");
        EXPECT_TRUE(testseam::hasVerticalScrollBar(d, 109));
        // Typing within it stays possible; one more line is refused.
        int before = testseam::beeps();
        testseam::typeInto(d, 109, "x");
        EXPECT_EQ(testseam::beeps(), before);
        testseam::pressKey(d, 109, Key::CtrlEnter);
        EXPECT_EQ(testseam::beeps(), before + 1);
        testseam::click(d, 1);
    });
    GetApplicationObject()->ExecDialog(new EntryDialog(&tall));
    EXPECT_STREQ(tall.bemerkung, "x1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9");
}

// What an edit refuses to take gives a beep; what it takes does not.
TEST_F(LayerTest, RefusedCharactersBeep) {
    struct Case {
        int control;
        const char* typed;
        const char* shown;
        int beeps;
    } cases[] = {
        {107, "ř", "", 1},          // outside Windows-1252
        {107, "Łö", "ö", 1},
        {105, "abcd", "ABC", 1},    // beyond the field's three characters
        {106, "12345678", "12345678", 0},
        {109, "ř€", "€", 1},        // the remark too
    };
    Buffer b;
    std::memset(&b, 0, sizeof b);
    testseam::onDialog(300, [&](TDialog& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            int before = testseam::beeps();
            testseam::typeInto(d, c.control, c.typed);
            EXPECT_EQ(testseam::controlText(d, c.control), c.shown);
            EXPECT_EQ(testseam::beeps() - before, c.beeps);
        }
    });
    GetApplicationObject()->ExecDialog(new EntryDialog(&b));
}

// A remark the user edits keeps every character that was not touched: a
// no-break space stays one, a CR or LF on its own stays as it was.
TEST_F(LayerTest, AnEditedRemarkKeepsWhatTheUserDidNotTouch) {
    struct Case {
        const char* stored;
        const char* back;
    } cases[] = {
        {"Tel.\xA0" "0221\xA0" "12", "xTel.\xA0" "0221\xA0" "12"},
        {"a\rb", "xa\rb"},
        {"a\nb\r\nc", "xa\nb\r\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Buffer b = sample();
        std::memset(b.bemerkung, 0, sizeof b.bemerkung);
        std::strcpy(b.bemerkung, c.stored);
        testseam::onDialog(300, [](TDialog& d) {
            testseam::typeInto(d, 109, "x");  // at the start, where the cursor is
            testseam::click(d, 1);
        });
        GetApplicationObject()->ExecDialog(new EntryDialog(&b));
        EXPECT_EQ(std::string(b.bemerkung), c.back);
    }
}

// Each press of a mnemonic is one press of its button, however fast they
// come (held down on auto-repeat, or typed quickly).
TEST_F(LayerTest, EveryMnemonicPressActsOnce) {
    struct Counting : EntryDialog {
        explicit Counting(Buffer* b) : EntryDialog(b) {
            respondTo(122, &Counting::next);
            respondTo(112, &Counting::toggle);
        }
        void next() { ++presses; }
        void toggle() { ++toggles; }
        int presses = 0, toggles = 0;
    };
    Buffer b = sample();
    int presses = -1;
    testseam::onDialog(300, [&](TDialog& d) {
        for (int i = 0; i < 10; ++i) testseam::pressMnemonic(d, 'c');  // "Nä&chster"
        testseam::processEventsFor(300);
        presses = static_cast<Counting&>(d).presses;
    });
    GetApplicationObject()->ExecDialog(new Counting(&b));
    EXPECT_EQ(presses, 10);

    // The check box "&Gelöscht" toggles on every press, and takes the focus.
    int toggles = -1;
    bool focused = false;
    testseam::onDialog(300, [&](TDialog& d) {
        for (int i = 0; i < 4; ++i) testseam::pressMnemonic(d, 'g');
        testseam::processEventsFor(300);
        toggles = static_cast<Counting&>(d).toggles;
        focused = testseam::hasFocus(d, 112);
    });
    GetApplicationObject()->ExecDialog(new Counting(&b));
    EXPECT_EQ(toggles, 4);
    EXPECT_TRUE(focused);
}

// Only a template's default push button is the default: Qt would make the
// first push button the default where the template names none.
TEST_F(LayerTest, OkIsTheDefaultButtonOnlyWhereTheTemplateSaysSo) {
    const std::pair<int, bool> cases[] = {{300, true}, {301, false}, {303, true},
                                          {304, false}, {305, false}, {SD_FILEOPEN, true}};
    for (auto [id, isDefault] : cases) {
        bool ran = false;
        testseam::onDialog(id, [&, isDefault = isDefault](TDialog& d) {
            ran = true;
            EXPECT_EQ(testseam::isDefaultButton(d, IDOK), isDefault) << d.ResourceId;
        });
        GetApplicationObject()->ExecDialog(new TDialog(nullptr, id));
        EXPECT_TRUE(ran) << id;
    }
}

// The layout dialog's two print-form words behind their radio buttons.
struct Words {
    std::uint16_t card, list;
    bool operator==(const Words&) const = default;
};
struct RadioDialog : TDialog {
    explicit RadioDialog(Words* w) : TDialog(nullptr, 304) {
        new TRadioButton(this, 511, nullptr);
        new TRadioButton(this, 512, nullptr);
        TransferBuffer = w;
    }
};

// The two print-form words are set as stored, whatever they hold; only a
// click on one of the radio buttons sets it and clears the other.
TEST_F(LayerTest, RadioWordsChangeOnlyByAClick) {
    struct Case {
        Words stored;
        int click;  // 0: none
        Words back;
    } cases[] = {
        {{1, 1}, 0, {1, 1}}, {{0, 0}, 0, {0, 0}}, {{1, 0}, 0, {1, 0}}, {{0, 1}, 0, {0, 1}},
        {{1, 1}, 512, {0, 1}}, {{1, 0}, 511, {1, 0}}, {{0, 0}, 511, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.card << c.stored.list << " click " << c.click);
        Words w = c.stored;
        testseam::onDialog(304, [&](TDialog& d) {
            if (c.click) testseam::click(d, c.click);
            testseam::click(d, IDOK);
        });
        EXPECT_EQ(GetApplicationObject()->ExecDialog(new RadioDialog(&w)), IDOK);
        EXPECT_TRUE(w == c.back) << w.card << w.list;
    }
}

// A radio group is one Tab stop, entered at its checked button (the first
// where none or both are); the arrow keys move round the group and click
// the button they reach.
TEST_F(LayerTest, ARadioGroupIsOneTabStopAndTheArrowsMoveInIt) {
    const struct {
        Words stored;
        int entry;
    } cases[] = {{{1, 0}, 511}, {{0, 1}, 512}, {{0, 0}, 511}, {{1, 1}, 511}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.card << c.stored.list);
        Words w = c.stored;
        testseam::onDialog(304, [&](TDialog& d) {
            testseam::pressKey(d, 509, Key::Tab);  // from "Bemerkung"
            EXPECT_TRUE(testseam::hasFocus(d, c.entry));
            testseam::pressKey(d, c.entry, Key::Tab);
            EXPECT_TRUE(testseam::hasFocus(d, 513));  // "Bezeichner", past the group
            testseam::pressKey(d, 513, Key::ShiftTab);
            EXPECT_TRUE(testseam::hasFocus(d, c.entry));
        });
        GetApplicationObject()->ExecDialog(new RadioDialog(&w));
        EXPECT_TRUE(w == c.stored);
    }

    Words w{1, 0};
    testseam::onDialog(304, [&](TDialog& d) {
        const struct {
            int from;
            Key key;
            int to;
        } steps[] = {{511, Key::Down, 512}, {512, Key::Down, 511}, {511, Key::Up, 512}, {512, Key::Left, 511},
                     {511, Key::Right, 512}};
        for (const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << s.from << " -> " << s.to);
            testseam::pressKey(d, s.from, s.key);
            EXPECT_TRUE(testseam::hasFocus(d, s.to));
            EXPECT_TRUE(testseam::isChecked(d, s.to));
            EXPECT_FALSE(testseam::isChecked(d, s.from));
        }
        testseam::pressKey(d, 509, Key::Tab);  // the Tab stop went with the check
        EXPECT_TRUE(testseam::hasFocus(d, 512));
        testseam::click(d, IDOK);
    });
    EXPECT_EQ(GetApplicationObject()->ExecDialog(new RadioDialog(&w)), IDOK);
    EXPECT_TRUE(w == (Words{0, 1}));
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

// ---- The profile ---------------------------------------------------------------

// win.ini is read only from a plain file and only up to a bound; anything
// else under its name reads as no profile, at once.  Each look-up runs in a
// child process, so that one that hangs fails the test instead of stopping
// it.
TEST_F(LayerTest, TheProfileIsReadOnlyFromAPlainFileUpToItsBound) {
    const std::filesystem::path ini = dir / "kartolin" / "win.ini";
    std::filesystem::create_directories(ini.parent_path());
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* value;
    } cases[] = {
        {"a plain file; blanks and tabs at the end are not part of the value",
         [&] { std::ofstream(ini) << "[windows]\nport=Laser, LPT1: \t \r\n"; }, "Laser, LPT1:"},
        {"the entry beyond the bound",
         [&] { std::ofstream(ini) << "[windows]\n" << std::string(64 * 1024, ';') << "\nport=fern\n"; }, "keiner"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }, "keiner"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", ini); }, "keiner"},
        {"a folder", [&] { std::filesystem::create_directory(ini); }, "keiner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(ini);
        c.make();
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char value[80];
            int n = GetProfileString("windows", "port", "keiner", value, sizeof value);
            (void)!::write(out[1], value, static_cast<std::size_t>(n));
            ::_exit(0);
        }
        ::close(out[1]);
        std::string got;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 3000) > 0) {
            char buf[80];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "the look-up did not end";
        EXPECT_EQ(got, c.value);
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

// ---- The file dialog ----------------------------------------------------------

std::string runFileDialog(int templateId, const std::string& start, std::function<void(TDialog&)> script) {
    char path[4096];
    std::strcpy(path, start.c_str());
    testseam::onDialog(templateId, std::move(script));
    int r = GetApplicationObject()->ExecDialog(new TFileDialog(nullptr, templateId, path, sizeof path));
    return r == IDOK ? std::string(path) : std::string("<cancel>");
}

std::string runOpenDialog(const char* start, std::function<void(TDialog&)> script) {
    return runFileDialog(SD_FILEOPEN, start, std::move(script));
}

std::function<void(TDialog&)> typeAndOk(const std::string& typed) {
    return [typed](TDialog& d) {
        testseam::selectAll(d, 4095);
        testseam::typeInto(d, 4095, typed);
        testseam::click(d, IDOK);
    };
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

// A file name is the file system's bytes, not record text: it may hold any
// character, blanks are part of it, and the case-insensitive match only
// helps to open a name that does not exist as typed.
TEST_F(FileDialogTest, NamesAreTakenAsTyped) {
    std::filesystem::create_directory(dir / "日本");
    std::filesystem::create_directory(dir / "alt\xE9");  // a folder in old bytes
    for (const char* f : {" adr.adb", "adr.adb", "klein.ADB"}) std::ofstream(dir / f) << "";
    struct Case {
        int dialog;
        const char* typed;
        std::filesystem::path expected;
    } cases[] = {
        {SD_FILEOPEN, "日本/adr", dir / "日本" / "adr"},
        {SD_FILESAVE, "日本/adr", dir / "日本" / "adr"},
        {SD_FILEOPEN, "ŘÍZENÍ.adb", dir / "ŘÍZENÍ.adb"},
        {SD_FILEOPEN, " adr.adb", dir / " adr.adb"},
        {SD_FILEOPEN, "adr.adb  ", dir / "adr.adb  "},
        {SD_FILEOPEN, "KLEIN.adb", dir / "klein.ADB"},   // opening: the file meant
        {SD_FILESAVE, "KLEIN.adb", dir / "KLEIN.adb"},   // saving as: exactly the name
        {SD_FILEOPEN, "alté/x.adb", dir / "alt\xE9" / "x.adb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::filesystem::current_path(dir);
        EXPECT_EQ(runFileDialog(c.dialog, "*.ADB", typeAndOk(c.typed)), c.expected.string());
    }
}

// Folders whose names are not UTF-8 are entered, shown readably and used in
// the path; a relative name where the current folder is gone stays relative
// (its open fails), never one under "/".
TEST_F(FileDialogTest, FoldersAreUsedByTheirBytes) {
    const std::filesystem::path old = dir / "Br\xFC" "cke";
    std::filesystem::create_directory(old);
    std::ofstream(old / "x.adb") << "";
    std::string shownPath;
    EXPECT_EQ(runOpenDialog("*.ADB", [&](TDialog& d) {
                  auto dirs = testseam::listItems(d, 4092);
                  auto it = std::find(dirs.begin(), dirs.end(), "[Brücke]");
                  ASSERT_NE(it, dirs.end());
                  testseam::doubleClickListItem(d, 4092, static_cast<int>(it - dirs.begin()));
                  shownPath = testseam::controlText(d, 4094);
                  EXPECT_EQ(testseam::listItems(d, 4093), std::vector<std::string>{"x.adb"});
                  testseam::doubleClickListItem(d, 4093, 0);
              }),
              (old / "x.adb").string());
    EXPECT_EQ(shownPath, dir.string() + "/Brücke");

    std::filesystem::create_directory(dir / "weg");
    std::filesystem::current_path(dir / "weg");
    std::filesystem::remove(dir / "weg");
    EXPECT_EQ(runOpenDialog("*.ADB", typeAndOk("adr")), "adr");
    std::filesystem::current_path(dir);
}

// By keyboard: Enter on "Verzeichnisse" goes into that folder (it is not OK
// for the name in the edit); Alt+D and Down select the first file first.
TEST_F(FileDialogTest, FoldersAndFilesByKeyboard) {
    std::ofstream(dir / "adr.adb") << "";
    std::filesystem::create_directory(dir / "daten");
    for (const char* f : {"x.adb", "y.adb"}) std::ofstream(dir / "daten" / f) << "";
    std::string got = runOpenDialog("*.ADB", [&](TDialog& d) {
        testseam::selectListItem(d, 4093, 0);  // "adr.adb" into the name edit
        ASSERT_EQ(testseam::listItems(d, 4092)[1], "[daten]");
        testseam::selectListItem(d, 4092, 1);
        testseam::pressKey(d, 4092, Key::Enter);
        ASSERT_TRUE(testseam::dialogOpen(d));
        EXPECT_EQ(testseam::listItems(d, 4093), (std::vector<std::string>{"x.adb", "y.adb"}));
        testseam::pressMnemonic(d, 'd');
        EXPECT_TRUE(testseam::hasFocus(d, 4093));
        testseam::pressKey(d, 4093, Key::Down);
        EXPECT_EQ(testseam::listSelection(d, 4093), 0);
        EXPECT_EQ(testseam::controlText(d, 4095), "x.adb");
        testseam::pressKey(d, 4093, Key::Enter);
    });
    EXPECT_EQ(got, (dir / "daten" / "x.adb").string());
}

// "Pfad:" shows the end of a long path (the folder's own name), shortened
// at the left with "…", and the whole path as its tooltip.
TEST_F(FileDialogTest, ALongPathShowsItsEnd) {
    const std::filesystem::path deep = dir / "ein-recht-langer-ordnername" / "noch-einer-darunter" / "Ziel";
    std::filesystem::create_directories(deep);
    runOpenDialog((deep / "*.ADB").string().c_str(), [&](TDialog& d) {
        const std::string shown = testseam::shownText(d, 4094);
        EXPECT_EQ(shown.rfind("…", 0), 0u) << shown;
        EXPECT_GT(shown.size(), std::string("…/Ziel").size()) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 5), "/Ziel") << shown;
        EXPECT_EQ(testseam::toolTip(d, 4094), deep.string());
        EXPECT_EQ(testseam::controlText(d, 4094), deep.string());
    });
    runOpenDialog("/tmp/*.ADB", [&](TDialog& d) {
        EXPECT_EQ(testseam::shownText(d, 4094), "/tmp");
        EXPECT_EQ(testseam::toolTip(d, 4094), "");
    });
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
