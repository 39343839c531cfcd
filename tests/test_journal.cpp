// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal beside the address file: a save killed at any point
// leaves the old record or the new one, never a mix, and the next program
// to open the file plays back what was interrupted and says so once; a
// damaged or foreign journal is kept and reported, never played back.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file_ops.h"
#include "store/address_file.h"
#include "store/identity_store.h"
#include "store/journal.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::readBytes;
using Bytes = std::vector<unsigned char>;
using fileops::Op;

using fixtures::oldCard;

namespace {

const std::string ROLLED_BACK = "Eine unterbrochene Änderung wurde zurückgenommen.";

class JournalTest : public fixtures::TempDirTest {
protected:
    // The kinds of file operation the child's save makes when it runs to
    // its end, and its exit status for a kill before operation `nth`.
    std::vector<Op> run(long nth, bool append, int* status = nullptr) {
        fixtures::Process child({KARTOLIN_TEST_BINARY_DIR "/child_save_crash", (dir / "adr.ADB").string(),
                                 std::to_string(nth), append ? "append" : "save"},
                                {.pipeStdout = true});
        EXPECT_TRUE(child.started());
        const std::string out = child.readOutput(std::chrono::seconds(20));
        EXPECT_TRUE(child.waitFor(std::chrono::seconds(20)));
        if (status) *status = child.status();
        std::vector<Op> ops;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            ops.push_back(static_cast<Op>(std::stoi(out.substr(at, end - at))));
            at = end + 1;
        }
        return ops;
    }
};

// Every kill point of a save and of an append: before the journal is
// written the file is untouched; once it is written (synced or not, the
// kill keeps what the system has) and before the file's write the next open
// takes the change back and says so; once the file holds the whole change
// it stays.  And a file torn as a power loss tears it, with the journal
// beside it, comes back as it was.
TEST_F(JournalTest, AKilledSaveLeavesTheOldRecordOrTheNewOneAndTheNextOpenSaysWhichOnce) {
    const Bytes before = bytesOf({oldCard(1), oldCard(2), oldCard(3)});
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "save");
        fixtures::writeBytes("adr.ADB", before);
        int status = -1;
        const std::vector<Op> ops = run(0, append, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        Bytes after = before;
        const Bytes fresh = fixtures::recordBytes(fixtures::journalCard());
        if (append) after.insert(after.end(), fresh.begin(), fresh.end());
        else std::copy(fresh.begin(), fresh.end(), after.begin() + 304);
        ASSERT_EQ(readBytes("adr.ADB"), after);
        EXPECT_FALSE(fs::exists("adr.ADB-journal"));

        // The journal is written and synced, with its directory (new to
        // this program), before the file's one write, and the file is
        // synced before the journal's header is zeroed.
        const auto writes = std::count(ops.begin(), ops.end(), Op::Write);
        ASSERT_EQ(writes, 3);
        const long journalWrite = std::find(ops.begin(), ops.end(), Op::Write) - ops.begin() + 1;
        const long fileWrite = std::find(ops.begin() + journalWrite, ops.end(), Op::Write) - ops.begin() + 1;
        ASSERT_EQ(std::count(ops.begin() + journalWrite, ops.begin() + fileWrite - 1, Op::Sync), 2);
        ASSERT_EQ(std::count(ops.begin() + fileWrite, ops.end() - 1, Op::Sync), 1);
        ASSERT_EQ(ops.back(), Op::Write);

        for (long nth = 1; nth <= long(ops.size()); ++nth) {
            SCOPED_TRACE("killed before operation " + std::to_string(nth));
            fixtures::writeBytes("adr.ADB", before);
            run(nth, append, &status);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            const bool journalled = nth > journalWrite, written = nth > fileWrite;
            EXPECT_EQ(fs::exists("adr.ADB-journal") && fs::file_size("adr.ADB-journal") > 0, journalled);
            if (written) {
                // As a power loss can leave it: the first sector of the
                // change on disk, the rest not.
                Bytes torn = before;
                const std::size_t at = append ? before.size() : 304;
                if (append) torn.resize(before.size() + 304, 0);
                std::copy(fresh.begin(), fresh.begin() + 100, torn.begin() + at);
                const Bytes whole = readBytes("adr.ADB");
                fixtures::writeBytes("adr.ADB", torn);
                fs::copy_file("adr.ADB-journal", "kept", fs::copy_options::overwrite_existing);
                store::AddressFile torn1;
                ASSERT_EQ(torn1.open("adr.ADB"), 0);
                EXPECT_EQ(torn1.takeInterruptedNote(), ROLLED_BACK);
                EXPECT_EQ(readBytes("adr.ADB"), before) << "the torn record stayed";
                EXPECT_EQ(torn1.recordCount(), 3);
                torn1.close();
                fixtures::writeBytes("adr.ADB", whole);
                fs::rename("kept", "adr.ADB-journal");
            }
            // The next start: the window and the commands open the file.
            store::AddressFile next;
            ASSERT_EQ(next.open("adr.ADB"), 0);
            EXPECT_EQ(next.takeInterruptedNote(), journalled && !written ? ROLLED_BACK : "");
            EXPECT_EQ(next.takeInterruptedNote(), "") << "said twice";
            EXPECT_EQ(readBytes("adr.ADB"), written ? after : before);
            EXPECT_EQ(next.recordCount(), written && append ? 4 : 3);
            EXPECT_FALSE(fs::exists("adr.ADB-journal"));
        }
    }
}

