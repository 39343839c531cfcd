// "Datenerfassung" driven through its widgets: what it shows, what its
// buttons do to the buffer, the file and the controls, and the input rules.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>

#include "edit/record_dialog.h"
#include "platform/ansi.h"
#include "tests/support/address_window.h"

using fixtures::Fields;
using fixtures::makeRecord;
using testseam::Key;

namespace {

class RecordDialogTest : public fixtures::AddressWindowTest {
protected:
    // Runs the edit command with `script` answering the dialog.
    void edit(testseam::DialogScript script) {
        testseam::onDialog(300, std::move(script));
        window->editCurrentRecord();
    }
    const std::vector<AddressRecord> threeRecords = {
        // anrede, name, vorname, strasse, land, plz, ort, telefon, bemerkung, geloescht
        makeRecord({"Herrn", "Meier", "Hans", "", "", "", "Wien", "", "", 0}),
        makeRecord({"", "Huber", "", "", "", "", "Graz", "", "alt", 0}),
        makeRecord({"", "Obermeierhofer", "Jörg", "", "", "", "Linz", "", "", 1}),
    };
};

std::string number(TDialog& d) { return testseam::controlText(d, 130); }

bool sameBytes(const AddressRecord& a, const AddressRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(RecordDialogTest, ShowsTheCurrentRecordWithItsSevenDigitNumber) {
    struct Case {
        std::int32_t current;
        const char* shown;
    };
    const Case cases[] = {{3, "0000003"}, {2, "0000002"}, {40000, "0040000"}, {123456, "0123456"}};
    openFile(threeRecords);
    // Records 4 and beyond are zero bytes in a sparse tail.
    std::filesystem::resize_file(file, 123456 * 304);
    window->recordCount = 123456;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        window->currentRecord = c.current;
        std::string shown, name, town;
        bool deleted = true;
        edit([&](TDialog& d) {
            shown = number(d);
            name = testseam::controlText(d, 102);
            town = testseam::controlText(d, 107);
            deleted = testseam::isChecked(d, 112);
        });
        EXPECT_EQ(shown, c.shown);
        const AddressRecord expected = c.current <= 3 ? threeRecords[c.current - 1] : AddressRecord{};
        EXPECT_EQ(name, utf8FromAnsi(fieldText(expected.name)));
        EXPECT_EQ(town, utf8FromAnsi(fieldText(expected.ort)));
        EXPECT_EQ(deleted, c.current == 3);
    }
}

TEST_F(RecordDialogTest, OnAnEmptyFileItStartsANewRecord) {
    openFile({});
    std::string shown, name;
    edit([&](TDialog& d) {
        shown = number(d);
        name = testseam::controlText(d, 102);
    });
    EXPECT_EQ(shown, "  N E U");
    EXPECT_EQ(name, "");
    EXPECT_EQ(window->isNew, 0) << "cancelled";
    EXPECT_TRUE(fileRecords().empty());
}

TEST_F(RecordDialogTest, ButtonsChangeBufferFileAndControls) {
    openFile(threeRecords);
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        // On the last record "Nächster" beeps and keeps the typing.
        testseam::typeInto(d, 102, "X");
        testseam::click(d, 122);
        EXPECT_EQ(testseam::beeps(), 1);
        EXPECT_EQ(testseam::controlText(d, 102), "ObermeierhoferX");
        EXPECT_EQ(number(d), "0000003");

        // "Zurück" drops the typing without a question.
        testseam::click(d, 123);
        EXPECT_EQ(number(d), "0000002");
        EXPECT_EQ(testseam::controlText(d, 102), "Huber");
        EXPECT_TRUE(testseam::messageBoxes().empty());

        // "Speichern" rewrites record 2 and only that, says so, keeps the number.
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "Leoben");
        testseam::click(d, 126);
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Datensatz wurde gespeichert.");
        EXPECT_EQ(testseam::messageBoxes()[0].caption, "Speichern");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(testseam::messageBoxes()[0].owner, d.HWindow);
        EXPECT_EQ(number(d), "0000002");
        auto onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), 3u);
        EXPECT_STREQ(onDisk[1].ort, "Leoben");
        EXPECT_STREQ(onDisk[1].bemerkung, "alt");
        EXPECT_TRUE(sameBytes(onDisk[0], threeRecords[0]));
        EXPECT_TRUE(sameBytes(onDisk[2], threeRecords[2]));

        // "Neu" clears everything; saving it appends record 4.
        testseam::click(d, 125);
        EXPECT_EQ(number(d), "  N E U");
        EXPECT_EQ(testseam::controlText(d, 102), "");
        EXPECT_EQ(testseam::controlText(d, 109), "");
        EXPECT_FALSE(testseam::isChecked(d, 112));
        testseam::typeInto(d, 102, "Neumann");
        testseam::click(d, 112);
        testseam::click(d, 126);
        EXPECT_EQ(testseam::messageBoxes().size(), 2u);
        EXPECT_EQ(number(d), "0000004");
        onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), 4u);
        EXPECT_STREQ(onDisk[3].name, "Neumann");
        EXPECT_EQ(onDisk[3].geloescht, 1);

        // "Neu" then "Zurück" goes back to the record that was current.
        testseam::click(d, 125);
        testseam::click(d, 123);
        EXPECT_EQ(number(d), "0000004");
        EXPECT_EQ(testseam::controlText(d, 102), "Neumann");
        EXPECT_EQ(window->isNew, 0);

        // "Nächster" from record 3 shows record 4.
        testseam::click(d, 123);
        testseam::click(d, 122);
        EXPECT_EQ(number(d), "0000004");
        EXPECT_EQ(testseam::beeps(), 1);
    });
    // After the dialog (left by its close box): the file holds both saves,
    // the window names record 4 and holds it in its buffer.
    const auto onDisk = fileRecords();
    ASSERT_EQ(onDisk.size(), 4u);
    EXPECT_STREQ(onDisk[1].ort, "Leoben");
    EXPECT_STREQ(onDisk[3].name, "Neumann");
    EXPECT_EQ(window->currentRecord, 4);
    EXPECT_EQ(window->recordCount, 4);
    EXPECT_EQ(window->isNew, 0);
    EXPECT_TRUE(sameBytes(window->buffer, onDisk[3]));
    EXPECT_EQ(testseam::messageBoxes().size(), 2u);
}

