// SPDX-License-Identifier: GPL-3.0-or-later
// The search: which records the scan finds, the hit list it shows, and what
// each way out of it does to the current record, the buffer and the controls.
#include <cstring>
#include <string>
#include <vector>

#include "app/record_dialog.h"
#include "base/ansi.h"
#include "search/scan.h"
#include "tests/support/address_window.h"

using fixtures::makeRecord;
using testseam::Key;

namespace {

// Drives the search in two ways: scan() calls the file scan directly, while edit() goes through
// the record dialog and its search button. Dialogs that open on the way are answered by scripts
// registered beforehand.
class SearchTest : public fixtures::AddressWindowTest {
protected:
    // The script runs while editCurrentRecord has the dialog open, so values it captures by
    // reference can be checked once edit() returns. Scripts for the search dialog and the hit list
    // must be registered before this call.
    void edit(testseam::DialogScript script) {
        testseam::onDialog(300, std::move(script));
        window->editCurrentRecord();
    }

    // The scan over the open file; the 0-based indexes of the hits.
    std::vector<int> scan(const SearchCriteria& criteria, bool includeDeleted,
                          std::int32_t recordCount) {
        // Expects criteria that yield keys; a search without criteria is not tested through this
        // helper.
        SearchKeys keys;
        EXPECT_TRUE(makeSearchKeys(criteria, keys));
        // Static, so the whole table of hit lines stays off the stack. Each call overwrites both
        // arrays, which is harmless because the indexes are copied into the returned vector.
        static char lines[MAX_HITS][HIT_LINE_SIZE];
        static std::int32_t records[MAX_HITS];
        const int hits = scanAddressFile(window->dbFile.fd(), recordCount, keys, includeDeleted, lines, records);
        // Builds the vector from the range of the first `hits` entries; pointers do not convert to
        // int, so the braces cannot mean a list of two elements.
        return {records, records + hits};
    }
};

// anrede, name, vorname, strasse, land, plz, ort, telefon, bemerkung, geloescht
const std::vector<AddressRecord> people = {
    makeRecord({"", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234", "", 0}),   // 0
    makeRecord({"", "Obermeier", "Eva", "Ring 1", "A", "8010", "Graz", "0316 55", "", 0}),    // 1
    makeRecord({"", "Schmeidler", "Karl", "Am Anger 3", "D", "80331", "München", "", "", 0}),  // 2
    makeRecord({"", "Müller", "Anna", "Feldweg", "D", "50667", "Köln", "", "", 0}),           // 3
    makeRecord({"", "MüLLER", "Paul", "Feldweg 2", "D", "2000", "Hamburg", "", "", 0}),       // 4
    makeRecord({"", "MÜLLER", "Otto", "Gasse", "A", "5020", "Salzburg", "", "", 0}),          // 5
    makeRecord({"", "Meier", "Franz", "Markt 7", "A", "8020", "Graz", "", "", 0}),            // 6
    makeRecord({"", "Meier", "Gelöscht", "Weg 9", "A", "1010", "Wien", "", "", 1}),           // 7
    makeRecord({"", "Meier", "Sonder", "Weg 10", "A", "1100", "Wien", "", "", 256}),          // 8
    makeRecord({"", "Huber", "", "", "", "", "Wien", "", "", 0}),                             // 9
};

// Fills a criterion the way the file stores text, in ANSI, so that "ü" becomes the single byte
// that the records hold. N is deduced from the field, so the width cannot be passed wrongly.
template <std::size_t N>
void set(char (&field)[N], const char* utf8) {
    const std::string a = ansiFromUtf8(utf8);
    // Clearing the whole field lets a criterion be replaced by a shorter or empty one, as a later
    // test does with set(c.name, "").
    std::memset(field, 0, N);
    // Longer text is cut to N - 1 bytes, so the last byte stays NUL: a field of 4 bytes takes at
    // most 3 characters.
    std::memcpy(field, a.data(), std::min(a.size(), N - 1));
}

TEST_F(SearchTest, TheScanFindsEveryRecordWhoseFieldsContainAllCriteria) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*criteria)(SearchCriteria&);
        bool includeDeleted;
        std::vector<int> hits;
    };
    // The hits are 0-based indexes into people. Record 7 has geloescht 1 and needs the option,
    // while record 8 has 256 and is found without it. "müller" finds 3 and 4 but not 5, because Ü
    // and ü are different bytes and only a to z are folded.
    const Case cases[] = {
        {"anywhere in the field", [](SearchCriteria& c) { set(c.name, "mei"); }, false, {0, 1, 2, 6, 8}},
        {"deleted ones too when asked", [](SearchCriteria& c) { set(c.name, "mei"); }, true, {0, 1, 2, 6, 7, 8}},
        {"a to z only ignore case", [](SearchCriteria& c) { set(c.name, "müller"); }, false, {3, 4}},
        {"capitals find small letters", [](SearchCriteria& c) { set(c.ort, "WIEN"); }, false, {0, 8, 9}},
        {"a digit", [](SearchCriteria& c) { set(c.plz, "1"); }, false, {0, 1, 2, 8}},
        {"a blank", [](SearchCriteria& c) { set(c.strasse, " "); }, false, {0, 1, 2, 4, 6, 8}},
        {"both must hold", [](SearchCriteria& c) { set(c.name, "Meier"); set(c.ort, "Wien"); }, false, {0, 8}},
        {"country and telephone", [](SearchCriteria& c) { set(c.land, "a"); set(c.telefon, "03"); }, false, {1}},
        {"longer than the field", [](SearchCriteria& c) { set(c.vorname, "Hansi"); }, false, {}},
    };
    openFile(people);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed for each case, so no criterion of the case before remains in force.
        SearchCriteria criteria{};
        c.criteria(criteria);
        EXPECT_EQ(scan(criteria, c.includeDeleted, window->recordCount), c.hits);
    }
}

