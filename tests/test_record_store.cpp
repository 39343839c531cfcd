// SPDX-License-Identifier: GPL-3.0-or-later
// The record store: opening with the forced extension, loading, saving with
// its question and its rollback, new, next and previous.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "app/main_window.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"


namespace fs = std::filesystem;
using fixtures::Fields;
using fixtures::makeRecord;
using fixtures::bytesOf;
using fixtures::readBytes;

namespace {

AddressRecord card(int i, std::uint16_t geloescht = 0) {
    return makeRecord({.anrede = "Frau", .name = "Name" + std::to_string(i), .vorname = "Vor", .strasse = "Weg " + std::to_string(i),
                       .land = "D", .plz = "1000" + std::to_string(i % 10), .ort = "Köln", .telefon = "0221",
                       .bemerkung = "Zeile 1\r\nZeile 2", .geloescht = geloescht});
}

std::vector<AddressRecord> cards(int n) {
    std::vector<AddressRecord> v;
    for (int i = 1; i <= n; ++i) v.push_back(card(i));
    return v;
}

bool sameRecord(const AddressRecord& a, const AddressRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class RecordStore : public fixtures::TempDirTest {
protected:
    TMyWindow w{nullptr, "Kartolin"};

    // Chooses `typed` in the open dialog, as the user types it.
    void open(const std::string& typed) {
        testseam::answerFileDialog(SD_FILEOPEN, typed);
        w.openAddressFile();
    }
    std::string path(const std::string& name) { return (dir / name).string(); }
    // Opens a name that does not exist yet; the user agrees to create it.
    void create(const std::string& typed) {
        testseam::expectMessageBox("Die Datei " + path(typed + ".ADB") + " existiert nicht. Neu anlegen?", IDYES);
        open(typed);
    }
};

TEST_F(RecordStore, OpenForcesTheExtensionAndNeverHidesAFileThatDiffersInCase) {
    struct Case {
        const char* typed;
        const char* existing;  // created beforehand with `records` records and `tail` extra bytes
        int records, tail;
        const char* opened;
    };
    const Case cases[] = {
        {"adr.txt", "adr.ADB", 3, 0, "adr.ADB"},
        {"adr", "adr.ADB", 3, 0, "adr.ADB"},
        {"alt.dir/adr.adb", "alt.dir/adr.ADB", 2, 92, "alt.dir/adr.ADB"},
        {"adr.adb", "adr.adb", 2, 92, "adr.adb"},  // copied from the old system in lower case
        {"Kunden.txt", "KUNDEN.ADB", 1, 0, "KUNDEN.ADB"},
        {"café", "caf\xE9.adb", 1, 0, "caf\xE9.adb"},  // a name in Latin-1 bytes, from an old archive
        {"neu", nullptr, 0, 0, "neu.ADB"},  // created empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        fs::remove_all(dir / "alt.dir");
        for (auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        std::vector<unsigned char> before;
        if (c.existing) {
            fs::create_directories((dir / c.existing).parent_path());
            before = bytesOf(cards(c.records));
            before.insert(before.end(), c.tail, 0xAB);
            fixtures::writeBytes(dir / c.existing, before);
        }
        if (!c.existing) create(c.typed); else open(c.typed);
        EXPECT_EQ(std::string(w.filePath), path(c.opened));
        EXPECT_EQ(w.Title, "Kartolin-[" + path(c.opened) + "]");
        EXPECT_EQ(w.recordCount, c.records);
        EXPECT_EQ(w.currentRecord, c.records);
        ASSERT_TRUE(w.dbFile.isOpen());
        EXPECT_EQ(readBytes(dir / c.opened), before);
        // Nothing was created beside the file that was opened.
        int files = 0;
        for (auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
        EXPECT_EQ(files, 1);
        ASSERT_EQ(testseam::messageBoxes().size(), c.existing ? 0u : 1u);
        testseam::reset();
    }
    // A name that does not exist, not to be created: nothing is made, the
    // file open before stays open.
    testseam::expectMessageBox("Die Datei " + path("Tippfehler.ADB") + " existiert nicht. Neu anlegen?", IDNO);
    open("Tippfehler");
    EXPECT_FALSE(fs::exists(dir / "Tippfehler.ADB"));
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(std::string(w.filePath), path("neu.ADB"));
    EXPECT_TRUE(w.dbFile.isOpen());
}

TEST_F(RecordStore, AFailedOpenOrACancelKeepsTheOpenFile) {
    fixtures::writeAddressFile("adr.ADB", cards(3));
    fs::create_directory("ordner.ADB");
    fixtures::writeAddressFile("gesperrt.ADB", cards(1));
    fs::permissions("gesperrt.ADB", fs::perms::owner_read);
    open("adr.ADB");
    const std::string title = w.Title;
    ASSERT_EQ(w.recordCount, 3);

    struct Case {
        const char* typed;
        bool message;
    };
    std::vector<Case> cases = {{"ordner", true}, {"fehlt/adr", true}, {nullptr, false}};
    if (::geteuid() != 0) cases.push_back({"gesperrt", true});  // root may write anyway
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancel");
        testseam::reset();
        if (c.message) testseam::answerMessageBoxes({IDOK});
        if (c.typed)
            open(c.typed);
        else {
            testseam::onDialog(SD_FILEOPEN, [](TDialog& d) { testseam::click(d, 2); });
            w.openAddressFile();
        }
        if (c.message) {
            ASSERT_EQ(testseam::messageBoxes().size(), 1u);
            EXPECT_EQ(testseam::messageBoxes()[0].caption, "Öffnen");
            EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
            EXPECT_NE(testseam::messageBoxes()[0].text.find(c.typed), std::string::npos);
        } else {
            EXPECT_TRUE(testseam::messageBoxes().empty());
        }
        EXPECT_EQ(std::string(w.filePath), path("adr.ADB"));
        EXPECT_EQ(w.Title, title);
        EXPECT_EQ(w.recordCount, 3);
        EXPECT_EQ(w.currentRecord, 3);
    }
    EXPECT_FALSE(fs::exists("fehlt"));
    // The old file is still the one being read and written.
    w.currentRecord = 2;
    w.loadRecord(2);
    EXPECT_TRUE(sameRecord(w.buffer, card(2)));
    std::strcpy(w.buffer.ort, "Bonn");
    EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[1].ort, "Bonn");
}

// Folders and files of one path may be named in different character sets
// (an old archive unpacked into a home folder, a new file saved into an old
// folder); the title reads each name of the path on its own.
TEST_F(RecordStore, TheTitleReadsEachNameOfThePathInItsOwnCharacterSet) {
    ASSERT_TRUE(w.Create());
    struct Case {
        const char* folder;  // bytes on disk
        const char* file;    // bytes on disk
        const char* shown;   // the end of the title, in UTF-8
    };
    const Case cases[] = {
        {"Br\xFC" "cke", "M\xC3\xBCller.ADB", "Brücke/Müller.ADB]"},
        {"Br\xC3\xBC" "cke", "M\xFC" "ller.ADB", "Brücke/Müller.ADB]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::create_directory(dir / c.folder);
        fixtures::writeBytes(dir / c.folder / c.file, {});
        fs::current_path(dir / c.folder);
        open("Müller.ADB");  // as the user types it
        fs::current_path(dir);
        ASSERT_EQ(std::string(w.filePath), (dir / c.folder / c.file).string());
        EXPECT_EQ(testseam::windowTitle(w), "Kartolin-[" + dir.string() + "/" + c.shown);
        fs::remove_all(dir / c.folder);
    }
}

TEST_F(RecordStore, OnlyASuccessfulOpenEnablesTheFileCommands) {
    ASSERT_TRUE(w.Create());
    const int fileCommands[] = {CM_EDIT, CM_SAVEAS, CM_LAYOUT, CM_OPTIONS, CM_PRINT, CM_PURGE};
    fs::create_directory("ordner.ADB");
    testseam::answerMessageBoxes({IDOK});
    open("ordner");
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    for (int id : fileCommands) EXPECT_FALSE(testseam::menuItemEnabled(w, id)) << id;

    create("adr");
    EXPECT_EQ(testseam::windowTitle(w), "Kartolin-[" + path("adr.ADB") + "]");
    for (int id : fileCommands) EXPECT_TRUE(testseam::menuItemEnabled(w, id)) << id;
    EXPECT_TRUE(testseam::menuItemEnabled(w, CM_EXIT));
}

TEST_F(RecordStore, LoadReadsTheRecordAndSurvivesAShortRead) {
    fixtures::writeAddressFile("adr.ADB", cards(2));
    open("adr");
    w.loadRecord(2);
    EXPECT_TRUE(sameRecord(w.buffer, card(2)));
    w.loadRecord(1);
    EXPECT_TRUE(sameRecord(w.buffer, card(1)));

    // Record 0 does not exist: the buffer keeps what it holds.
    w.loadRecord(0);
    EXPECT_TRUE(sameRecord(w.buffer, card(1)));

    // The file shrinks behind the program's back: record 2 is cut short.
    fs::resize_file("adr.ADB", 304 + 100);
    std::memset(&w.buffer, 'X', sizeof w.buffer);
    w.loadRecord(2);
    auto rec2 = fixtures::recordBytes(card(2));
    auto got = fixtures::recordBytes(w.buffer);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, rec2.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](unsigned char b) { return b == 'X'; }));
    w.loadRecord(7);  // beyond the end: nothing is read
    EXPECT_EQ(fixtures::recordBytes(w.buffer), got);
}

