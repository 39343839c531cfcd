// SPDX-License-Identifier: GPL-3.0-or-later
// The main window beside other programs on its file: a change another
// program left unfinished is taken back by the window and said once, and
// a file replaced by another program's purge is followed by the list.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "base/file_ops.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using fixtures::oldCard;

namespace {

const std::string ROLLED_BACK = "Eine unterbrochene Änderung wurde zurückgenommen.";

class WindowBesideOthers : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fixtures::writeBytes("adr.ADB", before);
        app.InitInstance();
        ASSERT_NE(app.MainWindow, nullptr);
        window = static_cast<TMyWindow*>(app.MainWindow);
        testseam::answerFileDialog(SD_FILEOPEN, "adr.ADB");
        testseam::chooseMenuItem(*window, CM_OPEN);
        ASSERT_TRUE(window->dbFile.isOpen());
    }
    void TearDown() override {
        if (app.MainWindow) app.MainWindow->ShutDownWindow();
        TempDirTest::TearDown();
    }
    // Another program saves a card over record 2 of `file` and is killed
    // before its `nth` file operation (0: never); its exit status.
    int otherSave(const fs::path& file, long nth, std::vector<fileops::Op>* ops = nullptr) {
        fixtures::Process child({KARTOLIN_TEST_BINARY_DIR "/child_save_crash", file.string(), std::to_string(nth), "save"},
                                {.pipeStdout = true});
        EXPECT_TRUE(child.started());
        const std::string out = child.readOutput(std::chrono::seconds(20));
        EXPECT_TRUE(child.waitFor(std::chrono::seconds(20)));
        if (ops)
            for (std::size_t at = 0; at < out.size();) {
                const std::size_t end = out.find('\n', at);
                ops->push_back(static_cast<fileops::Op>(std::stoi(out.substr(at, end - at))));
                at = end + 1;
            }
        return child.status();
    }
    // The operation before which a save has its journal on disk but has not
    // yet written the file: the save's second write.
    long cutBeforeTheFilesWrite() {
        fixtures::writeBytes("probe.ADB", before);
        std::vector<fileops::Op> ops;
        const int status = otherSave(dir / "probe.ADB", 0, &ops);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        int writes = 0;
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (ops[i] == fileops::Op::Write && ++writes == 2) return long(i) + 1;
        ADD_FAILURE() << "the save made fewer than two writes";
        return 0;
    }
    // "Datenerfassung" on record 1: the name changed and saved.
    void saveRecordOne(const char* name) {
        testseam::onDialog(300, [&](TDialog& d) {
            testseam::selectAll(d, 102);
            testseam::typeInto(d, 102, name);
            testseam::click(d, 126);
            testseam::click(d, IDCANCEL);
        });
        testseam::pressWindowKey(*window, testseam::Key::F2);
    }

    const Bytes before = fixtures::bytesOf({oldCard(1), oldCard(2), oldCard(3)});
    TAddressApp app{"Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL};
    TMyWindow* window = nullptr;
};

// Another program's save is killed while the window has the file open,
// with its record half on disk (as a power loss tears it).  The window's
// next save takes it back first and says so once; when the other program
// worked on a file that replaced the window's (a purge), the window's
// reopen does the same.
TEST_F(WindowBesideOthers, AnUnfinishedChangeOfAnotherProgramIsTakenBackAndSaidOnce) {
    const long cut = cutBeforeTheFilesWrite();
    ASSERT_GT(cut, 0);
    const Bytes fresh = fixtures::recordBytes(fixtures::journalCard());
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "in the file that replaced the window's" : "in the window's file");
        // The window stands on record 1.
        window->currentRecord = 1;
        window->loadRecord(1);
        Bytes now = fixtures::readBytes("adr.ADB");
        if (replaced) {
            // As a purge does it: a new file under the name.
            fixtures::writeBytes("new.ADB", now);
            fs::rename("new.ADB", "adr.ADB");
        }
        const int status = otherSave(dir / "adr.ADB", cut);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_GT(fs::file_size("adr.ADB-journal"), 0u);
        Bytes torn = now;
        std::copy(fresh.begin(), fresh.begin() + 100, torn.begin() + 304);
        fixtures::writeBytes("adr.ADB", torn);

        testseam::expectMessageBox(ROLLED_BACK);
        if (replaced)
            testseam::expectMessageBox(
                "Die Adressdatei wurde von einem anderen Programm ersetzt (etwa beim Entfernen gelöschter Sätze) und "
                "ist neu geöffnet worden.\n\nIhre Eingabe wird in den Datensatz 1 gespeichert.");
        testseam::expectMessageBox("Datensatz wurde gespeichert.");
        const std::string name = replaced ? "Zweite" : "Erste";
        saveRecordOne(name.c_str());
        const std::vector<AddressRecord> after = fixtures::readAddressFile("adr.ADB");
        ASSERT_EQ(after.size(), 3u);
        // Record 2 is as it was before the other program's save; the
        // window's input is in record 1.
        EXPECT_EQ(fixtures::recordBytes(after[1]), Bytes(now.begin() + 304, now.begin() + 608));
        EXPECT_EQ(std::string(after[0].name), name);

        // Said once: the next save tells only that it saved.
        testseam::reset();
        testseam::expectMessageBox("Datensatz wurde gespeichert.");
        saveRecordOne(replaced ? "Zweite2" : "Erste2");
        EXPECT_EQ(testseam::messageBoxes().size(), 1u);
    }
}

