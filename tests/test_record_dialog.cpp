// SPDX-License-Identifier: GPL-3.0-or-later
// "Datenerfassung" driven through its widgets: what it shows, what its
// buttons do to the buffer, the file and the controls, and the input rules.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>

#include "app/record_dialog.h"
#include "base/ansi.h"
#include "tests/support/address_window.h"
#include "tests/support/file_faults.h"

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
    testseam::expectMessageBox("Änderungen speichern?", IDNO);
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        // On the last record "Nächster" beeps and keeps the typing, unasked.
        testseam::typeInto(d, 102, "X");
        testseam::click(d, 122);
        EXPECT_EQ(testseam::beeps(), 1);
        EXPECT_EQ(testseam::controlText(d, 102), "ObermeierhoferX");
        EXPECT_EQ(number(d), "0000003");

        EXPECT_TRUE(testseam::messageBoxes().empty());

        // "Zurück" asks first; "Nein" drops the typing.
        testseam::click(d, 123);
        EXPECT_EQ(number(d), "0000002");
        EXPECT_EQ(testseam::controlText(d, 102), "Huber");
        ASSERT_EQ(testseam::messageBoxes().size(), 1u);
        EXPECT_EQ(testseam::messageBoxes()[0].text, "Änderungen speichern?");

        // "Speichern" rewrites record 2 and only that, says so, keeps the number.
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "Leoben");
        testseam::click(d, 126);
        ASSERT_EQ(testseam::messageBoxes().size(), 2u);
        EXPECT_EQ(testseam::messageBoxes()[1].text, "Datensatz wurde gespeichert.");
        EXPECT_EQ(testseam::messageBoxes()[1].caption, "Speichern");
        EXPECT_EQ(testseam::messageBoxes()[1].style, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(testseam::messageBoxes()[1].owner, d.HWindow);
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
        EXPECT_EQ(testseam::messageBoxes().size(), 3u);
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
    EXPECT_EQ(testseam::messageBoxes().size(), 3u);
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
            if (c.leaveWith == 2) testseam::expectMessageBox("Änderungen speichern?", IDNO);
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
        testseam::expectMessageBox("Änderungen speichern?", IDNO);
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
            // Leaving the dialog with the input not stored asks first.
            if (box.text == "Änderungen speichern?") return IDNO;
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

namespace {

// Leaving a record whose controls hold changes asks "Änderungen speichern?":
// Ja saves and goes on, Nein goes on without saving, Abbrechen stays with
// the typing.  Typing that is undone again counts as no change.
TEST_F(RecordDialogTest, LeavingAChangedRecordAsksFirst) {
    enum Leave { Next = 122, Previous = 123, New = 125, Search = 124, Cancel = 2, CloseBox = -1 };
    struct Way {
        const char* what;
        Leave leave;
        const char* goesTo;  // the record number then shown; null: the dialog ends
    };
    const Way ways[] = {
        {"Nächster", Next, "0000003"},  {"Zurück", Previous, "0000001"}, {"Neu", New, "  N E U"},
        {"Suche...", Search, "0000001"}, {"Abbruch", Cancel, nullptr},    {"close box", CloseBox, nullptr},
    };
    const int answers[] = {IDYES, IDNO, IDCANCEL, 0};  // 0: typed and undone, no question
    for (const Way& way : ways) {
        for (int answer : answers) {
            SCOPED_TRACE(testing::Message() << way.what << " " << answer);
            testseam::reset();
            openFile(threeRecords);
            window->currentRecord = 2;
            if (way.leave == Search) {
                testseam::onDialog(301, [](TDialog& d) {
                    testseam::typeInto(d, 107, "wien");
                    testseam::click(d, 1);
                });
                testseam::onDialog(303, [](TDialog& d) { testseam::click(d, 1); });
            }
            if (answer != 0) testseam::expectMessageBox("Änderungen speichern?", answer);
            std::string shown, name;
            bool open = true;
            HWND dialog = nullptr;
            edit([&](TDialog& d) {
                dialog = d.HWindow;
                testseam::typeInto(d, 102, "X");
                if (answer == 0) testseam::pressKey(d, 102, Key::Backspace);
                if (way.leave == CloseBox)
                    testseam::closeDialog(d);
                else
                    testseam::click(d, way.leave);
                open = testseam::dialogOpen(d);
                if (open) {
                    shown = number(d);
                    name = testseam::controlText(d, 102);
                }
            });
            const bool stays = answer == IDCANCEL;
            EXPECT_EQ(open, stays || way.goesTo != nullptr);
            if (stays) {
                EXPECT_EQ(shown, "0000002");
                EXPECT_EQ(name, "HuberX");
            } else if (way.goesTo) {
                EXPECT_EQ(shown, way.goesTo);
            }
            if (answer != 0) {
                ASSERT_EQ(testseam::messageBoxes().size(), 1u);
                EXPECT_EQ(testseam::messageBoxes()[0].caption, "Datenerfassung");
                EXPECT_EQ(testseam::messageBoxes()[0].style, MB_YESNOCANCEL | MB_ICONQUESTION);
                EXPECT_EQ(testseam::messageBoxes()[0].owner, dialog);
            } else {
                EXPECT_TRUE(testseam::messageBoxes().empty());
            }
            const auto onDisk = fileRecords();
            ASSERT_EQ(onDisk.size(), 3u);
            EXPECT_STREQ(onDisk[1].name, answer == IDYES ? "HuberX" : "Huber");
            EXPECT_TRUE(sameBytes(onDisk[0], threeRecords[0]));
        }
    }
}

// A small file system of its own for the address file, which the test can
// fill: a tmpfs mounted for the test where the process may mount; otherwise
// the write fails through the file operations' fault hook.
class FullDisk {
public:
    explicit FullDisk(const std::filesystem::path& where) : mountPoint_(where) {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk() {
        free();
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk to its last byte.
    void fill() {
        if (!mounted_) {
            fault_ = std::make_unique<Fault>(fileops::Op::Write, 1, ENOSPC);
            return;
        }
        const int fd = ::open((mountPoint_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        char one = 'f';
        while (::write(fd, &one, 1) > 0) {
        }
        ::close(fd);
    }
    void free() {
        fault_.reset();
        std::filesystem::remove(mountPoint_ / "filler");
    }

private:
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::unique_ptr<Fault> fault_;
};

// A save that fails (a full disk) says so, keeps the counts, and keeps the
// typed card in the dialog: once there is room, "Speichern" stores it.  The
// kept input counts as unsaved when the record is left.  Ended with OK, the
// dialog comes again with the input.
TEST_F(RecordDialogTest, AFailedSaveKeepsTheInputForTheNextSave) {
    const int buttons[] = {126, 1};  // "Speichern", OK
    for (int button : buttons) {
        SCOPED_TRACE(button);
        testseam::reset();
        window->dbFile.close();
        FullDisk disk(dir / "disk");
        if (!disk.mounted()) std::fprintf(stderr, "no tmpfs could be mounted: the write fails by the fault hook\n");
        // Thirteen cards end 144 bytes before a page's end: the next card
        // needs room the full disk does not have.
        std::vector<AddressRecord> cards(13, threeRecords[0]);
        file = dir / "disk" / "ADR.ADB";
        fixtures::writeAddressFile(file, cards);
        std::snprintf(window->filePath, sizeof window->filePath, "%s", file.c_str());
        ASSERT_EQ(window->dbFile.open(file.string()), 0);
        window->recordCount = window->currentRecord = 13;
        const auto before = fixtures::readBytes(file);

        testseam::expectMessageBox("Fehler beim Speichern!!!");
        testseam::expectMessageBox("Änderungen speichern?", IDCANCEL);
        testseam::expectMessageBox("Datensatz wurde gespeichert.");
        int shown = 0;
        const auto script = [&](TDialog& d) {
            if (++shown == 1) {
                testseam::click(d, 125);
                testseam::typeInto(d, 102, "Neumann");
                testseam::typeInto(d, 107, "Bonn");
                disk.fill();
                testseam::click(d, button);
                if (button == 1) return;  // the dialog comes again
            }
            EXPECT_EQ(testseam::messageBoxes()[0].text, "Fehler beim Speichern!!!");
            EXPECT_EQ(fixtures::readBytes(file), before);
            EXPECT_EQ(window->recordCount, 13);
            EXPECT_EQ(number(d), "  N E U");
            EXPECT_EQ(testseam::controlText(d, 102), "Neumann");
            EXPECT_EQ(testseam::controlText(d, 107), "Bonn");
            // Leaving asks although the controls show what was refreshed.
            testseam::click(d, 123);
            EXPECT_EQ(testseam::controlText(d, 102), "Neumann");

            disk.free();
            testseam::click(d, 126);
            EXPECT_EQ(number(d), "0000014");
        };
        testseam::onDialog(300, script);
        if (button == 1) testseam::onDialog(300, script);
        window->editCurrentRecord();
        EXPECT_EQ(shown, button == 1 ? 2 : 1);
        const auto onDisk = fileRecords();
        ASSERT_EQ(onDisk.size(), 14u);
        EXPECT_STREQ(onDisk[13].name, "Neumann");
        EXPECT_STREQ(onDisk[13].ort, "Bonn");
        EXPECT_EQ(window->recordCount, 14);
        window->dbFile.close();
    }
}

}  // namespace