TEST_F(RecordDialogTest, SavingAnUntouchedNewRecordAsksFirst) {
    struct Case {
        int answer;
        std::size_t records;
        const char* shown;
        std::size_t messages;  // the question, and the saved notice after OK
    };
    const Case cases[] = {{IDCANCEL, 3, "0000003", 1}, {IDOK, 4, "0000004", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        openFile(threeRecords);
        testseam::reset();
        testseam::answerMessageBoxes({c.answer});
        if (c.answer == IDOK) testseam::expectMessageBox("Datensatz wurde gespeichert.");
        std::string shown, name;
        edit([&](TDialog& d) {
            testseam::click(d, 125);
            testseam::click(d, 126);
            shown = number(d);
            name = testseam::controlText(d, 102);
        });
        ASSERT_EQ(testseam::messageBoxes().size(), c.messages);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Wollen Sie wirklich einen leeren Datensatz speichern?");
        EXPECT_EQ(testseam::messageBoxes()[0].style, MB_ICONQUESTION | MB_OKCANCEL);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(name, c.answer == IDOK ? "" : "Obermeierhofer");
        const auto onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), c.records);
        if (c.answer == IDOK) {
            EXPECT_TRUE(sameBytes(onDisk[3], AddressRecord{}));
        }
    }
}

TEST_F(RecordDialogTest, EditsTakeOnlyWhatTheirFieldHolds) {
    openFile(threeRecords);
    window->currentRecord = 1;
    struct Case {
        int control;
        std::size_t offset, width;
    };
    const Case cases[] = {
        {101, offsetof(AddressRecord, anrede), 13}, {102, offsetof(AddressRecord, name), 24},
        {103, offsetof(AddressRecord, vorname), 24}, {104, offsetof(AddressRecord, strasse), 24},
        {105, offsetof(AddressRecord, land), 4},     {106, offsetof(AddressRecord, plz), 9},
        {107, offsetof(AddressRecord, ort), 27},     {108, offsetof(AddressRecord, telefon), 17},
    };
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        for (const Case& c : cases) {
            testseam::selectAll(d, c.control);
            testseam::typeInto(d, c.control, typed);
        }
        testseam::click(d, 126);
    });
    const AddressRecord saved = fileRecords()[0];
    const char* bytes = reinterpret_cast<const char*>(&saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        std::string expected = typed.substr(0, c.width - 1);
        if (c.control == 105) expected = "ABC";  // capitals as typed
        EXPECT_EQ(std::string(bytes + c.offset, c.width - 1), expected);
        EXPECT_EQ(bytes[c.offset + c.width - 1], '\0');
    }
}

