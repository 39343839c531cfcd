// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's list of cards and its status line, worked as a user
// works them: keys, clicks, the record entry dialog, the purge, another
// program writing to the same file, damaged and very large files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/record_rows.h"
#include "base/file_ops.h"
#include "tests/support/processes.h"
#include "tests/support/started_app.h"

namespace fs = std::filesystem;
using testseam::Key;

namespace {

const std::string KARTOLIN = KARTOLIN_BINARY_DIR "/kartolin";

AddressRecord card(const std::string& name, const std::string& vorname = "Anna", std::uint16_t deleted = 0) {
    fixtures::Fields f;
    f.anrede = "Frau";
    f.name = name;
    f.vorname = vorname;
    f.strasse = "Lindenstraße 4";
    f.land = "D";
    f.plz = "10115";
    f.ort = "Berlin";
    f.telefon = "030 1234";
    f.bemerkung = "Kundin\r\nseit 2019";
    f.geloescht = deleted;
    return fixtures::makeRecord(f);
}

class RecordListTest : public fixtures::StartedAppTest {
protected:
    void open(const std::string& name) {
        testseam::answerFileDialog(SD_FILEOPEN, name);
        testseam::pressWindowKey(*window, Key::F3);
        ASSERT_TRUE(window->dbFile.isOpen());
    }
    testseam::ListView list() { return testseam::listView(*window); }
    std::vector<std::string> status() {
        std::vector<std::string> parts = testseam::statusLine(*window);
        parts.resize(4);
        return parts;
    }
    std::string nameIn(int row) {
        std::vector<std::string> texts = testseam::listRow(*window, row);
        return texts.size() > 1 ? texts[1] : std::string("(no row)");
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int row = 0; row < list().rows; ++row) out.push_back(nameIn(row));
        return out;
    }
    // Lets the window look at the file until `done` holds (a few seconds at
    // most).
    template <class Done>
    bool waitFor(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            testseam::processEventsFor(50);
        }
        return true;
    }
    std::string path(const std::string& name) { return (dir / name).string(); }
};

const std::vector<std::string> EIGHT = {"Adler", "Bach", "Claus", "Dorn", "Eck", "Fuchs", "Graf", "Horn"};

std::vector<AddressRecord> eightCards(int deletedOne) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 8; ++i) records.push_back(card(EIGHT[i], "Anna", i + 1 == deletedOne ? 1 : 0));
    return records;
}

}  // namespace

// Before an open the client area is empty; after it the list has the focus,
// a row for each card not marked deleted and the last record selected.
// Picking row 5 by keys makes record 5 current; Enter opens it; the list
// follows every step of the dialog, a new record and its save.
TEST_F(RecordListTest, AnOpenListsTheCardsAndEnterOpensThePickedRow) {
    EXPECT_FALSE(list().visible);
    EXPECT_TRUE(testseam::statusLine(*window).empty());
    fixtures::writeAddressFile("adr.ADB", eightCards(7));
    // The cards marked deleted hidden, as the context menu can have it.
    window->listDeleted = false;
    open("adr");

    testseam::ListView l = list();
    EXPECT_TRUE(l.visible);
    EXPECT_TRUE(l.focused);
    EXPECT_EQ(l.headings, (std::vector<std::string>{"Nr.", "Name", "Vorname", "Straße", "Land", "PLZ", "Ort",
                                                     "Telefon", "Bemerkung"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Adler", "Bach", "Claus", "Dorn", "Eck", "Fuchs", "Horn"}));
    EXPECT_EQ(testseam::listRow(*window, 1),
              (std::vector<std::string>{"2", "Bach", "Anna", "Lindenstraße 4", "D", "10115", "Berlin", "030 1234",
                                        "Kundin"}));
    EXPECT_EQ(l.selected, 6);
    EXPECT_LE(l.firstInView, 6);
    EXPECT_GE(l.lastInView, 6);
    EXPECT_EQ(status(), (std::vector<std::string>{"8 Sätze", "1 gelöscht", "Satz 8", path("adr.ADB")}));

    testseam::pressWindowKey(*window, Key::CtrlHome);
    for (int i = 0; i < 4; ++i) testseam::pressWindowKey(*window, Key::Down);
    EXPECT_EQ(list().selected, 4);
    EXPECT_EQ(window->currentRecord, 5);
    EXPECT_EQ(status()[2], "Satz 5");

    std::vector<int> rowsSeen;
    std::vector<std::string> statusSeen;
    testseam::onDialog(300, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 130), "0000005");
        EXPECT_EQ(testseam::controlText(d, 102), "Eck");
        testseam::click(d, 122);  // "Nächster"
        rowsSeen.push_back(list().selected);
        testseam::click(d, 123);  // "Zurück"
        rowsSeen.push_back(list().selected);
        testseam::click(d, 125);  // "Neu"
        rowsSeen.push_back(list().selected);
        statusSeen.push_back(status()[2]);
        testseam::typeInto(d, 102, "Ibsen");
        testseam::expectMessageBox("Datensatz wurde gespeichert.");
        testseam::click(d, 126);  // "Speichern"
        rowsSeen.push_back(list().selected);
        statusSeen.push_back(status()[0] + " / " + status()[2]);
        testseam::click(d, IDCANCEL);
    });
    testseam::pressWindowKey(*window, Key::Enter);
    EXPECT_EQ(rowsSeen, (std::vector<int>{5, 4, -1, 7}));
    EXPECT_EQ(statusSeen, (std::vector<std::string>{"NEU", "9 Sätze / Satz 9"}));
    EXPECT_EQ(nameIn(7), "Ibsen");
    EXPECT_EQ(list().selected, 7);

    // A double click opens its row's record; what is saved there shows in
    // its row.
    testseam::pressWindowKey(*window, Key::CtrlHome);
    testseam::onDialog(300, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 130), "0000002");
        testseam::selectAll(d, 102);
        testseam::typeInto(d, 102, "Brandt");
        testseam::click(d, IDOK);
    });
    testseam::doubleClickListRow(*window, 1);
    EXPECT_EQ(nameIn(1), "Brandt");
    EXPECT_EQ(list().selected, 1);
    EXPECT_EQ(fixtures::readAddressFile("adr.ADB")[1].name, std::string("Brandt"));
}