TEST_F(RecordStore, SavingOverwritesInPlaceAndAppendsAtTheEnd) {
    fixtures::writeAddressFile("adr.ADB", cards(7));
    open("adr");
    auto before = readBytes("adr.ADB");

    // Record 4 changed: bytes 912 to 1215 and nothing else.
    w.currentRecord = 4;
    w.loadRecord(4);
    std::strcpy(w.buffer.name, "Müller"_ansi);
    EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
    auto after = readBytes("adr.ADB");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i < 912 || i > 1215) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_TRUE(sameRecord(fixtures::readAddressFile("adr.ADB")[3], w.buffer));
    EXPECT_EQ(w.recordCount, 7);

    // A new record goes to byte 7 * 304.
    w.startNewRecord();
    EXPECT_EQ(w.isNew, 1);
    w.buffer = card(8);
    EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
    EXPECT_EQ(w.isNew, 0);
    EXPECT_EQ(w.recordCount, 8);
    EXPECT_EQ(w.currentRecord, 8);
    EXPECT_EQ(fs::file_size("adr.ADB"), 2432u);
    EXPECT_TRUE(sameRecord(fixtures::readAddressFile("adr.ADB")[7], card(8)));
    EXPECT_TRUE(testseam::messageBoxes().empty());
}

TEST_F(RecordStore, AnEmptyRecordIsSavedOnlyWhenTheUserConfirms) {
    create("leer");  // an empty file
    ASSERT_EQ(w.recordCount, 0);
    testseam::reset();

    w.startNewRecord();
    testseam::answerMessageBoxes({IDCANCEL});
    EXPECT_EQ(w.saveCurrentRecord(nullptr), -1);
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].text, "Wollen Sie wirklich einen leeren Datensatz speichern?");
    EXPECT_EQ(testseam::messageBoxes()[0].caption, "Speichern");
    EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONQUESTION | MB_OKCANCEL);
    EXPECT_EQ(w.isNew, 0);
    EXPECT_EQ(fs::file_size("leer.ADB"), 0u);

    // Saving again with no record current appends, and never before the
    // start of the file.
    testseam::answerMessageBoxes({IDOK});
    EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
    EXPECT_EQ(readBytes("leer.ADB"), std::vector<unsigned char>(304, 0));
    EXPECT_EQ(w.recordCount, 1);
    EXPECT_EQ(w.currentRecord, 1);

    // In a file with records, Cancel brings back the record that was current.
    w.buffer = card(1);
    ASSERT_EQ(w.saveCurrentRecord(nullptr), 0);
    w.startNewRecord();
    testseam::answerMessageBoxes({IDCANCEL});
    EXPECT_EQ(w.saveCurrentRecord(nullptr), -1);
    EXPECT_TRUE(sameRecord(w.buffer, card(1)));
    EXPECT_EQ(readBytes("leer.ADB"), bytesOf({card(1)}));
}