// Declared ahead because the next test uses it before its definition.
void answerSearch(const char* criterion);

TEST_F(SearchTest, TheScanStopsAtAHundredHitsAndAtTheEndOfTheFile) {
    std::vector<AddressRecord> many;
    std::vector<int> matching;
    for (int i = 0; i < 160; ++i) {
        // One record in sixteen is a Huber: indexes 5, 21, 37 and so on, ten of 160, which leaves
        // 150 matches.
        const bool hit = i % 16 != 5;
        // Every one in Wien: a scan that tested stale bytes after a short
        // read below would find them.
        many.push_back(makeRecord({"", hit ? "Meier" : "Huber", "", "", "", "", "Wien", "", "", 0}));
        if (hit) matching.push_back(i);
    }
    ASSERT_EQ(matching.size(), 150u);
    openFile(many);
    SearchCriteria c{};
    set(c.name, "meier");
    // The list is full after the first hundred matches. Seven misses lie among them, so the last
    // hit is index 106 and the remaining 50 matches are left out.
    EXPECT_EQ(scan(c, false, 160), std::vector<int>(matching.begin(), matching.begin() + 100));

    // Through the window, with more hits than the list holds: it shows the
    // first hundred and says how many there are, from the same pass.
    for (int i = 160; i < 1200; ++i) many.push_back(many[std::size_t(i % 160)]);
    // Now 1200 records, all in Wien, so searching the town matches every one, the Hubers included.
    openFile(many);
    answerSearch("wien");
    std::vector<std::string> lines;
    std::string count;
    // Reads the list and the count while the dialog is open; the checks follow after edit() has
    // returned.
    testseam::onDialog(303, [&](TDialog& d) {
        lines = testseam::listItems(d, 150);
        count = testseam::controlText(d, 151);
    });
    edit([](TDialog& d) { testseam::click(d, 124); });
    // Fatal, since the lines are indexed up to 99 below.
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], "1: Meier, Wien,");
    // The number shown is the 1-based record number, so index 5, the first Huber, appears as 6.
    EXPECT_EQ(lines[5], "6: Huber, Wien,");
    EXPECT_EQ(lines[99], "100: Meier, Wien,");
    EXPECT_EQ(count, "100 von 1.200 Treffern");

    // A file shorter than the count: what could not be read is no record.
    openFile({people[9], people[1], people[0]});
    set(c.name, "");
    set(c.ort, "wien");
    // The count claims five records but the file holds three. Indexes 0 and 2 are in Wien and 1 is
    // in Graz; an index of 3 or 4 would be a record made of bytes left from an earlier read.
    EXPECT_EQ(scan(c, false, 5), (std::vector<int>{0, 2}));
}

