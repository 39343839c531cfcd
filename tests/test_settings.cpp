// SPDX-License-Identifier: GPL-3.0-or-later
// The settings: what "KARTOL.CFG" holds after a run, what a run takes from
// it, and what the layout and options dialogs change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "settings/settings.h"
#include "app/settings_dialogs.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/started_app.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// The new settings files left beside the old one (hidden, named after it).
int temporariesIn(const fs::path& d) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(d)) {
        std::string name = e.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        n += name.rfind(".KARTOL.CFG.", 0) == 0;
    }
    return n;
}

void putWord(Bytes& b, std::size_t at, std::uint16_t w) {
    b[at] = static_cast<unsigned char>(w & 0xFF);
    b[at + 1] = static_cast<unsigned char>(w >> 8);
}

// The 36 bytes a first run writes.
Bytes defaultFile() {
    Bytes b(36, 0);
    const std::uint16_t words[] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < 12; ++i) putWord(b, 2 * i, words[i]);
    b[24] = '5';
    b[28] = '5';
    putWord(b, 32, 0);  // includeDeleted
    putWord(b, 34, 1);  // saveConfig
    return b;
}

Bytes bytesOf(const TMyWindow& w) {
    Bytes b(36);
    std::memcpy(b.data(), &w.layout, 32);
    std::memcpy(b.data() + 32, &w.options, 4);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

class ConfigFile : public fixtures::TempDirTest {};

// One run of the program's settings: the file before, what the window takes
// from it, and the file after the window is gone.
TEST_F(ConfigFile, WhatARunReadsAndWrites) {
    Bytes odd = defaultFile();
    putWord(odd, 2, 7);     // a flag the dialog never writes
    putWord(odd, 18, 2);    // cardForm 2
    putWord(odd, 32, 9);    // includeDeleted non-zero but not 1
    std::memcpy(&odd[24], "12\0x", 4);   // bytes behind the NUL kept
    std::memcpy(&odd[28], "9999", 4);    // no NUL at all

    Bytes shortFile = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // printAnrede..printLand 0
    Bytes shortExpected = defaultFile();
    std::fill(shortExpected.begin(), shortExpected.begin() + 10, 0);

    Bytes unsaved = defaultFile();
    putWord(unsaved, 0, 0);
    putWord(unsaved, 34, 0);  // saveConfig 0: this run keeps the file as it is

    struct Case {
        const char* name;
        std::optional<Bytes> before;
        Bytes read;   // the layout and options after construction
        Bytes after;  // the file once the window is destroyed
    } cases[] = {
        {"no file", std::nullopt, defaultFile(), defaultFile()},
        {"file of the defaults", defaultFile(), defaultFile(), defaultFile()},
        {"short file", shortFile, shortExpected, shortExpected},
        {"long file", concat(odd, {0xAA, 0xBB, 0xCC, 0xDD}), odd, odd},
        {"odd values", odd, odd, odd},
        {"saving switched off", unsaved, unsaved, unsaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("KARTOL.CFG");
        if (c.before) fixtures::writeBytes("KARTOL.CFG", *c.before);
        auto* w = new TMyWindow(nullptr, "Kartolin");
        EXPECT_EQ(bytesOf(*w), c.read);
        delete w;
        EXPECT_EQ(fixtures::readBytes("KARTOL.CFG"), c.after);
        EXPECT_EQ(temporariesIn("."), 0);
    }
}

// The file is replaced, never rewritten in place: a second name on the old
// file keeps the old bytes.  The file goes to the directory that is current
// when the window goes.
TEST_F(ConfigFile, WrittenAsANewFileInTheCurrentDirectory) {
    Bytes old = defaultFile();
    putWord(old, 20, 1);  // listForm
    fixtures::writeBytes("KARTOL.CFG", old);
    fs::create_hard_link("KARTOL.CFG", "old-name");

    auto* w = new TMyWindow(nullptr, "Kartolin");
    w->layout.withLabels = 1;
    delete w;
    Bytes labelled = old;
    putWord(labelled, 22, 1);
    EXPECT_EQ(fixtures::readBytes("KARTOL.CFG"), labelled);
    EXPECT_EQ(fixtures::readBytes("old-name"), old);

    fs::create_directory("elsewhere");
    w = new TMyWindow(nullptr, "Kartolin");
    w->layout.withLabels = 0;
    fs::current_path("elsewhere");
    delete w;
    fs::current_path(dir);
    EXPECT_EQ(fixtures::readBytes("elsewhere/KARTOL.CFG"), old);
    EXPECT_EQ(fixtures::readBytes("KARTOL.CFG"), labelled);

    // Where the file cannot be put in place, the run still ends quietly.
    fs::remove("KARTOL.CFG");
    fs::create_directory("KARTOL.CFG");
    w = new TMyWindow(nullptr, "Kartolin");
    EXPECT_FALSE(w->writeConfigFile());
    delete w;
    EXPECT_TRUE(fs::is_directory("KARTOL.CFG"));
    EXPECT_EQ(temporariesIn("."), 0);
    EXPECT_TRUE(testseam::messageBoxes().empty());
    fs::remove("KARTOL.CFG");

    // A link left under the new file's name is not written through.
    fixtures::writeBytes("victim", {'k', 'e', 'e', 'p'});
    fs::create_symlink("victim", "KARTOL.CF$");
    w = new TMyWindow(nullptr, "Kartolin");
    delete w;
    EXPECT_EQ(fixtures::readBytes("victim"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fixtures::readBytes("KARTOL.CFG").size(), 36u);
    EXPECT_FALSE(fs::is_symlink("KARTOL.CFG"));

    // A pipe of that name is no configuration file and does not block the start.
    fs::remove("KARTOL.CFG");
    ASSERT_EQ(::mkfifo("KARTOL.CFG", 0600), 0);
    w = new TMyWindow(nullptr, "Kartolin");
    EXPECT_FALSE(w->readConfigFile());
    w->options.saveConfig = 0;
    delete w;
}

// A pipe or a device under the name, or behind a link of that name, is no
// configuration file: it is neither read nor replaced by one (a link to
// /dev/null would otherwise have a regular file put in place of the device).
TEST_F(ConfigFile, ASpecialFileUnderTheNameIsNeverReplaced) {
    PrintLayout layout;
    ProcessingOptions options;
    setDefaultLayout(layout);
    setDefaultOptions(options);
    fs::create_directory("daten");
    struct Case {
        const char* pipe;  // made as a pipe
        const char* link;  // a link "KARTOL.CFG" to the pipe, or none
    };
    const Case cases[] = {{"KARTOL.CFG", nullptr}, {"kartol.cfg", nullptr}, {"daten/rohr", "daten/rohr"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pipe);
        ASSERT_EQ(::mkfifo(c.pipe, 0600), 0);
        if (c.link) fs::create_symlink(c.link, "KARTOL.CFG");
        EXPECT_FALSE(readConfigFile(".", layout, options));
        EXPECT_FALSE(writeConfigFile(".", layout, options));
        EXPECT_EQ(fs::symlink_status(c.pipe).type(), fs::file_type::fifo);
        EXPECT_EQ(fs::exists(fs::symlink_status("KARTOL.CFG")), c.link != nullptr || std::string(c.pipe) == "KARTOL.CFG");
        EXPECT_EQ(temporariesIn("."), 0);
        EXPECT_EQ(temporariesIn("daten"), 0);
        fs::remove(c.pipe);
        if (c.link) fs::remove("KARTOL.CFG");
    }
}

// Another user's settings in a shared folder are neither taken nor
// replaced, nor is a link followed that is not the folder owner's or ours:
// the next run would take that user's layout, and writing through a
// planted link would replace whatever file of ours it points to.
TEST_F(ConfigFile, AnotherUsersSettingsFileIsNeitherReadNorReplaced) {
    PrintLayout layout;
    ProcessingOptions options;
    setDefaultLayout(layout);
    setDefaultOptions(options);
    Bytes planted = defaultFile();
    putWord(planted, 0, 0);
    fs::permissions(".", fs::perms(0755));
    constexpr uid_t NOBODY = 65534;
    struct Case {
        const char* what;
        bool needsRoot;
        void (*plant)();
    } cases[] = {
        {"another user's file", true,
         [] { ASSERT_EQ(::chown("KARTOL.CFG", NOBODY, NOBODY), 0); }},
        {"another user's link to a file of ours", true,
         [] {
             fs::rename("KARTOL.CFG", "eigen.dat");
             fs::create_symlink("eigen.dat", "KARTOL.CFG");
             ASSERT_EQ(::lchown("KARTOL.CFG", NOBODY, NOBODY), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fixtures::writeBytes("KARTOL.CFG", planted);
        c.plant();
        const char* file = fs::exists("eigen.dat") ? "eigen.dat" : "KARTOL.CFG";
        PrintLayout readLayout = layout;
        ProcessingOptions readOptions = options;
        EXPECT_FALSE(readConfigFile(".", readLayout, readOptions));
        EXPECT_EQ(readLayout.printAnrede, 1);
        EXPECT_FALSE(writeConfigFile(".", layout, options));
        EXPECT_EQ(fixtures::readBytes(file), planted);
        EXPECT_EQ(temporariesIn("."), 0);
        fs::remove("KARTOL.CFG");
        fs::remove("eigen.dat");
    }
    // The control: the same file as ours is taken.
    fixtures::writeBytes("KARTOL.CFG", planted);
    fs::permissions("KARTOL.CFG", fs::perms(0644));
    EXPECT_TRUE(readConfigFile(".", layout, options));
    EXPECT_EQ(layout.printAnrede, 0);
}

// The file functions on their own: the name in any case, the permissions,
// a link kept, and the new bytes synced before they replace the old.
TEST_F(ConfigFile, ReplacedUnderItsOwnNameWithItsPermissionsAndBehindItsLink) {
    PrintLayout layout;
    ProcessingOptions options;
    setDefaultLayout(layout);
    setDefaultOptions(options);
    layout.listForm = 1;
    Bytes written = defaultFile();
    putWord(written, 20, 1);
    Bytes old = defaultFile();
    putWord(old, 0, 0);

    // Copied from the old system in lower case: read and written back under
    // that name, its permissions kept.
    fixtures::writeBytes("kartol.cfg", old);
    fs::permissions("kartol.cfg", fs::perms::owner_read | fs::perms::owner_write);
    PrintLayout readLayout{};
    ProcessingOptions readOptions{};
    ASSERT_TRUE(readConfigFile(dir.string(), readLayout, readOptions));
    EXPECT_EQ(readLayout.printAnrede, 0);
    ASSERT_TRUE(writeConfigFile(dir.string(), layout, options));
    EXPECT_EQ(fixtures::readBytes("kartol.cfg"), written);
    EXPECT_EQ(fs::status("kartol.cfg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists("KARTOL.CFG"));
    fs::remove("kartol.cfg");

    // Behind a link: the file it points to is replaced, the link stays.
    fs::create_directory("daten");
    fixtures::writeBytes("daten/echt.cfg", old);
    fs::create_symlink("daten/echt.cfg", "KARTOL.CFG");
    ASSERT_TRUE(writeConfigFile(".", layout, options));
    EXPECT_TRUE(fs::is_symlink("KARTOL.CFG"));
    EXPECT_EQ(fixtures::readBytes("daten/echt.cfg"), written);
    EXPECT_EQ(temporariesIn("."), 0);
    EXPECT_EQ(temporariesIn("daten"), 0);
    fs::remove("KARTOL.CFG");

    // The new file is synced before it takes the old one's place, and its
    // name after; when it cannot be written or synced, the old file stays.
    {
        OpLog log;
        ASSERT_TRUE(writeConfigFile(".", layout, options));
        const auto& ops = OpLog::ops;
        const auto rename = std::find(ops.begin(), ops.end(), fileops::Op::Rename);
        ASSERT_NE(rename, ops.end());
        EXPECT_NE(std::find(ops.begin(), rename, fileops::Op::Sync), rename) << "the file before its rename";
        EXPECT_NE(std::find(rename, ops.end(), fileops::Op::Sync), ops.end()) << "the directory after it";
    }
    using fileops::Op;
    for (Op op : {Op::Write, Op::Sync, Op::Rename}) {
        SCOPED_TRACE(int(op));
        fixtures::writeBytes("KARTOL.CFG", old);
        {
            Fault fault(op, 1, EIO);
            EXPECT_FALSE(writeConfigFile(".", layout, options));
        }
        EXPECT_EQ(fixtures::readBytes("KARTOL.CFG"), old);
        EXPECT_EQ(temporariesIn("."), 0);
    }
}

// The dialogs run on a started application, as the user sees them.
using SettingsDialogs = fixtures::StartedAppTest;

enum class Ending { Ok, Abbruch, CloseKey };

void endDialog(TDialog& d, Ending how) {
    switch (how) {
        case Ending::Ok: testseam::click(d, IDOK); break;
        case Ending::Abbruch: testseam::click(d, IDCANCEL); break;
        case Ending::CloseKey: testseam::pressKey(d, 0, testseam::Key::Escape); break;
    }
}

TEST_F(SettingsDialogs, LayoutDialogShowsAndStoresTheLayout) {
    for (Ending how : {Ending::Ok, Ending::Abbruch, Ending::CloseKey}) {
        SCOPED_TRACE(static_cast<int>(how));
        setDefaultLayout(window->layout);
        window->layout.rightMargin[3] = 'z';  // behind the NUL: untouched unless OK writes "123"
        const PrintLayout before = window->layout;
        std::vector<bool> shown;
        std::string left, right, typed;
        testseam::onDialog(DLG_LAYOUT, [&](TDialog& d) {
            for (int id : {501, 502, 503, 504, 505, 506, 507, 508, 509, 511, 512, 513})
                shown.push_back(testseam::isChecked(d, id));
            left = testseam::controlText(d, 520);
            right = testseam::controlText(d, 530);
            testseam::click(d, 501);
            testseam::click(d, 509);
            testseam::click(d, 512);
            testseam::click(d, 513);
            testseam::selectAll(d, 520);
            testseam::typeInto(d, 520, "12");
            testseam::selectAll(d, 530);
            testseam::typeInto(d, 530, "1234");
            typed = testseam::controlText(d, 530);
            endDialog(d, how);
        });
        window->CMLayout();

        EXPECT_EQ(shown, (std::vector<bool>{true, true, true, true, true, true, true, true, false,
                                            true, false, false}));
        EXPECT_EQ(left, "5");
        EXPECT_EQ(right, "5");
        EXPECT_EQ(typed, "123");  // a fourth character is refused
        if (how == Ending::Ok) {
            PrintLayout expected = before;
            expected.printAnrede = 0;
            expected.printBemerkung = 1;
            expected.cardForm = 0;
            expected.listForm = 1;
            expected.withLabels = 1;
            std::memcpy(expected.leftMargin, "12\0", 3);
            std::memcpy(expected.rightMargin, "123\0", 4);
            EXPECT_EQ(std::memcmp(&window->layout, &expected, sizeof expected), 0);
        } else {
            EXPECT_EQ(std::memcmp(&window->layout, &before, sizeof before), 0);
        }
    }
}

TEST_F(SettingsDialogs, OptionsDialogShowsAndStoresTheOptions) {
    for (Ending how : {Ending::Ok, Ending::Abbruch, Ending::CloseKey}) {
        SCOPED_TRACE(static_cast<int>(how));
        window->options = {0, 1};
        bool deletedShown = true, saveShown = false;
        testseam::onDialog(DLG_OPTIONS, [&](TDialog& d) {
            deletedShown = testseam::isChecked(d, 501);
            saveShown = testseam::isChecked(d, 502);
            testseam::click(d, 501);
            testseam::click(d, 502);
            endDialog(d, how);
        });
        window->CMOptions();
        EXPECT_FALSE(deletedShown);
        EXPECT_TRUE(saveShown);
        const ProcessingOptions expected = how == Ending::Ok ? ProcessingOptions{1, 0}
                                                             : ProcessingOptions{0, 1};
        EXPECT_EQ(window->options.includeDeleted, expected.includeDeleted);
        EXPECT_EQ(window->options.saveConfig, expected.saveConfig);
    }
}

// Unticking "Konfiguration speichern" spares the file of this run only: the
// next run starts from the old settings with saving switched on.
TEST_F(SettingsDialogs, UntickedSavingKeepsTheOldFile) {
    stop();
    Bytes old = defaultFile();
    putWord(old, 0, 0);
    fixtures::writeBytes("KARTOL.CFG", old);
    start();

    window->layout.printName = 0;
    testseam::onDialog(DLG_OPTIONS, [](TDialog& d) {
        testseam::click(d, 502);
        testseam::click(d, IDOK);
    });
    window->CMOptions();
    stop();
    EXPECT_EQ(fixtures::readBytes("KARTOL.CFG"), old);

    start();
    bool saveShown = false;
    testseam::onDialog(DLG_OPTIONS, [&](TDialog& d) { saveShown = testseam::isChecked(d, 502); });
    window->CMOptions();
    EXPECT_TRUE(saveShown);
    EXPECT_EQ(bytesOf(*window), old);
}