// With deleted records included they are listed grayed; the purge takes
// their rows away.
TEST_F(RecordListTest, DeletedCardsAreGrayedUntilThePurgeRemovesThem) {
    fixtures::writeAddressFile("adr.ADB", eightCards(3));
    open("adr");
    ASSERT_EQ(list().rows, 8);
    bool grayed = false;
    testseam::listRow(*window, 2, &grayed);
    EXPECT_TRUE(grayed);
    testseam::listRow(*window, 3, &grayed);
    EXPECT_FALSE(grayed);

    testseam::answerMessageBoxes({IDYES, IDOK});
    testseam::chooseMenuItem(*window, CM_PURGE);
    EXPECT_EQ(names(), (std::vector<std::string>{"Adler", "Bach", "Dorn", "Eck", "Fuchs", "Graf", "Horn"}));
    EXPECT_EQ(list().selected, 6);
    EXPECT_EQ(status(), (std::vector<std::string>{"7 Sätze", "0 gelöscht", "Satz 7", path("adr.ADB")}));
}

// Another program appends to the open file, or marks a record deleted in
// place: the list and the status line show it without a reopen.
TEST_F(RecordListTest, AnotherProgramsChangesShowWithoutAReopen) {
    fixtures::writeAddressFile("adr.ADB", eightCards(0));
    window->listDeleted = false;
    open("adr");
    ASSERT_EQ(list().rows, 8);

    {
        std::FILE* csv = std::fopen("neu.csv", "w");
        std::fputs("Name,Vorname,Ort\r\nJansen,Jan,Kiel\r\n", csv);
        std::fclose(csv);
    }
    ASSERT_EQ(fixtures::runQuietly({KARTOLIN, "import", "neu.csv", "adr.ADB"}), 0);
    EXPECT_TRUE(waitFor([&] { return list().rows == 9; }));
    EXPECT_EQ(nameIn(8), "Jansen");
    EXPECT_EQ(status()[0], "9 Sätze");

    // Record 2 marked deleted through a descriptor of another writer.
    const int fd = ::open("adr.ADB", O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::uint16_t deleted = 1;
    ASSERT_EQ(::pwrite(fd, &deleted, 2, recordPosition(2) + offsetof(AddressRecord, geloescht)), 2);
    ::close(fd);
    EXPECT_TRUE(waitFor([&] { return list().rows == 8; }));
    EXPECT_EQ(nameIn(1), "Claus");
    EXPECT_EQ(status()[1], "1 gelöscht");
}

// What the address file's rules make of a damaged or very large file is
// what the list shows: an incomplete tail is no row, a field without its NUL
// ends at its width, and a 3 GB file lists as quickly as a small one.
TEST_F(RecordListTest, DamagedAndLargeFilesListByTheFilesRules) {
    std::vector<unsigned char> bytes = fixtures::bytesOf({card("Adler"), card("Bach")});
    AddressRecord unterminated = card("x", "Hans");
    std::memset(unterminated.name, 'X', sizeof unterminated.name);
    const std::vector<unsigned char> third = fixtures::recordBytes(unterminated);
    bytes.insert(bytes.end(), third.begin(), third.end());
    bytes.insert(bytes.end(), 100, 'T');  // the incomplete tail
    fixtures::writeBytes("damaged.ADB", bytes);
    open("damaged");
    EXPECT_EQ(list().rows, 3);
    EXPECT_EQ(nameIn(2), std::string(24, 'X'));
    EXPECT_EQ(testseam::listRow(*window, 2)[2], "Hans");
    EXPECT_EQ(status()[0], "3 Sätze");

    const int fd = ::open("big.ADB", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3'000'000'000LL), 0);
    ::close(fd);
    open("big");
    const int records = 3'000'000'000LL / RECORD_SIZE;
    EXPECT_EQ(list().rows, records);
    EXPECT_EQ(list().selected, records - 1);
    EXPECT_EQ(status()[0], "9.868.421 Sätze");
    testseam::pressWindowKey(*window, Key::CtrlHome);
    testseam::pressWindowKey(*window, Key::PageDown);
    testseam::ListView l = list();
    EXPECT_GT(l.selected, 0);
    EXPECT_LE(l.firstInView, l.selected);
    EXPECT_GE(l.lastInView, l.selected);
    EXPECT_EQ(window->currentRecord, l.selected + 1);
    EXPECT_EQ(testseam::listRow(*window, l.selected)[0], std::to_string(l.selected + 1));
    testseam::pressWindowKey(*window, Key::CtrlEnd);
    EXPECT_EQ(list().selected, records - 1);
}

// A click on a heading sorts what is shown (again: the other way round),
// as an address book sorts names; the file, the record numbers and the
// dialog's steps keep the file's order; a sorted list keeps its order when
// a record changes; letters typed go to the next name beginning with them.
TEST_F(RecordListTest, AHeadingSortsTheViewAndLeavesTheFileAsItWas) {
    window->options.includeDeleted = 1;
    const std::vector<AddressRecord> records = {card("Zander"), card("Müller", "Max"), card("Adler"),
                                                card("Bach"),   card("müller", "Mia"), card("Ärger")};
    fixtures::writeAddressFile("adr.ADB", records);
    const std::vector<unsigned char> before = fixtures::readBytes("adr.ADB");
    open("adr");

    testseam::clickListHeading(*window, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Adler", "Ärger", "Bach", "Müller", "müller", "Zander"}));
    EXPECT_EQ(list().sortColumn, 1);
    EXPECT_FALSE(list().descending);
    EXPECT_EQ(testseam::listRow(*window, 0)[0], "3");
    testseam::clickListHeading(*window, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Zander", "Müller", "müller", "Bach", "Ärger", "Adler"}));
    EXPECT_TRUE(list().descending);
    testseam::clickListHeading(*window, 1);
    EXPECT_EQ(fixtures::readBytes("adr.ADB"), before);

    // Sorted by name: the dialog steps through the file's order, and a
    // changed name takes its place in the sort.
    testseam::typeIntoWindow(*window, "b");
    EXPECT_EQ(nameIn(list().selected), "Bach");
    testseam::onDialog(300, [&](TDialog& d) {
        EXPECT_EQ(testseam::controlText(d, 130), "0000004");
        testseam::click(d, 122);  // "Nächster"
        EXPECT_EQ(testseam::controlText(d, 130), "0000005");
        EXPECT_EQ(nameIn(list().selected), "müller");
        testseam::selectAll(d, 102);
        testseam::typeInto(d, 102, "Berg");
        testseam::click(d, IDOK);
    });
    testseam::pressWindowKey(*window, Key::Enter);
    EXPECT_EQ(names(), (std::vector<std::string>{"Adler", "Ärger", "Bach", "Berg", "Müller", "Zander"}));
    EXPECT_EQ(nameIn(list().selected), "Berg");
    testseam::typeIntoWindow(*window, "z");
    EXPECT_EQ(list().selected, 5);

    testseam::clickListHeading(*window, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Zander", "Müller", "Adler", "Bach", "Berg", "Ärger"}));
}

// Assistive technology reads the list as a table with its column names and
// the selected row, the status line's texts, menu items without their key
// hint, and the dialogs' controls by their names and kinds.
TEST_F(RecordListTest, AssistiveTechnologyReadsTheWindowAndItsDialogs) {
    fixtures::writeAddressFile("adr.ADB", eightCards(0));
    std::vector<std::string> fileDialog, layoutDialog, recordDialog;
    testseam::onDialog(SD_FILEOPEN, [&](TDialog& d) {
        fileDialog = testseam::accessibleObjects(d.HWindow);
        testseam::selectAll(d, 4095);
        testseam::typeInto(d, 4095, "adr.ADB");
        testseam::click(d, IDOK);
    });
    testseam::pressWindowKey(*window, Key::F3);
    const std::vector<std::string> mainWindow = testseam::accessibleObjects(window->HWindow);
    testseam::onDialog(304, [&](TDialog& d) { layoutDialog = testseam::accessibleObjects(d.HWindow); });
    testseam::chooseMenuItem(*window, CM_LAYOUT);
    testseam::onDialog(300, [&](TDialog& d) { recordDialog = testseam::accessibleObjects(d.HWindow); });
    testseam::pressWindowKey(*window, Key::F2);

    // Each line: a kind, a name, then what else is told of it.
    auto has = [](const std::vector<std::string>& lines, const std::string& start) {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has(mainWindow, "table \"Adressen\" columns \"Nr.\" \"Name\" \"Vorname\" \"Straße\" \"Land\" "
                                "\"PLZ\" \"Ort\" \"Telefon\" \"Bemerkung\" rows 8 selected 7 \"Horn\""));
    EXPECT_TRUE(has(mainWindow, "status bar \"Statuszeile\""));
    EXPECT_TRUE(has(mainWindow, "text \"8 Sätze\""));
    EXPECT_TRUE(has(mainWindow, "text \"Satz 8\""));
    // Key bindings as screen readers take them: access key, the way from
    // the menu bar, shortcut.
    EXPECT_TRUE(has(mainWindow, "menu item \"Öffnen...\" hidden keys \"Alt+Ö;Alt+D, Ö;F3\""));
    for (const std::string& l : mainWindow) EXPECT_EQ(l.find('\t'), std::string::npos) << l;
    EXPECT_TRUE(has(fileDialog, "list \"Dateien\""));
    EXPECT_TRUE(has(fileDialog, "list \"Verzeichnisse\""));
    EXPECT_TRUE(has(layoutDialog, "radio button \"Satz\" keys \"Alt+Z\""));
    EXPECT_TRUE(has(layoutDialog, "radio button \"Liste\" keys \"Alt+I\""));
    EXPECT_TRUE(has(layoutDialog, "check box \"Bezeichner\" keys \"Alt+E\""));
    EXPECT_FALSE(has(layoutDialog, "push button \"\""));
    // The record number is read as a number.
    EXPECT_TRUE(has(recordDialog, "text \"8\" labelled \"Satznr.:\""));
    EXPECT_TRUE(has(recordDialog, "edit \"Name\" keys \"Alt+N\""));
    EXPECT_TRUE(has(recordDialog, "push button \"Neu\" keys \"Alt+E\""));
}

// Without the deleted records, rows are counted off the marks: every row
// finds its record and back, across the words the marks are kept in, and
// after a save that marks or unmarks one.
TEST_F(RecordListTest, RowsWithoutTheDeletedFindTheirRecordsAcrossTheMarks) {
    struct Case {
        const char* what;
        int records;
        bool (*deleted)(int n);
    };
    const Case cases[] = {
        {"every third", 200, [](int n) { return n % 3 == 0; }},
        {"a whole word and the first of the next", 140, [](int n) { return (n >= 65 && n <= 129); }},
        {"all but the last", 130, [](int n) { return n != 130; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AddressRecord> records;
        std::vector<int> kept;
        for (int n = 1; n <= c.records; ++n) {
            records.push_back(card("N" + std::to_string(n), "", c.deleted(n) ? 1 : 0));
            if (!c.deleted(n)) kept.push_back(n);
        }
        fixtures::writeAddressFile("rows.ADB", records);
        store::AddressFile file;
        ASSERT_EQ(file.open("rows.ADB"), 0);
        RecordRows rows;
        rows.reset(&file, c.records, false);
        ASSERT_TRUE(rows.scanStep(c.records));
        ASSERT_EQ(rows.rowCount(), int(kept.size()));
        for (int row = 0; row < int(kept.size()); ++row) {
            ASSERT_EQ(rows.recordAt(row), kept[row]) << row;
            ASSERT_EQ(rows.rowOf(kept[row]), row);
        }
        for (int n = 1; n <= c.records; ++n) {
            if (c.deleted(n)) {
                ASSERT_EQ(rows.rowOf(n), -1) << n;
            }
        }

        // The last kept record marked deleted by a save: its row goes.
        AddressRecord r = records[kept.back() - 1];
        r.geloescht = 1;
        ASSERT_EQ(file.overwrite(kept.back(), r), 0);
        rows.recordWritten(kept.back());
        EXPECT_EQ(rows.rowCount(), int(kept.size()) - 1);
        EXPECT_EQ(rows.rowOf(kept.back()), -1);
        if (kept.size() > 1) {
            EXPECT_EQ(rows.recordAt(int(kept.size()) - 2), kept[kept.size() - 2]);
        }
    }
}