// A reader plays back too, before its first read, through a descriptor of
// its own for writing; the check only looks and leaves the journal; a
// journal the file does not own (damaged, or another file's) is renamed
// aside and reported, the file untouched.
TEST_F(JournalTest, ReadersPlayBackAndAJournalNotTheFilesIsKeptAsideNeverPlayedBack) {
    const Bytes before = bytesOf({oldCard(1), oldCard(2)});
    // A journal for record 2 as a save puts it down, left by a crash before
    // the save wrote anything but with the file's record 2 torn meanwhile.
    const auto crashedSave = [&] {
        fixtures::writeBytes("adr.ADB", before);
        store::AddressFile f;
        EXPECT_EQ(f.open("adr.ADB"), 0);
        {
            store::Journal journal(f.fd(), "adr.ADB");
            const AddressRecord fresh = fixtures::journalCard(), old = oldCard(2);
            EXPECT_EQ(journal.begin(608, 304, &old, 304, &fresh, 304, 608), 0);
        }
        Bytes torn = before;
        std::memset(torn.data() + 304, 'X', 200);
        fixtures::writeBytes("adr.ADB", torn);
        return torn;
    };

    const Bytes torn = crashedSave();
    {
        store::AddressFile look;
        ASSERT_EQ(look.openReadOnly("adr.ADB", true), 0);
        EXPECT_EQ(look.interrupted(), store::Interrupted::Pending);
        EXPECT_EQ(readBytes("adr.ADB"), torn);
        EXPECT_TRUE(fs::exists("adr.ADB-journal"));
    }
    {
        store::AddressFile reader;
        ASSERT_EQ(reader.openReadOnly("adr.ADB"), 0);
        EXPECT_EQ(reader.takeInterruptedNote(), ROLLED_BACK);
        EXPECT_EQ(readBytes("adr.ADB"), before);
        EXPECT_FALSE(fs::exists("adr.ADB-journal"));
    }

    // Another program's change under way: its journal is live, not left
    // behind, and a reader neither plays it back nor reports it.
    crashedSave();
    {
        const int lockFd = ::open("adr.ADB", O_RDWR);
        ASSERT_EQ(store::lockFile(lockFd, std::chrono::milliseconds(0)), 0);
        store::AddressFile reader;
        reader.setLockWait(std::chrono::milliseconds(50));
        ASSERT_EQ(reader.openReadOnly("adr.ADB"), 0);
        EXPECT_EQ(reader.interrupted(), store::Interrupted::None);
        store::AddressFile look;
        ASSERT_EQ(look.openReadOnly("adr.ADB", true), 0);
        EXPECT_EQ(look.interrupted(), store::Interrupted::None);
        EXPECT_TRUE(fs::exists("adr.ADB-journal"));
        ::close(lockFd);
    }

    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"one byte of the old record changed",
         [] {
             Bytes j = readBytes("adr.ADB-journal");
             j[j.size() - 10] ^= 1;
             fixtures::writeBytes("adr.ADB-journal", j);
         }},
        {"cut short", [] { fs::resize_file("adr.ADB-journal", 100); }},
        {"another file's (a copy put in its place)",
         [] {
             fs::copy_file("adr.ADB", "copy");
             fs::rename("copy", "adr.ADB");
         }},
        // No interrupted change leaves a file shorter than before it: the
        // journal is one the file has left behind.
        {"of a file made shorter since", [] { fs::resize_file("adr.ADB", 500); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        crashedSave();
        c.spoil();
        const Bytes spoilt = readBytes("adr.ADB");
        const Bytes journal = readBytes("adr.ADB-journal");
        fs::remove("adr.ADB-journal.defekt");
        store::AddressFile f;
        ASSERT_EQ(f.open("adr.ADB"), 0);
        EXPECT_EQ(f.takeInterruptedNote(), "Ein beschädigtes oder fremdes Änderungsprotokoll wurde nicht angewandt und "
                                           "als \"adr.ADB-journal.defekt\" aufbewahrt.");
        EXPECT_EQ(readBytes("adr.ADB"), spoilt);
        EXPECT_EQ(readBytes("adr.ADB-journal.defekt"), journal);
        EXPECT_FALSE(fs::exists("adr.ADB-journal"));
        // Kept aside, it is in nobody's way.
        EXPECT_EQ(f.overwrite(1, fixtures::journalCard()), 0);
    }
}

