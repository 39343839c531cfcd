// Renaming the open address file and removing the deleted records from it,
// as the window shows them: names, title, counts and messages.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "app/main_window.h"
#include "platform/file_ops.h"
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
    };
    const Case cases[] = {
        {"2 and 4 deleted", {0, 1, 0, 1, 0}, false, {1, 3, 5}},
        {"all deleted", {1, 1, 1}, false, {}},
        {"the option plays no part", {2, 1, 0}, true, {1, 3}},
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

        w.purgeDeletedRecords();

        EXPECT_TRUE(testseam::messageBoxes().empty());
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
}

// Two copies of the program on one file: what the other appended survives
// this one's purge, and the other's next save into the replaced file fails
// aloud instead of vanishing.
TEST_F(RenamePurge, APurgeKeepsWhatAnotherCopyAppendedAndThatCopysSavesFailAloud) {
    fixtures::writeAddressFile("adr.ADB", {card(1), card(2, 1), card(3)});
    open("adr");
    TMyWindow other(nullptr, "Kartolin");
    testseam::answerFileDialog(SD_FILEOPEN, "adr");
    other.openAddressFile();
    ASSERT_TRUE(other.dbFile.isOpen());
    other.startNewRecord();
    other.buffer = card(4);
    other.isNew = 1;
    ASSERT_EQ(other.saveCurrentRecord(nullptr), 0);

    w.purgeDeletedRecords();
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf({card(1), card(3), card(4)}));
    EXPECT_EQ(w.recordCount, 3);

    testseam::reset();
    other.currentRecord = 1;
    other.loadRecord(1);
    std::strcpy(other.buffer.ort, "Bonn");
    testseam::expectMessageBox("Fehler beim Speichern!!!");
    EXPECT_EQ(other.saveCurrentRecord(nullptr), -1);
    expectOneMessage("Fehler beim Speichern!!!", "Speichern");
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf({card(1), card(3), card(4)}));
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
        testseam::expectMessageBox("Fehler beim Speichern!!!");
        {
            Fault fault(c.op, c.nth, c.error);
            w.purgeDeletedRecords();
        }
        expectOneMessage("Fehler beim Speichern!!!", "Speichern");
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
        fileops::hook = [](Op o) {
            if (o == Op::Rename && ++renames == 1) return EINVAL;
            return Fault::hook(o);
        };
        testseam::expectMessageBox("Fehler beim Speichern!!!");
        w.purgeDeletedRecords();
    }
    expectOneMessage("Fehler beim Speichern!!!", "Speichern");
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf(expected));
    EXPECT_EQ(w.recordCount, int(expected.size()));
    saveChangedFirstRecord("Bonn");
    EXPECT_STREQ(fixtures::readAddressFile("adr.ADB")[0].ort, "Bonn");
}

}  // namespace