TEST_F(RecordDialogTest, TextIsStoredAsWindows1252AndOtherCharactersAreRefused) {
    openFile(threeRecords);
    std::string town;
    edit([&](TDialog& d) {
        testseam::selectAll(d, 102);
        testseam::typeInto(d, 102, "Müßig€");
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "WΩien");  // Ω has no Windows-1252 byte
        testseam::selectAll(d, 105);
        testseam::typeInto(d, 105, "dä");
        town = testseam::controlText(d, 107);
        testseam::click(d, 1);
    });
    EXPECT_EQ(town, "Wien");
    const AddressRecord saved = fileRecords()[2];
    EXPECT_EQ(std::string(saved.name), std::string("M\xFC\xDFig\x80"));
    EXPECT_EQ(std::string(saved.ort), "Wien");
    EXPECT_EQ(std::string(saved.land), std::string("D\xC4"));
}

TEST_F(RecordDialogTest, RemarkLineBreaksAreCrLfAndEnterPressesOk) {
    openFile(threeRecords);
    window->currentRecord = 2;
    bool openAfterEnter = true;
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        testseam::selectAll(d, 109);
        testseam::typeInto(d, 109, "a");
        testseam::pressKey(d, 109, Key::CtrlEnter);
        testseam::typeInto(d, 109, "b");
        // A refresh shows the saved break as two lines.
        testseam::click(d, 126);
        EXPECT_EQ(testseam::controlText(d, 109), "a\nb");
        // Enter ends the dialog with OK, which saves once more.
        testseam::typeInto(d, 107, "X");
        testseam::pressKey(d, 109, Key::Enter);
        openAfterEnter = testseam::dialogOpen(d);
    });
    EXPECT_FALSE(openAfterEnter);
    const AddressRecord saved = fileRecords()[1];
    EXPECT_EQ(std::memcmp(saved.bemerkung, "a\r\nb\0", 5), 0);
    EXPECT_STREQ(saved.ort, "GrazX");
    EXPECT_EQ(std::filesystem::file_size(file), 3u * 304);
}

TEST_F(RecordDialogTest, RemarkLimitCountsALineBreakAsTwoCharacters) {
    openFile(threeRecords);
    edit([&](TDialog& d) {
        testseam::selectAll(d, 109);
        testseam::typeInto(d, 109, std::string(128, 'x'));
        testseam::pressKey(d, 109, Key::CtrlEnter);       // 130
        testseam::typeInto(d, 109, std::string(30, 'y'));  // only 29 fit
        testseam::click(d, 1);
    });
    const AddressRecord saved = fileRecords()[2];
    EXPECT_EQ(std::string(saved.bemerkung), std::string(128, 'x') + "\r\n" + std::string(29, 'y'));
}

TEST_F(RecordDialogTest, AnEmptiedFieldKeepsTheOldBytesBehindItsNul) {
    openFile(threeRecords);
    std::string shownAfterSave;
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        testseam::selectAll(d, 102);
        testseam::pressKey(d, 102, Key::Backspace);
        testseam::click(d, 126);
        shownAfterSave = testseam::controlText(d, 102);
    });
    EXPECT_EQ(shownAfterSave, "");
    const AddressRecord saved = fileRecords()[2];
    EXPECT_EQ(std::memcmp(saved.name, "\0bermeierhofer\0", 15), 0);
}

TEST_F(RecordDialogTest, OkSavesTheControlsCancelKeepsOnlyWhatWasSaved) {
    struct Case {
        bool saveInside;
        int leaveWith;
        const char* expectedName;
    };
    const Case cases[] = {
        {false, 1, "Huberl"},
        {false, 2, "Huber"},
        {true, 2, "Huberl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saveInside << " " << c.leaveWith);
        openFile(threeRecords);
        window->currentRecord = 2;
        if (c.saveInside) testseam::expectMessageBox("Datensatz wurde gespeichert.");
        edit([&](TDialog& d) {
            testseam::typeInto(d, 102, "l");
            if (c.saveInside) testseam::click(d, 126);
            testseam::typeInto(d, 107, "unsaved");
            testseam::click(d, c.leaveWith);
        });
        const auto onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), 3u);
        EXPECT_STREQ(onDisk[1].name, c.expectedName);
        EXPECT_STREQ(onDisk[1].ort, c.leaveWith == 1 ? "Grazunsaved" : "Graz");
        EXPECT_STREQ(window->buffer.ort, c.leaveWith == 1 ? "Grazunsaved" : "Graz");
        EXPECT_EQ(window->currentRecord, 2);
        EXPECT_EQ(window->isNew, 0);
    }
}