// A save whose write fails and whose undo fails too leaves its journal
// valid: the file is taken back and the journal goes when the program
// closes the file, unless another program's change holds the file then
// (its journal may be that change's).
TEST_F(JournalTest, AFailedSavesJournalGoesAtCloseUnlessAChangeIsUnderWay) {
    const Bytes before = bytesOf({oldCard(1), oldCard(2)});
    // Every write after the journal's fails.
    static int writes;
    const auto failAfterTheJournal = [](Op op) { return op == Op::Write && ++writes > 1 ? EIO : 0; };
    for (bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "another program's change under way" : "nothing under way");
        fixtures::writeBytes("adr.ADB", before);
        store::AddressFile f;
        ASSERT_EQ(f.open("adr.ADB"), 0);
        writes = 0;
        faults::setHook(failAfterTheJournal);
        const int saved = f.overwrite(1, fixtures::journalCard());
        faults::setHook(nullptr);
        ASSERT_EQ(saved, EIO);
        ASSERT_FALSE(store::Journal::holdsNothing("adr.ADB"));
        const Bytes journal = readBytes("adr.ADB-journal");
        const int other = ::open("adr.ADB", O_RDWR);
        if (underWay) {
            ASSERT_EQ(store::lockFile(other, std::chrono::milliseconds(0)), 0);
        }
        f.close();
        ::close(other);
        if (underWay) {
            EXPECT_EQ(readBytes("adr.ADB-journal"), journal);
        } else {
            EXPECT_FALSE(fs::exists("adr.ADB-journal"));
        }
        EXPECT_EQ(readBytes("adr.ADB"), before);
        fs::remove("adr.ADB-journal");
    }
}