// A journal that is not the file's owner's (another user planted it after
// the window opened the file) refuses the save: the error box says why,
// the file stays byte for byte and the planted file where it is.
TEST_F(WindowBesideOthers, ASaveRefusedByAForeignJournalSaysWhy) {
    constexpr uid_t NOBODY = 65534;
    fixtures::writeBytes("adr.ADB-journal", Bytes{'f', 'r', 'e', 'm', 'd'});
    ASSERT_EQ(::chown((dir / "adr.ADB-journal").c_str(), NOBODY, NOBODY), 0);
    window->currentRecord = 1;
    window->loadRecord(1);
    testseam::expectMessageBox("Fehler beim Speichern!!!\n\nDas Änderungsprotokoll \"adr.ADB-journal\" gehört nicht "
                               "dem Besitzer der Adressdatei; nicht verwendet.");
    // The input kept is let go when the dialog closes.
    testseam::expectMessageBox("Änderungen speichern?", IDNO);
    saveRecordOne("Erste");
    EXPECT_EQ(fixtures::readBytes("adr.ADB"), before);
    EXPECT_EQ(fixtures::readBytes("adr.ADB-journal"), (Bytes{'f', 'r', 'e', 'm', 'd'}));
}

// Another program purges the file the window has open (a real second
// process: the purge puts a new file under the name).  Without any write
// of its own, the window's list follows within a few looks at the file,
// the user kept on the card shown, and the window's next save goes into
// the new file without a question.
TEST_F(WindowBesideOthers, TheListFollowsAFileAnotherProgramPurgedKeepingThePlace) {
    const struct {
        const char* what;
        std::int32_t shownBefore;
        std::int32_t shownAfter;  // the same card, renumbered; or the nearest
    } cases[] = {
        {"a kept card", 5, 3},
        {"a card the purge removed", 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AddressRecord> cards;
        for (int i = 1; i <= 5; ++i) cards.push_back(oldCard(i));
        cards[1].geloescht = 1;
        cards[3].geloescht = 1;
        fixtures::writeAddressFile("adr.ADB", cards);
        window->listDeleted = false;
        testseam::answerFileDialog(SD_FILEOPEN, "adr.ADB");
        testseam::chooseMenuItem(*window, CM_OPEN);
        // The marked cards are not listed: records 1, 3 and 5.
        ASSERT_EQ(testseam::listView(*window).rows, 3);
        ASSERT_EQ(testseam::listRow(*window, 2)[0], "5");
        window->currentRecord = c.shownBefore;
        window->loadRecord(c.shownBefore);

        fixtures::Process purge({KARTOLIN_TEST_BINARY_DIR "/child_purge_crash", (dir / "adr.ADB").string(), "0"},
                                {.pipeStdout = true});
        ASSERT_TRUE(purge.started());
        purge.readOutput(std::chrono::seconds(20));
        ASSERT_TRUE(purge.waitFor(std::chrono::seconds(20)));
        ASSERT_EQ(fixtures::readAddressFile("adr.ADB").size(), 3u);

        // Records 1, 2 and 3 once the list has followed.
        for (int look = 0; look < 50 && testseam::listRow(*window, 2)[0] != "3"; ++look) testseam::processEventsFor(100);
        EXPECT_EQ(testseam::listRow(*window, 1)[0], "2");
        const testseam::ListView list = testseam::listView(*window);
        ASSERT_EQ(list.rows, 3);
        EXPECT_EQ(window->currentRecord, c.shownAfter);
        ASSERT_GE(list.selected, 0);
        EXPECT_EQ(testseam::listRow(*window, list.selected)[0], std::to_string(c.shownAfter));
        EXPECT_EQ(testseam::statusLine(*window)[0], "3 Sätze");
        EXPECT_EQ(testseam::statusLine(*window)[1], "0 gelöscht");

        // The next save lands in the file now under the name, unasked.
        testseam::expectMessageBox("Datensatz wurde gespeichert.");
        testseam::onDialog(300, [&](TDialog& d) {
            testseam::selectAll(d, 102);
            testseam::typeInto(d, 102, "Gefolgt");
            testseam::click(d, 126);
            testseam::click(d, IDCANCEL);
        });
        testseam::pressWindowKey(*window, testseam::Key::F2);
        const std::vector<AddressRecord> after = fixtures::readAddressFile("adr.ADB");
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(std::string(after[std::size_t(c.shownAfter - 1)].name), "Gefolgt");
        testseam::reset();
    }
}

}  // namespace
