// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming the open address file and removing the deleted records from it,
// as the window shows them: names, title, counts and messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/changed_record_dialog.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using fixtures::makeRecord;
using fixtures::bytesOf;
using fixtures::readBytes;

namespace {

AddressRecord card(int i, std::uint16_t geloescht = 0) {
    return makeRecord({.anrede = "Herr", .name = "Name" + std::to_string(i), .vorname = "Jörg", .strasse = "Allee " + std::to_string(i),
                       .land = "D", .plz = std::to_string(50000 + i % 1000), .ort = "Düsseldorf", .telefon = "0211",
                       .bemerkung = "Kunde seit " + std::to_string(1990 + i % 30), .geloescht = geloescht});
}

// The bytes with an incomplete tail behind them, which a purge keeps.
std::vector<unsigned char> withTail(std::vector<unsigned char> b) {
    b.insert(b.end(), 123, 0xEE);
    return b;
}

class RenamePurge : public fixtures::TempDirTest {
protected:
    TMyWindow w{nullptr, "Kartolin"};

    void open(const std::string& typed) {
        testseam::answerFileDialog(SD_FILEOPEN, typed);
        w.openAddressFile();
        ASSERT_TRUE(w.dbFile.isOpen());
    }
    void saveAs(const std::string& typed) {
        testseam::answerFileDialog(SD_FILESAVE, typed);
        w.renameAddressFile();
    }
    // Changes record 1 and saves it: shows which file the window writes to.
    void saveChangedFirstRecord(const char* ort) {
        w.currentRecord = 1;
        w.loadRecord(1);
        std::strcpy(w.buffer.ort, ort);
        ASSERT_EQ(w.saveCurrentRecord(nullptr), 0);
    }
    // The user agrees to the purge's question; its error message follows.
    void expectErrorAfterPurgeQuestion(const char* text) {
        ASSERT_EQ(testseam::messageBoxes().size(), 2u);
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Gelöschte entfernen");
        EXPECT_EQ(testseam::messageBoxes()[1].text, text);
        EXPECT_EQ(testseam::messageBoxes()[1].caption, "Speichern");
        EXPECT_EQ(testseam::messageBoxes()[1].style, MB_ICONSTOP);
    }
    void expectOneMessage(const char* text, const char* caption) {
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, text);
        EXPECT_EQ(testseam::messageBoxes()[0].caption, caption);
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONSTOP);
    }
    std::string path(const std::string& name) { return (dir / name).string(); }
};

TEST_F(RenamePurge, RenameGivesTheOpenFileTheNewName) {
    for (const char* name : {"neu.adb", "neu"}) {
        SCOPED_TRACE(name);
        fs::remove(name);
        fixtures::writeAddressFile("adr.ADB", {card(1), card(2), card(3)});
        const auto bytes = readBytes("adr.ADB");
        open("adr");
        saveAs(name);
        EXPECT_TRUE(testseam::messageBoxes().empty());
        EXPECT_FALSE(fs::exists("adr.ADB"));
        EXPECT_EQ(readBytes(name), bytes);
        EXPECT_EQ(std::string(w.filePath), path(name));
        EXPECT_EQ(w.Title, "Kartolin-[" + path(name) + "]");
        // The file stayed open: a save lands in it under its new name.
        saveChangedFirstRecord("Bonn");
        EXPECT_STREQ(fixtures::readAddressFile(name)[0].ort, "Bonn");
    }
}