// Answers the search dialog: `criterion` typed into "&Ort", then OK; a null
// criterion cancels it.
void answerSearch(const char* criterion) {
    // The script keeps the pointer, not a copy of the text, so the criterion must live until the
    // dialog has opened; the tests pass string literals. Scripts for the same dialog are used up
    // in order, one per opening.
    testseam::onDialog(301, [criterion](TDialog& d) {
        // All seven criterion fields must be empty whenever the dialog opens, even after an
        // earlier search in the same session.
        for (int id = 102; id <= 108; ++id) EXPECT_EQ(testseam::controlText(d, id), "") << id;
        if (!criterion) {
            testseam::click(d, 2);
            return;
        }
        testseam::typeInto(d, 107, criterion);
        testseam::click(d, 1);
    });
}

TEST_F(SearchTest, TheHitListShowsTheHitsInFileOrderWithTheFirstSelected) {
    openFile({
        makeRecord({"", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234", "", 0}),
        makeRecord({"", "Huber", "", "", "", "", "Graz", "", "", 0}),
        makeRecord({"", "Meier", "", "Hauptstr. 5", "A", "", "Wien", "01 234", "", 0}),
        makeRecord({"", "Meier", "Hans", "", "", "1234", "Wien", "", "", 0}),
        makeRecord({"", "", "", "", "", "", "Wien", "", "", 0}),
        makeRecord({"", "Müßig", "Jörg", "Weg 1", "D", "50667", "Wien", "", "", 0}),
    });
    // Starting on record 2, which is no hit, makes the later 1 proof of a jump.
    window->currentRecord = 2;
    std::vector<std::string> lines;
    int preselected = -1;
    std::string shown, name, count;
    answerSearch("wien");
    testseam::onDialog(303, [&](TDialog& d) {
        lines = testseam::listItems(d, 150);
        count = testseam::controlText(d, 151);
        preselected = testseam::listSelection(d, 150);
        testseam::click(d, 1);
    });
    edit([&](TDialog& d) {
        // The search dialog, the hit list and the jump all run inside this click, so the next
        // lines already read the controls of the chosen record.
        testseam::click(d, 124);
        shown = testseam::controlText(d, 130);
        name = testseam::controlText(d, 102);
    });
    // Name, first name and street each bring their own comma and vanish with it when empty. The
    // postcode brings its dash, so record 3 shows "A Wien" and record 4 "-1234 Wien". The blank
    // before the town and the comma after it stay, which gives record 5 two blanks. The numbers
    // are record numbers, not places in the list: record 2 is missing.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1: Meier,Hans,Hauptstr. 5,A-1234 Wien,01 234",
                         "3: Meier,Hauptstr. 5,A Wien,01 234",
                         "4: Meier,Hans,-1234 Wien,",
                         "5:  Wien,",
                         "6: Müßig,Jörg,Weg 1,D-50667 Wien,",
                     }));
    EXPECT_EQ(count, "5 Treffer");
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(shown, "0000001");
    EXPECT_EQ(name, "Meier");
    // currentRecord counts from 1, unlike the indexes of the scan.
    EXPECT_EQ(window->currentRecord, 1);
}

// What the script does in the hit list. None stands for the cases in which no hit list may open.
enum class ListAction { None, Ok, ThirdByMouse, SecondByDoubleClick, ThirdByKeys, MoveThenCancel };