TEST_F(RecordDialogTest, CancelAfterNewLeavesTheNewRecordState) {
    openFile(threeRecords);
    edit([&](TDialog& d) {
        testseam::click(d, 125);
        testseam::typeInto(d, 102, "Verworfen");
        testseam::click(d, 2);
    });
    EXPECT_EQ(window->isNew, 0);
    EXPECT_EQ(fileRecords().size(), 3u);
    // The next edit shows the record that was current, not a new one.
    std::string shown;
    edit([&](TDialog& d) { shown = number(d); });
    EXPECT_EQ(shown, "0000003");
}

}  // namespace

namespace {

// While another program holds the file's lock longer than the window waits,
// a save asks whether to try again; not waiting writes nothing and keeps
// what was typed, and the dialog closed with OK comes back with it.
TEST_F(RecordDialogTest, ASaveThatWaitsForAnotherProgramKeepsTheInput) {
    const std::string waits =
        "Die Datei wird gerade von einem anderen Programm geändert.\n\nDer Datensatz kann erst gespeichert werden, "
        "wenn es damit fertig ist. Ihre Eingabe bleibt erhalten.\n\nNoch einmal versuchen?";
    struct Case {
        const char* what;
        int button;       // 126 "Speichern" inside, or 1 "OK"
        bool newRecord;   // typed into a new record
        bool waitAgain;   // the user tries again, once the other program is done
    };
    const Case cases[] = {
        {"Speichern, not waited for", 126, false, false},
        {"Speichern of a new record, tried again", 126, true, true},
        {"OK, not waited for: the dialog comes again", 1, false, false},
        {"OK of a new record, tried again", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testseam::reset();
        openFile(threeRecords);
        window->currentRecord = 2;
        window->dbFile.setLockWait(std::chrono::milliseconds(30));
        // Another program's change under way: its own descriptor holds the lock.
        const int otherFd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        auto other = std::make_unique<store::WriteLock>(otherFd, std::chrono::milliseconds(0));
        ASSERT_TRUE(other->held());
        int savedSaid = 0;
        testseam::answerMessageBoxesWith([&](const testseam::MessageBoxCall& box) {
            if (box.text == "Datensatz wurde gespeichert.") return ++savedSaid, IDOK;
            EXPECT_EQ(box.text, waits);
            EXPECT_EQ(box.style, MB_RETRYCANCEL | MB_ICONQUESTION);
            if (!c.waitAgain) return IDCANCEL;
            other.reset();  // the other program is done
            return IDRETRY;
        });
        const char* name = c.newRecord ? "Neu" : "HuberNeu";
        const char* number_ = c.newRecord ? (c.waitAgain ? "0000004" : "  N E U") : "0000002";
        int shown = 0;
        const auto script = [&](TDialog& d) {
            if (++shown == 1) {
                if (c.newRecord) testseam::click(d, 125);
                testseam::typeInto(d, 102, "Neu");
                testseam::click(d, c.button);
                if (c.button == 1) return;
            }
            // What was typed is still in the dialog.
            EXPECT_EQ(testseam::controlText(d, 102), name);
            EXPECT_EQ(number(d), number_);
            testseam::click(d, 2);
        };
        testseam::onDialog(300, script);
        if (c.button == 1 && !c.waitAgain) testseam::onDialog(300, script);
        window->editCurrentRecord();
        EXPECT_EQ(shown, c.button == 1 && !c.waitAgain ? 2 : 1);
        EXPECT_EQ(savedSaid, c.button == 126 && c.waitAgain ? 1 : 0);
        const auto onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), c.waitAgain && c.newRecord ? 4u : 3u);
        EXPECT_STREQ(onDisk[c.waitAgain && c.newRecord ? 3 : 1].name, c.waitAgain ? name : "Huber");
        testseam::answerMessageBoxesWith(nullptr);
        other.reset();
        ::close(otherFd);
    }
}

}  // namespace