TEST_F(RenamePurge, ARefusedRenameKeepsNameTitleAndFile) {
    fixtures::writeAddressFile("adr.ADB", {card(1), card(2)});
    fixtures::writeAddressFile("alt.ADB", {card(7)});
    const auto altBytes = readBytes("alt.ADB");
    open("adr");
    const std::string title = w.Title;

    std::vector<std::string> targets = {"alt.ADB"};  // exists: never overwritten
    struct stat here {}, shm {};
    if (::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev)
        targets.push_back("/dev/shm/kartolin-" + std::to_string(::getpid()) + ".ADB");  // another file system
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        testseam::reset();
        testseam::expectMessageBox("Datei konnte nicht unter dem neuen Namen gespeichert werden!");
        saveAs(target);
        expectOneMessage("Datei konnte nicht unter dem neuen Namen gespeichert werden!",
                         "Fehler bei Speichern unter");
        EXPECT_EQ(std::string(w.filePath), path("adr.ADB"));
        EXPECT_EQ(w.Title, title);
        EXPECT_EQ(fixtures::readAddressFile("adr.ADB").size(), 2u);
        EXPECT_EQ(readBytes("alt.ADB"), altBytes);
        if (target[0] == '/') {
            EXPECT_FALSE(fs::exists(target));
        }
    }
    // Cancel: nothing changes.
    testseam::reset();
    testseam::onDialog(SD_FILESAVE, [](TDialog& d) {
        testseam::typeInto(d, 4095, "anders.ADB");
        testseam::click(d, 2);
    });
    w.renameAddressFile();
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_EQ(std::string(w.filePath), path("adr.ADB"));
    EXPECT_FALSE(fs::exists("anders.ADB"));

    saveChangedFirstRecord("Bonn");
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[0].ort, "Bonn");
    EXPECT_EQ(readBytes("alt.ADB"), altBytes);
}

TEST_F(RenamePurge, PurgeRenumbersTheKeptRecordsAndGoesOnWithTheNewFile) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> marks;  // geloescht of records 1..n
        bool includeDeleted;
        std::vector<int> kept;  // numbers of the records left, in order
        const char* asked;      // the question first, naming the count
        const char* told;       // what is said when it is done
    };
    const Case cases[] = {
        {"2 and 4 deleted", {0, 1, 0, 1, 0}, false, {1, 3, 5},
         "2 Karten sind als gelöscht markiert und werden endgültig aus der Datei entfernt.", "2 Karten wurden entfernt."},
        {"all deleted", {1, 1, 1}, false, {},
         "3 Karten sind als gelöscht markiert und werden endgültig aus der Datei entfernt.", "3 Karten wurden entfernt."},
        {"the option plays no part", {2, 1, 0}, true, {1, 3},
         "1 Karte ist als gelöscht markiert und wird endgültig aus der Datei entfernt.", "1 Karte wurde entfernt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        std::vector<AddressRecord> records, expected;
        for (std::size_t i = 0; i < c.marks.size(); ++i) records.push_back(card(int(i) + 1, c.marks[i]));
        for (int n : c.kept) expected.push_back(records[n - 1]);
        fixtures::writeBytes("adr.ADB", withTail(bytesOf(records)));
        open("adr");
        w.options.includeDeleted = c.includeDeleted ? 1 : 0;
        const std::string title = w.Title;

        testseam::expectMessageBox(std::string(c.asked) + "\n\nGelöschte Sätze jetzt entfernen?", IDYES);
        testseam::expectMessageBox(c.told);
        w.purgeDeletedRecords();

        ASSERT_EQ(testseam::messageBoxes().size(), 2u);
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Gelöschte entfernen");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        EXPECT_EQ(testseam::dialogsShown(), std::vector<int>({SD_FILEOPEN, 306}));
        EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected)));
        EXPECT_EQ(w.recordCount, int(expected.size()));
        EXPECT_EQ(w.currentRecord, int(expected.size()));
        EXPECT_EQ(w.isNew, 0);
        EXPECT_EQ(std::string(w.filePath), path("adr.ADB"));
        EXPECT_EQ(w.Title, title);
        // The buffer holds the last record read.
        EXPECT_EQ(fixtures::recordBytes(w.buffer), fixtures::recordBytes(records.back()));
        // The window now writes to the new file: an append lands behind the
        // kept records.
        w.startNewRecord();
        w.buffer = card(42);
        ASSERT_EQ(w.saveCurrentRecord(nullptr), 0);
        expected.push_back(card(42));
        EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected)));
        EXPECT_EQ(w.recordCount, int(expected.size()));
    }
    // Declined: nothing is removed; only the question was shown.
    testseam::reset();
    const auto before = bytesOf({card(1), card(2, 1)});
    fixtures::writeBytes("adr.ADB", before);
    open("adr");
    testseam::expectMessageBox(
        "1 Karte ist als gelöscht markiert und wird endgültig aus der Datei entfernt.\n\nGelöschte Sätze jetzt entfernen?",
        IDNO);
    w.purgeDeletedRecords();
    EXPECT_EQ(readBytes("adr.ADB"), before);
    EXPECT_EQ(w.recordCount, 2);
    EXPECT_EQ(testseam::dialogsShown(), std::vector<int>({SD_FILEOPEN}));

}