// Each case types into the first name before it searches, so the outcome shows whether the typing
// was kept or given up. `current` is the 1-based record expected afterwards.
TEST_F(SearchTest, EachWayOutSetsTheRecordBufferAndControls) {
    struct Case {
        const char* what;
        const char* criterion;  // null: the search dialog is cancelled
        ListAction list;
        std::int32_t current;
        bool redisplayed;  // a hit was chosen: the unsaved typing is given up when asked
        bool notFound;
    };
    // Hits for "wien": records 1, 9, 10 (8 is deleted).
    const Case cases[] = {
        {"search cancelled", nullptr, ListAction::None, 2, false, false},
        {"no criterion", "", ListAction::None, 2, false, false},
        {"no hit: the typing stays", "Ybbs", ListAction::None, 2, false, true},
        {"first hit by OK", "wien", ListAction::Ok, 1, true, false},
        {"third hit by mouse", "wien", ListAction::ThirdByMouse, 10, true, false},
        {"second hit by double-click", "wien", ListAction::SecondByDoubleClick, 9, true, false},
        {"third hit by keys and Enter", "wien", ListAction::ThirdByKeys, 10, true, false},
        {"list cancelled: the typing stays", "wien", ListAction::MoveThenCancel, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openFile(people);
        // Comes after openFile and before the scripts are registered; later it would throw away
        // this case's own answers, and without it the message box count would include earlier
        // cases.
        testseam::reset();
        window->currentRecord = 2;
        answerSearch(c.criterion);
        if (c.notFound) testseam::expectMessageBox("Keinen passenden Datensatz gefunden!!!");
        // Leaving a record with unsaved typing asks first. The answer No discards the typing and
        // lets the jump go on.
        if (c.redisplayed) testseam::expectMessageBox("Änderungen speichern?", IDNO);
        bool closedAtOnce = false;
        if (c.list != ListAction::None) {
            testseam::onDialog(303, [&](TDialog& d) {
                switch (c.list) {
                    // Enter in the list takes the preselected first hit without a click on OK.
                    case ListAction::Ok: testseam::pressKey(d, 150, Key::Enter); break;
                    case ListAction::ThirdByMouse:
                        testseam::selectListItem(d, 150, 2);
                        testseam::click(d, 1);
                        break;
                    case ListAction::SecondByDoubleClick:
                        testseam::doubleClickListItem(d, 150, 1);
                        // Looked up right after the double-click, before anything else could close
                        // the dialog.
                        closedAtOnce = !testseam::dialogOpen(d);
                        break;
                    case ListAction::ThirdByKeys:
                        // Two steps down from the preselected first hit reach the third, record
                        // 10.
                        testseam::pressKey(d, 150, Key::Down);
                        testseam::pressKey(d, 150, Key::Down);
                        testseam::pressKey(d, 150, Key::Enter);
                        break;
                    case ListAction::MoveThenCancel:
                        // The selection is moved before cancelling, to show that a mere selection
                        // does not change the current record.
                        testseam::selectListItem(d, 150, 2);
                        testseam::click(d, 2);
                        break;
                    // Not reached, as no script is registered for None; it keeps the switch
                    // complete for the enum.
                    case ListAction::None: break;
                }
            });
        }
        std::string shown, firstName;
        // In the cases without a jump this is record 2 itself, so the same comparison covers
        // staying and jumping.
        const AddressRecord& expected = people[c.current - 1];
        edit([&](TDialog& d) {
            // Appends to the stored first name, "Eva" becoming "EvaX", and makes the record count
            // as changed.
            testseam::typeInto(d, 103, "X");
            testseam::click(d, 124);
            shown = testseam::controlText(d, 130);
            firstName = testseam::controlText(d, 103);
            // The typed X is in the control only: even when the typing stays, the buffer must
            // still equal the stored record byte for byte.
            EXPECT_EQ(std::memcmp(&window->buffer, &expected, sizeof expected), 0);
        });
        // Seven digits and the closing NUL fill the array exactly.
        char number[8];
        std::snprintf(number, sizeof number, "%07d", c.current);
        EXPECT_EQ(shown, number);
        EXPECT_EQ(window->currentRecord, c.current);
        EXPECT_EQ(firstName, c.redisplayed ? utf8FromAnsi(fieldText(expected.vorname))
                                           : utf8FromAnsi(fieldText(expected.vorname)) + "X");
        if (c.list == ListAction::SecondByDoubleClick) {
            EXPECT_TRUE(closedAtOnce);
        }
        // At most one box per case: either the message that nothing was found or the question
        // about saving, never both. The || binds tighter than the ?:, so the condition is the
        // whole left side.
        ASSERT_EQ(testseam::messageBoxes().size(), c.notFound || c.redisplayed ? 1u : 0u);
        if (c.notFound) {
            EXPECT_EQ(testseam::messageBoxes()[0].text, "Keinen passenden Datensatz gefunden!!!");
            EXPECT_EQ(testseam::messageBoxes()[0].caption, "Suche");
            EXPECT_EQ(testseam::messageBoxes()[0].style, MB_OK | MB_ICONINFORMATION);
        }
        EXPECT_EQ(fileRecords().size(), people.size()) << "a search writes nothing";
    }
}

// Goes from "new" straight to a hit and then saves, to show that the jump ends the state of a new
// record.
TEST_F(SearchTest, AJumpFromANewRecordShowsAndSavesTheStoredRecord) {
    openFile(people);
    answerSearch("graz");
    testseam::onDialog(303, [](TDialog& d) {
        // Records 2 and 7 are in Graz, so the second entry is record 7, index 6 in the file.
        testseam::selectListItem(d, 150, 1);
        testseam::click(d, 1);
    });
    std::string shown;
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        testseam::click(d, 125);
        testseam::click(d, 124);
        shown = testseam::controlText(d, 130);
        // If the flag were still set here, the save below would be one for a new record instead of
        // a change to record 7.
        EXPECT_EQ(window->isNew, 0);
        // Without selecting first, the typing would be added to "Graz" instead of replacing it.
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "Leoben");
        testseam::click(d, 126);
    });
    EXPECT_EQ(shown, "0000007");
    const auto onDisk = fileRecords();
    ASSERT_EQ(onDisk.size(), people.size()) << "saved in place, not appended";
    EXPECT_STREQ(onDisk[6].ort, "Leoben");
    // The first name was not typed, so it shows that the rest of the stored record was loaded and
    // written back.
    EXPECT_STREQ(onDisk[6].vorname, "Franz");
}