TEST_F(RecordStore, AFailedWriteIsUndoneAndReported) {
    enum Kind { Append, AppendBehindTail, Overwrite };
    struct Case {
        const char* what;
        Kind kind;
        fileops::Op op;  // the operation made to fail with `error`; 0: a real
        int error;       // failure instead, the file being held at its size
    };
    const Case cases[] = {
        {"append, no space", Append, fileops::Op::Write, ENOSPC},
        {"append behind a tail, sync fails", AppendBehindTail, fileops::Op::Sync, EIO},
        {"append, over the file size limit", Append, fileops::Op::Write, 0},
        {"overwrite, sync fails", Overwrite, fileops::Op::Sync, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        auto bytes = bytesOf(cards(7));
        if (c.kind == AppendBehindTail) bytes.insert(bytes.end(), 50, 0x5A);
        fixtures::writeBytes("adr.ADB", bytes);
        open("adr");
        ASSERT_EQ(w.recordCount, 7);

        if (c.kind == Overwrite) {
            w.currentRecord = 4;
            w.loadRecord(4);
        } else {
            w.startNewRecord();
        }
        w.buffer = card(99);
        testseam::expectMessageBox("Fehler beim Speichern!!!");
        int result;
        if (c.error == 0) {
            // A real write error: the file may not grow.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit old;
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit lim = old;
            lim.rlim_cur = bytes.size();
            ::setrlimit(RLIMIT_FSIZE, &lim);
            result = w.saveCurrentRecord(nullptr);
            ::setrlimit(RLIMIT_FSIZE, &old);
        } else {
            Fault fault(c.op, 1, c.error);
            result = w.saveCurrentRecord(nullptr);
        }
        EXPECT_EQ(result, -1);
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Fehler beim Speichern!!!");
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Speichern");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
        EXPECT_EQ(readBytes("adr.ADB"), bytes);
        EXPECT_EQ(w.recordCount, 7);
        EXPECT_EQ(w.currentRecord, c.kind == Overwrite ? 4 : 7);
        // The input stays in the buffer, a new record stays new, to be
        // saved again.
        EXPECT_TRUE(sameRecord(w.buffer, card(99)));
        EXPECT_EQ(w.isNew, c.kind == Overwrite ? 0 : 1);
        EXPECT_TRUE(w.inputKept);

        // The next save works again.
        w.buffer = card(100);
        EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
        EXPECT_EQ(w.currentRecord, c.kind == Overwrite ? 4 : 8);
    }
}

// A record the program cannot reach is never written with other bytes: a
// record cut off by another program is not saved, and one that could not be
// read is not saved over with the bytes the buffer still holds.
TEST_F(RecordStore, ARecordThatCannotBeReachedIsNeitherReadNorWrittenBlindly) {
    fixtures::writeAddressFile("adr.ADB", cards(7));
    open("adr");
    w.currentRecord = 4;
    w.loadRecord(4);
    fs::resize_file("adr.ADB", 3 * 304 + 10);
    const auto shortened = readBytes("adr.ADB");
    std::strcpy(w.buffer.ort, "Bonn");
    testseam::expectMessageBox("Fehler beim Speichern!!!");
    EXPECT_EQ(w.saveCurrentRecord(nullptr), -1);
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].text, "Fehler beim Speichern!!!");
    EXPECT_EQ(readBytes("adr.ADB"), shortened);

    testseam::reset();
    fixtures::writeAddressFile("adr.ADB", cards(7));
    open("adr");
    w.currentRecord = 3;
    w.loadRecord(3);
    w.currentRecord = 4;
    testseam::expectMessageBox("Der Datensatz konnte nicht gelesen werden!");
    testseam::expectMessageBox("Fehler beim Speichern!!!");
    {
        Fault fault(fileops::Op::Read, 1, EIO);
        w.loadRecord(4);
    }
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(testseam::messageBoxes()[0].text, "Der Datensatz konnte nicht gelesen werden!");
    EXPECT_EQ(testseam::messageBoxes()[0].caption, "Lesen");
    EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
    EXPECT_TRUE(sameRecord(w.buffer, card(3)));
    EXPECT_EQ(w.saveCurrentRecord(nullptr), -1);
    ASSERT_EQ(testseam::messageBoxes().size(), 2u);
    EXPECT_EQ(testseam::messageBoxes()[1].text, "Fehler beim Speichern!!!");
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf(cards(7)));

    // Once the record is read, it is saved as usual.
    w.loadRecord(4);
    EXPECT_TRUE(sameRecord(w.buffer, card(4)));
    std::strcpy(w.buffer.ort, "Bonn");
    EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[3].ort, "Bonn");
}