// A journal kept aside is named in the note as every outside name is: a
// control character in the file's name (an escape, a line break) shown as
// \xHH, never raw on the user's terminal.
TEST_F(JournalTest, AKeptAsideJournalIsNamedWithoutControlCharacters) {
    const std::string name = "a\x1b]0;x\x07\r\n.ADB";
    fixtures::writeBytes(name, bytesOf({oldCard(1), oldCard(2)}));
    {
        store::AddressFile f;
        ASSERT_EQ(f.open(name), 0);
        store::Journal journal(f.fd(), name);
        const AddressRecord fresh = fixtures::journalCard(), old = oldCard(2);
        ASSERT_EQ(journal.begin(608, 304, &old, 304, &fresh, 304, 608), 0);
    }
    fs::resize_file(name + "-journal", 100);
    store::AddressFile f;
    ASSERT_EQ(f.open(name), 0);
    EXPECT_EQ(f.takeInterruptedNote(), "Ein beschädigtes oder fremdes Änderungsprotokoll wurde nicht angewandt und als "
                                       "\"a\\x1b]0;x\\x07\\x0d\\x0a.ADB-journal.defekt\" aufbewahrt.");
    EXPECT_TRUE(fs::exists(name + "-journal.defekt"));
}

// Whatever lies under the journal's name that is not the address file's
// owner's is never played back, written, followed or removed: a forged
// journal would otherwise put another user's record in place of record 1
// (the control row shows it does when it is the owner's), an empty one
// would be removed, a link followed.  Each is left
// byte for byte, reported, and keeps every change off the file while it is
// there.
TEST_F(JournalTest, AJournalNotTheOwnersIsNeverUsedAndLeftAsItIs) {
    const Bytes before = bytesOf({oldCard(1), oldCard(2)});
    fixtures::Fields stranger{};
    stranger.name = "Fremd";
    stranger.ort = "Nirgendwo";
    const AddressRecord forged = fixtures::makeRecord(stranger);
    constexpr uid_t NOBODY = 65534;
    const bool root = ::geteuid() == 0;
    // A journal as a crashed change of record 1 leaves it, with the forged
    // record as the old bytes, under `name`.
    const auto forge = [&](const std::string& name) {
        store::AddressFile f;
        ASSERT_EQ(f.open("adr.ADB"), 0);
        {
            store::Journal journal(f.fd(), "adr.ADB");
            ASSERT_EQ(journal.begin(608, 0, &forged, 304), 0);
        }
        if (name != "adr.ADB-journal") fs::rename("adr.ADB-journal", name);
    };
    const auto chownTo = [](const char* path, uid_t uid) { ASSERT_EQ(::lchown(path, uid, uid), 0); };
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> plant;
        bool owners = false;  // the control: the owner's own journal
    } cases[] = {
        {"the owner's own forged journal (control)", false, [&] { forge("adr.ADB-journal"); }, true},
        {"a forged old record of another user", true,
         [&] {
             forge("adr.ADB-journal");
             chownTo("adr.ADB-journal", NOBODY);
         }},
        {"an empty journal of another user", true,
         [&] {
             fixtures::writeBytes("adr.ADB-journal", {});
             chownTo("adr.ADB-journal", NOBODY);
         }},
        {"a zeroed journal of another user", true,
         [&] {
             fixtures::writeBytes("adr.ADB-journal", Bytes(72, 0));
             chownTo("adr.ADB-journal", NOBODY);
         }},
        {"the owner's, but others may write it", false,
         [&] {
             forge("adr.ADB-journal");
             fs::permissions("adr.ADB-journal", fs::perms(0666));
         }},
        {"a link to a journal", false,
         [&] {
             forge("elsewhere");
             fs::create_symlink("elsewhere", "adr.ADB-journal");
         }},
        {"a pipe", false, [&] { ASSERT_EQ(::mkfifo("adr.ADB-journal", 0600), 0); }},
        {"a folder", false, [&] { fs::create_directory("adr.ADB-journal"); }},
    };
    const std::string notOwners = "Das Änderungsprotokoll \"adr.ADB-journal\" gehört nicht dem Besitzer der "
                                  "Adressdatei; nicht verwendet.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        for (const char* name : {"adr.ADB-journal", "elsewhere"}) fs::remove_all(name);
        fixtures::writeBytes("adr.ADB", before);
        fs::permissions("adr.ADB", fs::perms(0644));
        c.plant();
        struct stat planted;
        ASSERT_EQ(::lstat("adr.ADB-journal", &planted), 0);
        const auto contents = [] {
            return fs::is_regular_file("elsewhere") ? readBytes("elsewhere")
                   : fs::is_regular_file(fs::symlink_status("adr.ADB-journal")) ? readBytes("adr.ADB-journal")
                                                                                : Bytes();
        };
        const Bytes plantedBytes = contents();

        store::AddressFile reader;
        ASSERT_EQ(reader.openReadOnly("adr.ADB"), 0);
        if (c.owners) {
            EXPECT_EQ(reader.takeInterruptedNote(), ROLLED_BACK);
            const Bytes now = readBytes("adr.ADB");
            EXPECT_EQ(Bytes(now.begin(), now.begin() + 304), fixtures::recordBytes(forged));
            continue;
        }
        EXPECT_EQ(reader.takeInterruptedNote(), notOwners);
        store::AddressFile writer;
        ASSERT_EQ(writer.open("adr.ADB"), 0);
        EXPECT_EQ(writer.takeInterruptedNote(), notOwners);
        EXPECT_EQ(writer.overwrite(1, fixtures::journalCard()), store::FOREIGN_JOURNAL);
        EXPECT_EQ(writer.append(fixtures::journalCard()), store::FOREIGN_JOURNAL);
        writer.close();
        reader.close();

        EXPECT_EQ(readBytes("adr.ADB"), before);
        struct stat after;
        ASSERT_EQ(::lstat("adr.ADB-journal", &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_EQ(after.st_uid, planted.st_uid);
        EXPECT_EQ(contents(), plantedBytes);
    }
}

}  // namespace