// The file's only record is deleted, so the option alone decides between a hit list and the
// message.
TEST_F(SearchTest, DeletedRecordsAreFoundOnlyWithTheOption) {
    for (std::uint16_t includeDeleted : {0, 1}) {
        SCOPED_TRACE(includeDeleted);
        openFile({makeRecord({"", "Meier", "", "", "", "", "Wien", "", "", 1})});
        // Clears the boxes of the first pass; the count below is meant for one pass.
        testseam::reset();
        window->options.includeDeleted = includeDeleted;
        answerSearch("Wien");
        if (!includeDeleted) testseam::expectMessageBox("Keinen passenden Datensatz gefunden!!!");
        std::vector<std::string> lines;
        // Registered only when a hit is due, matching the message box expected in the opposite
        // case.
        if (includeDeleted) testseam::onDialog(303, [&](TDialog& d) { lines = testseam::listItems(d, 150); });
        edit([](TDialog& d) { testseam::click(d, 124); });
        EXPECT_EQ(testseam::messageBoxes().size(), includeDeleted ? 0u : 1u);
        if (includeDeleted) {
            EXPECT_EQ(lines, std::vector<std::string>{"1: Meier, Wien,"});
        }
    }
}

// Two searches in one session, each with its own answer and its own message, must leave the
// unsaved new record in place.
TEST_F(SearchTest, AnEmptyFileFindsNothingAndKeepsTheNewRecord) {
    openFile({});
    answerSearch("Wien");
    answerSearch("Graz");
    testseam::expectMessageBox("Keinen passenden Datensatz gefunden!!!");
    testseam::expectMessageBox("Keinen passenden Datensatz gefunden!!!");
    std::string shown;
    edit([&](TDialog& d) {
        testseam::click(d, 124);
        testseam::click(d, 124);  // the second dialog opens empty again
        shown = testseam::controlText(d, 130);
    });
    // Fatal, because the next line reads the first box.
    ASSERT_EQ(testseam::messageBoxes().size(), 2u);
    EXPECT_EQ(testseam::messageBoxes()[0].text, "Keinen passenden Datensatz gefunden!!!");
    EXPECT_EQ(shown, "  N E U");
    // With no stored record to point at, the number stays 0 and the number control shows the text
    // for a new record.
    EXPECT_EQ(window->currentRecord, 0);
}

}  // namespace