// The program started under a file-size limit that a save would cross: the
// save fails aloud and leaves the file as it was; the program lives on.
TEST_F(RecordStore, AFileSizeLimitFailsTheSaveWithoutEndingTheProgram) {
    fixtures::writeAddressFile("adr.ADB", cards(7));
    const auto bytes = readBytes("adr.ADB");
    // The record does not fit under the limit.
    const int status = fixtures::runQuietly({KARTOLIN_TEST_BINARY_DIR "/child_save_under_limit", path("adr.ADB")},
                                            bytes.size() + 100);
    ASSERT_NE(status, -1) << "the child did not start";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readBytes("adr.ADB"), bytes);
}

TEST_F(RecordStore, SteppingBeepsAtTheEndsAndLeavesTheNewRecord) {
    fixtures::writeAddressFile("adr.ADB", cards(7));
    open("adr");

    // On the last record: a beep and nothing else.
    w.loadRecord(7);
    w.stepNext();
    EXPECT_EQ(testseam::beeps(), 1);
    EXPECT_EQ(w.currentRecord, 7);
    EXPECT_TRUE(sameRecord(w.buffer, card(7)));

    // Back from a new record to the one that was current.
    w.currentRecord = 5;
    w.startNewRecord();
    w.stepPrevious();
    EXPECT_EQ(w.currentRecord, 5);
    EXPECT_EQ(w.isNew, 0);
    EXPECT_TRUE(sameRecord(w.buffer, card(5)));
    w.stepPrevious();
    EXPECT_EQ(w.currentRecord, 4);
    EXPECT_TRUE(sameRecord(w.buffer, card(4)));

    // Forward from a new record loads the next stored one, which a save
    // then overwrites rather than appending a copy of it.
    w.currentRecord = 3;
    w.startNewRecord();
    w.stepNext();
    EXPECT_EQ(w.currentRecord, 4);
    EXPECT_EQ(w.isNew, 0);
    EXPECT_TRUE(sameRecord(w.buffer, card(4)));
    std::strcpy(w.buffer.ort, "Bonn");
    ASSERT_EQ(w.saveCurrentRecord(nullptr), 0);
    EXPECT_EQ(w.recordCount, 7);
    EXPECT_EQ(fs::file_size("adr.ADB"), 7u * 304);
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[3].ort, "Bonn");

    // On record 1: a beep, and a new record stays new.
    w.currentRecord = 1;
    w.loadRecord(1);
    w.stepPrevious();
    EXPECT_EQ(testseam::beeps(), 2);
    EXPECT_TRUE(sameRecord(w.buffer, card(1)));
    w.startNewRecord();
    w.stepPrevious();
    EXPECT_EQ(testseam::beeps(), 3);
    EXPECT_EQ(w.isNew, 1);
    EXPECT_EQ(w.currentRecord, 1);
    EXPECT_TRUE(sameRecord(w.buffer, AddressRecord{}));
}

}  // namespace