// The identity store beside the file is not journalled: its next use brings
// it in step with what the rollback left.  A save or an append a power loss
// tore, played back, whether the store took the change before the crash or
// not: each record keeps its UID, the card that is gone has none, no UID
// stands on two records.
TEST_F(JournalTest, AfterAPlayedBackChangeEveryRecordKeepsItsUidAndNoUidIsOnTwoRecords) {
    const std::vector<AddressRecord> records{oldCard(1), oldCard(2), oldCard(3), oldCard(4), oldCard(5)};
    // A long remark: a tear inside it leaves a record of two.
    const AddressRecord fresh = [] {
        AddressRecord r = fixtures::journalCard();
        std::memset(r.bemerkung, 'n', 150);
        return r;
    }();
    struct Case {
        const char* what;
        bool append, storeAhead;
    } cases[] = {
        {"a save, the store not yet told", false, false},
        {"a save, the store told", false, true},
        {"an append, the store not yet told", true, false},
        {"an append, the store told", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        fixtures::writeAddressFile("adr.ADB", records);
        std::vector<std::string> uids;
        store::AddressFile f;
        ASSERT_EQ(f.open("adr.ADB"), 0);
        {
            store::IdentityStore ids;
            ASSERT_EQ(ids.open("adr.ADB"), 0);
            ASSERT_EQ(ids.reconcile(f, true), 0);
            for (std::int32_t n = 1; n <= 5; ++n) uids.push_back(ids.uid(n));
            ASSERT_EQ(ids.commit(), 0);
        }
        // The change as a power loss leaves it: its journal synced, the
        // file's write torn at a sector's end (the save's record 2 mixes
        // old and new; the append's new length is there, its bytes mostly
        // zeros), and perhaps the store told already.
        const std::int64_t size = 5 * 304;
        const off_t at = c.append ? size : 304;
        const AddressRecord old = records[1];
        {
            store::Journal journal(f.fd(), "adr.ADB");
            ASSERT_EQ(c.append ? journal.begin(size, at, nullptr, 0, &fresh, 304, size + 304)
                               : journal.begin(size, at, &old, 304, &fresh, 304, size),
                      0);
        }
        Bytes torn = bytesOf(records);
        torn.resize(std::size_t(c.append ? size + 304 : size), 0);
        std::memcpy(torn.data() + at, &fresh, 512 - std::size_t(at % 512));
        ASSERT_LT(512 - at % 512, 304);
        fixtures::writeBytes("adr.ADB", torn);
        const std::string added = store::IdentityStore::newUid();
        if (c.storeAhead) {
            store::IdentityStore ids;
            ASSERT_EQ(ids.open("adr.ADB"), 0);
            ASSERT_EQ(ids.reconcile(f, false), 0);
            if (c.append) ids.assign(6, fresh, added);
            else ids.update(2, fresh);
            ASSERT_EQ(ids.setCard(c.append ? 6 : 2, fresh, "Karte"), 0);
            ASSERT_EQ(ids.commit(), 0);
        }
        f.close();

        // The next program: the file comes back as before, and so do the
        // records' UIDs.
        store::AddressFile next;
        ASSERT_EQ(next.open("adr.ADB"), 0);
        EXPECT_EQ(next.takeInterruptedNote(), ROLLED_BACK);
        ASSERT_EQ(readBytes("adr.ADB"), bytesOf(records));
        store::IdentityStore ids;
        ASSERT_EQ(ids.open("adr.ADB"), 0);
        ASSERT_EQ(ids.reconcile(next, true), 0);
        for (std::int32_t n = 1; n <= 5; ++n) {
            EXPECT_EQ(ids.uid(n), uids[std::size_t(n - 1)]) << "record " << n;
            EXPECT_EQ(ids.recordOf(uids[std::size_t(n - 1)]), n) << "record " << n;
        }
        EXPECT_EQ(ids.recordOf(added), 0);
        EXPECT_EQ(ids.uid(6), "");
        // The card given with the change: the appended record's went with
        // its record; the saved one's stays, out of step with the record
        // that came back.
        store::IdentityStore::Card card;
        ASSERT_EQ(ids.card(2, card), 0);
        EXPECT_EQ(card.text, c.storeAhead && !c.append ? "Karte" : "");
        EXPECT_FALSE(card.inStep);
        ASSERT_EQ(ids.commit(), 0);
        std::string kept;
        std::uint64_t hash = 0;
        ASSERT_EQ(ids.cardOf(added, kept, hash), 0);
        EXPECT_EQ(kept, "");
    }
}

// The journal stays beside the file while a program has it open, and goes
// when the last one closes it.  A second program that closes the file
// removes the journal the first one kept: the first one's next change must
// put its journal down under the name again, not into the removed file,
// where no next program would find it.
TEST_F(JournalTest, AJournalRemovedByAnotherProgramIsPutDownAgainUnderItsName) {
    fixtures::writeAddressFile("adr.ADB", {oldCard(1), oldCard(2), oldCard(3)});
    store::AddressFile first, second;
    ASSERT_EQ(first.open("adr.ADB"), 0);
    ASSERT_EQ(first.overwrite(1, fixtures::journalCard()), 0);
    EXPECT_TRUE(fs::exists("adr.ADB-journal")) << "kept while the file is open";
    ASSERT_EQ(second.open("adr.ADB"), 0);
    ASSERT_EQ(second.overwrite(2, fixtures::journalCard()), 0);
    second.close();
    EXPECT_FALSE(fs::exists("adr.ADB-journal")) << "left behind by the program that closed the file";

    // What the next program would find under the name at the moment the
    // first program writes into the file.
    static int fileFd;
    static store::Interrupted found;
    fileFd = first.fd();
    found = store::Interrupted::None;
    faults::setRecorder([](const fileops::Call& c) {
        if (c.op != Op::Write || c.fd != fileFd) return;
        const int look = ::open("adr.ADB", O_RDONLY);
        found = store::Journal::inspect(look, "adr.ADB");
        ::close(look);
    });
    const int e = first.overwrite(3, fixtures::journalCard());
    faults::setRecorder(nullptr);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(found, store::Interrupted::Pending) << "the change was not journalled under the journal's name";
    first.close();
    EXPECT_FALSE(fs::exists("adr.ADB-journal"));
}

namespace {

// The calls of a playback, each with the name of the file it went to.
struct NamedCalls {
    static inline std::vector<std::pair<fileops::Op, std::string>> calls;
    static void see(const fileops::Call& c) {
        std::string name = c.path != nullptr ? fs::path(c.path).filename().string() : std::string();
        if (name.empty() && c.fd >= 0) {
            char link[4096];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(c.fd)).c_str(), link, sizeof link);
            if (n > 0) name = fs::path(std::string(link, std::size_t(n))).filename().string();
        }
        calls.emplace_back(c.op, name);
    }
    NamedCalls() {
        calls.clear();
        faults::setRecorder(&see);
    }
    ~NamedCalls() { faults::setRecorder(nullptr); }
};

}  // namespace