// Two copies of the program on one file: what the other appended survives
// this one's purge, and the other's next save into the replaced file fails
// aloud instead of vanishing.
// Two windows on one file: what one purges, the other follows before its
// next save, finding its record by its bytes, or, where the purge removed
// it, keeping the input as a new card; neither save is lost or silent.
TEST_F(RenamePurge, AWindowFollowsTheFileAnotherWindowPurged) {
    const std::string replaced =
        "Die Adressdatei wurde von einem anderen Programm ersetzt (etwa beim Entfernen gelöschter Sätze) und ist neu "
        "geöffnet worden.\n\n";
    struct Case {
        const char* what;
        int edited;                        // the record the other window has shown
        std::string message;               // what it says on its save
        std::vector<AddressRecord> after;  // the file then
    };
    AddressRecord bonn1 = card(1), bonn2 = card(2, 1);
    std::strcpy(bonn1.ort, "Bonn");
    std::strcpy(bonn2.ort, "Bonn");
    const Case cases[] = {
        {"its record is still there", 1, replaced + "Ihre Eingabe wird in den Datensatz 1 gespeichert.",
         {bonn1, card(3), card(4)}},
        {"its record was purged", 2,
         replaced + "Der Datensatz ist darin nicht mehr enthalten; Ihre Eingabe wird als neue Karte gespeichert.",
         {card(1), card(3), card(4), bonn2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        fixtures::writeAddressFile("adr.ADB", {card(1), card(2, 1), card(3)});
        open("adr");
        TMyWindow other(nullptr, "Kartolin");
        other.options.saveConfig = 0;
        testseam::answerFileDialog(SD_FILEOPEN, "adr");
        other.openAddressFile();
        ASSERT_TRUE(other.dbFile.isOpen());
        other.startNewRecord();
        other.buffer = card(4);
        ASSERT_EQ(other.saveCurrentRecord(nullptr), 0);
        other.currentRecord = c.edited;
        other.loadRecord(c.edited);

        testseam::answerMessageBoxes({IDYES, IDOK});
        w.purgeDeletedRecords();  // keeps what the other window appended
        EXPECT_EQ(readBytes("adr.ADB"), bytesOf({card(1), card(3), card(4)}));
        EXPECT_EQ(w.recordCount, 3);

        std::strcpy(other.buffer.ort, "Bonn");
        testseam::expectMessageBox(c.message);
        EXPECT_EQ(other.saveCurrentRecord(nullptr), 0);
        EXPECT_EQ(readBytes("adr.ADB"), bytesOf(c.after));
        EXPECT_EQ(other.recordCount, int(c.after.size()));
        // This window's next save goes into the same file.
        saveChangedFirstRecord("Köln");
    }
}

// Two windows show one record; the one that saves second is asked, in a
// dialog that lists the differing fields, and each answer keeps at least
// one of the two versions, never loses both.  Going back (the default, as
// Escape and the close box) writes nothing and keeps the input.
TEST_F(RenamePurge, ASecondWindowsSaveOfAChangedRecordAsksFirst) {
    AddressRecord theirs = card(2), mine = card(2);
    std::strcpy(theirs.ort, "Erfurt");
    std::strcpy(mine.ort, "Gera");
    std::strcpy(mine.bemerkung, "erste\r\nzweite");
    enum How { Click, Escape, CloseBox };
    struct Case {
        const char* what;
        int button;
        How how;
        int returned;
        std::vector<AddressRecord> after;
        AddressRecord buffer;  // the window's afterwards
    };
    const Case cases[] = {
        {"Meine behalten", 901, Click, 0, {card(1), mine, card(3)}, mine},
        {"Andere \u00fcbernehmen", 902, Click, -1, {card(1), theirs, card(3)}, theirs},
        {"Als neue Karte", 903, Click, 0, {card(1), theirs, card(3), mine}, mine},
        {"Abbrechen", IDCANCEL, Click, -1, {card(1), theirs, card(3)}, mine},
        {"Escape", 0, Escape, -1, {card(1), theirs, card(3)}, mine},
        {"the close box", 0, CloseBox, -1, {card(1), theirs, card(3)}, mine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        fixtures::writeAddressFile("adr.ADB", {card(1), card(2), card(3)});
        open("adr");
        TMyWindow other(nullptr, "Kartolin");
        other.options.saveConfig = 0;
        testseam::answerFileDialog(SD_FILEOPEN, "adr");
        other.openAddressFile();
        for (TMyWindow* x : {&w, &other}) {
            x->currentRecord = 2;
            x->loadRecord(2);
        }
        other.buffer = theirs;
        ASSERT_EQ(other.saveCurrentRecord(nullptr), 0);

        w.buffer = mine;
        std::vector<std::string> listed;
        bool backIsDefault = false;
        testseam::onDialog(DLG_CHANGED_RECORD, [&](TDialog& d) {
            listed = testseam::listItems(d, 150);
            backIsDefault = testseam::isDefaultButton(d, IDCANCEL);
            if (c.how == Escape) testseam::pressKey(d, 0, testseam::Key::Escape);
            else if (c.how == CloseBox) testseam::closeDialog(d);
            else testseam::click(d, c.button);
        });
        EXPECT_EQ(w.saveCurrentRecord(nullptr), c.returned);
        EXPECT_EQ(listed, (std::vector<std::string>{"Ort:  \u201eErfurt\u201c  /  \u201eGera\u201c",
                                                    "Bemerkung:  \u201eKunde seit 1992\u201c  /  \u201eerste \u00b6 zweite\u201c"}));
        EXPECT_TRUE(backIsDefault);
        EXPECT_EQ(readBytes("adr.ADB"), bytesOf(c.after));
        EXPECT_EQ(std::memcmp(&w.buffer, &c.buffer, sizeof c.buffer), 0);
        EXPECT_EQ(w.inputKept, c.returned == -1 && c.button != 902);
        EXPECT_TRUE(testseam::messageBoxes().empty());
        if (c.returned == 0) {
            // Saved again, the window's record is not asked about: it is its own.
            std::strcpy(w.buffer.telefon, "0361");
            EXPECT_EQ(w.saveCurrentRecord(nullptr), 0);
            const std::vector<int>& shown = testseam::dialogsShown();
            EXPECT_EQ(std::count(shown.begin(), shown.end(), DLG_CHANGED_RECORD), 1);
        }
    }
}

// While another program holds the file's lock longer than the window waits,
// a purge or a rename asks whether to try again: not waiting changes
// nothing and says nothing more; trying again once the other is done works.
TEST_F(RenamePurge, APurgeOrRenameWaitingForAnotherProgramAsksToTryAgain) {
    const std::string waitsPrefix = "Die Datei wird gerade von einem anderen Programm geändert.\n\n";
    struct Case {
        const char* what;
        bool purge;  // or rename
        bool again;
    };
    const Case cases[] = {
        {"purge, not waited for", true, false},
        {"purge, tried again", true, true},
        {"rename, not waited for", false, false},
        {"rename, tried again", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        fs::remove("neu.ADB");
        fixtures::writeAddressFile("adr.ADB", {card(1), card(2, 1), card(3)});
        const auto bytes = readBytes("adr.ADB");
        open("adr");
        w.dbFile.setLockWait(std::chrono::milliseconds(30));
        const int otherFd = ::open("adr.ADB", O_RDWR | O_CLOEXEC);
        auto other = std::make_unique<store::WriteLock>(otherFd, std::chrono::milliseconds(0));
        ASSERT_TRUE(other->held());
        int asked = 0, purgeSaid = 0;
        testseam::answerMessageBoxesWith([&](const testseam::MessageBoxCall& box) {
            // The user agrees to the purge, which then waits; its count at
            // the end is read.
            if (box.caption == "Gelöschte entfernen") return ++purgeSaid, box.style & MB_YESNO ? IDYES : IDOK;
            ++asked;
            EXPECT_EQ(box.text.rfind(waitsPrefix, 0), 0u) << box.text;
            EXPECT_EQ(box.style, MB_RETRYCANCEL | MB_ICONQUESTION);
            if (!c.again) return IDCANCEL;
            other.reset();
            return IDRETRY;
        });
        if (c.purge) {
            w.purgeDeletedRecords();
        } else {
            saveAs("neu.ADB");
            EXPECT_EQ(std::string(w.filePath), c.again ? path("neu.ADB") : path("adr.ADB"));
        }
        testseam::answerMessageBoxesWith(nullptr);
        other.reset();
        ::close(otherFd);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(purgeSaid, !c.purge ? 0 : c.again ? 2 : 1);
        if (!c.again) {
            EXPECT_EQ(readBytes("adr.ADB"), bytes);
        } else if (c.purge) {
            EXPECT_EQ(readBytes("adr.ADB"), bytesOf({card(1), card(3)}));
            EXPECT_EQ(w.recordCount, 2);
        } else {
            EXPECT_EQ(readBytes("neu.ADB"), bytes);
            EXPECT_FALSE(fs::exists("adr.ADB"));
        }
    }
}

TEST_F(RenamePurge, AFailedPurgeSaysSoAndKeepsTheFileAndTheCounts) {
    using fileops::Op;
    struct Case {
        const char* what;
        Op op;
        int nth, error;
    };
    const Case cases[] = {
        {"the temporary file cannot be created", Op::Open, 2, EACCES},
        {"no space", Op::Write, 1, ENOSPC},
        {"the rename fails", Op::Rename, 1, EXDEV},
    };
    const auto records = fixtures::mixedRecords(50, card, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        fixtures::writeAddressFile("adr.ADB", records);
        const auto bytes = readBytes("adr.ADB");
        open("adr");
        w.currentRecord = 17;
        testseam::answerMessageBoxes({IDYES});
        testseam::expectMessageBox("Fehler beim Speichern!!!");
        {
            Fault fault(c.op, c.nth, c.error);
            w.purgeDeletedRecords();
        }
        expectErrorAfterPurgeQuestion("Fehler beim Speichern!!!");
        EXPECT_EQ(readBytes("adr.ADB"), bytes);
        EXPECT_EQ(w.recordCount, 50);
        EXPECT_EQ(w.currentRecord, 17);
        saveChangedFirstRecord("Bonn");
        EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[0].ort, "Bonn");
    }

    // The new file is in place but its name may not last (the directory
    // sync failed): the window goes on with it and says so.
    testseam::reset();
    std::vector<AddressRecord> expected;
    fixtures::writeAddressFile("adr.ADB", fixtures::mixedRecords(50, card, &expected));
    open("adr");
    {
        Fault fault(Op::Sync, 2, EIO);
        static int renames;
        renames = 0;
        faults::setHook([](Op o) {
            if (o == Op::Rename && ++renames == 1) return EINVAL;
            return Fault::hook(o);
        });
        testseam::answerMessageBoxes({IDYES});
        testseam::expectMessageBox("Fehler beim Speichern!!!");
        w.purgeDeletedRecords();
    }
    expectErrorAfterPurgeQuestion("Fehler beim Speichern!!!");
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf(expected));
    EXPECT_EQ(w.recordCount, int(expected.size()));
    saveChangedFirstRecord("Bonn");
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[0].ort, "Bonn");
}

}  // namespace