// A playback is on the disk before its journal goes (else a power loss
// right after could keep the journal's removal and lose the old bytes), and
// a rename plays back another program's interrupted change before the file
// takes its new name (the journal's name does not go with it).
TEST_F(JournalTest, APlaybackIsDurableBeforeItsJournalGoesAndARenamePlaysBackFirst) {
    const Bytes before = bytesOf({oldCard(1), oldCard(2)});
    const auto crashedSave = [&] {
        fixtures::writeBytes("adr.ADB", before);
        {
            store::AddressFile f;
            ASSERT_EQ(f.open("adr.ADB"), 0);
            store::Journal journal(f.fd(), "adr.ADB");
            const AddressRecord old = oldCard(2);
            ASSERT_EQ(journal.begin(608, 304, &old, 304), 0);
        }
        Bytes torn = before;
        std::memset(torn.data() + 304, 'X', 304);
        fixtures::writeBytes("adr.ADB", torn);
    };

    crashedSave();
    {
        NamedCalls recorded;
        store::AddressFile f;
        ASSERT_EQ(f.open("adr.ADB"), 0);
        EXPECT_EQ(f.takeInterruptedNote(), ROLLED_BACK);
        const auto& calls = NamedCalls::calls;
        const auto firstOf = [&](fileops::Op op, const std::string& name) {
            return std::find(calls.begin(), calls.end(), std::make_pair(op, name)) - calls.begin();
        };
        const auto fileSynced = firstOf(Op::Sync, "adr.ADB");
        ASSERT_LT(std::size_t(fileSynced), calls.size());
        EXPECT_LT(firstOf(Op::Write, "adr.ADB"), fileSynced);
        EXPECT_LT(fileSynced, firstOf(Op::Truncate, "adr.ADB-journal"));
        EXPECT_LT(fileSynced, firstOf(Op::Remove, "adr.ADB-journal"));
    }
    EXPECT_EQ(readBytes("adr.ADB"), before);

    // The interrupted change is another program's: this one opened the file
    // before it was left behind.
    fixtures::writeBytes("adr.ADB", before);
    store::AddressFile f;
    ASSERT_EQ(f.open("adr.ADB"), 0);
    crashedSave();
    ASSERT_EQ(f.rename((dir / "neu.ADB").string()), 0);
    EXPECT_EQ(readBytes("neu.ADB"), before);
    EXPECT_FALSE(fs::exists("adr.ADB-journal"));
    EXPECT_FALSE(fs::exists("neu.ADB-journal"));
}
