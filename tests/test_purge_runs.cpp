// SPDX-License-Identifier: GPL-3.0-or-later
// The purge's long runs of kept records, which it copies inside the kernel
// rather than through its block: the result is the same bytes whether the
// copy works, works in pieces, is refused by the file system or fails, and a
// purge killed at any of its file operations leaves the old file or the
// whole result.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "store/address_file.h"
#include "store/write_lock.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"


namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using fileops::Op;

namespace {

AddressRecord card(int i, std::uint16_t geloescht) {
    fixtures::Fields f;
    f.name = "Name" + std::to_string(i);
    f.vorname = "Jörg";
    f.ort = "Köln";
    f.geloescht = geloescht;
    return fixtures::makeRecord(f);
}

// Runs of kept records of the given lengths, each followed by one deleted
// record; the long ones reach past the purge's block of 8192 records and
// start and end inside it.  `expected` gets the kept records.
Bytes layout(const std::vector<int>& runs, Bytes& expected) {
    std::vector<AddressRecord> all, kept;
    int n = 0;
    for (int run : runs) {
        for (int i = 0; i < run; ++i) {
            all.push_back(card(++n, 0));
            kept.push_back(all.back());
        }
        all.push_back(card(++n, 1));
    }
    expected = fixtures::bytesOf(kept);
    return fixtures::bytesOf(all);
}

const std::vector<int> longAndShortRuns = {3, 9000, 1, 300, 255, 7000, 4, 256};

struct ShortWrites {
    explicit ShortWrites(std::size_t n) { faults::setWriteChunkLimit(n); }
    ~ShortWrites() { faults::setWriteChunkLimit(0); }
};

class PurgeRunsTest : public fixtures::TempDirTest {
protected:
    store::AddressFile f;
    std::string path() { return (dir / "adr.ADB").string(); }
};

TEST_F(PurgeRunsTest, LongRunsComeOutAsTheyWentInWhateverTheCopyDoes) {
    struct Case {
        const char* what;
        std::size_t pieces;  // 0: writes and copies move all they are given
        int refusedWith;     // 0: the kernel copies; else the first copy fails so
    };
    const Case cases[] = {
        {"copied inside the kernel", 0, 0},
        {"copied in pieces of neither a record nor a run", 1000, 0},
        {"copies between these files refused", 0, EXDEV},
        {"copies not known to the system", 0, ENOSYS},
    };
    Bytes expected;
    const Bytes original = layout(longAndShortRuns, expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::writeBytes("adr.ADB", original);
        ASSERT_EQ(f.open(path()), 0);
        store::AddressFile::PurgeResult result;
        {
            ShortWrites shortWrites(c.pieces);
            // The second write of this layout (after the first short run) is
            // the copy of its first long run.
            Fault fault(Op::Write, c.refusedWith ? 2 : 0, c.refusedWith);
            ASSERT_EQ(f.purge(nullptr, result), 0);
        }
        EXPECT_EQ(fixtures::readBytes("adr.ADB"), expected);
        EXPECT_EQ(f.recordCount(), static_cast<int>(expected.size() / RECORD_SIZE));
    }
}

TEST_F(PurgeRunsTest, AFailedCopyLeavesTheAddressFileUntouchedAndOpen) {
    Bytes expected;
    const Bytes original = layout(longAndShortRuns, expected);
    for (int error : {ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        fixtures::writeBytes("adr.ADB", original);
        ASSERT_EQ(f.open(path()), 0);
        store::AddressFile::PurgeResult result;
        {
            Fault fault(Op::Write, 2, error);  // the copy of the first long run
            EXPECT_EQ(f.purge(nullptr, result), error);
        }
        EXPECT_EQ(fixtures::readBytes("adr.ADB"), original);
        EXPECT_EQ(f.recordCount(), static_cast<int>(original.size() / RECORD_SIZE));
    }
}

TEST_F(PurgeRunsTest, KilledAtAnyFileOperationTheFileIsTheOldOneOrTheWholeResult) {
    // Long runs and enough records that the disk is asked to write ahead.
    std::vector<int> runs;
    for (int i = 0; i < 12; ++i) runs.insert(runs.end(), {5000, 2, 700, 1, 9});
    Bytes expected;
    const Bytes original = layout(runs, expected);
    fixtures::writeBytes("master", original);
    bool completed = false;
    int asBefore = 0, killed = 0;
    for (long nth = 1; nth < 2000 && !completed; ++nth) {
        SCOPED_TRACE("killed before file operation " + std::to_string(nth));
        fs::copy_file("master", "adr.ADB", fs::copy_options::overwrite_existing);
        const int status = fixtures::runQuietly({KARTOLIN_TEST_BINARY_DIR "/child_purge_crash", (dir / "adr.ADB").string(), std::to_string(nth)});
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            ++killed;
        }
        const Bytes now = fixtures::readBytes("adr.ADB");
        if (now == original) {
            ASSERT_FALSE(completed) << "a complete purge left the file as it was";
            ++asBefore;
        } else {
            ASSERT_TRUE(now == expected) << "neither the old file nor the purge's result";
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(asBefore, 10);
    EXPECT_LT(asBefore, killed);
}

}  // namespace

namespace {

// The purge's new files in the folder, by name.
std::vector<std::string> purgeLeftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("."))
        if (const std::string n = e.path().filename().string(); n.rfind("KARTOL-", 0) == 0) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A purge killed before its end leaves its new file: it is removed the next
// time the file is opened for writing or purged, and the user is told; a
// purge's file still in use (locked), another user's, or a name not of the
// purge's making stays, and a reader removes nothing.
TEST_F(PurgeRunsTest, TheNewFileOfAKilledPurgeGoesAtTheNextOpenForWritingAndIsSaid) {
    Bytes expected;
    fixtures::writeBytes("adr.ADB", layout({20000, 3}, expected));
    std::vector<std::string> left;
    for (long nth = 2; nth < 50 && left.empty(); ++nth) {
        const int status =
            fixtures::runQuietly({KARTOLIN_TEST_BINARY_DIR "/child_purge_crash", (dir / "adr.ADB").string(), std::to_string(nth)});
        ASSERT_TRUE(WIFSIGNALED(status)) << "the purge ended before its new file was left";
        left = purgeLeftovers();
    }
    ASSERT_EQ(left.size(), 1u);
    // Beside it: one in use, one of another user, one of another name.
    fixtures::writeBytes("KARTOL-InUse0.$$$", {'x'});
    const int held = ::open("KARTOL-InUse0.$$$", O_RDWR | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &l), 0);
    fixtures::writeBytes("KARTOL-kurz.$$$", {'x'});
    std::vector<std::string> staying = {"KARTOL-InUse0.$$$", "KARTOL-kurz.$$$"};
    if (::geteuid() == 0) {
        fixtures::writeBytes("KARTOL-Fremd0.$$$", {'x'});
        ASSERT_EQ(::chown("KARTOL-Fremd0.$$$", 65534, 65534), 0);
        staying.push_back("KARTOL-Fremd0.$$$");
    }
    std::sort(staying.begin(), staying.end());
    std::vector<std::string> all = staying;
    all.push_back(left.front());
    std::sort(all.begin(), all.end());

    {
        store::AddressFile reader;
        ASSERT_EQ(reader.openReadOnly(path()), 0);
        EXPECT_EQ(reader.takeInterruptedNote(), "");
        EXPECT_EQ(purgeLeftovers(), all);
    }
    // Opened for writing, it goes with the first change, which tells it.
    ASSERT_EQ(f.open(path()), 0);
    EXPECT_EQ(f.takeInterruptedNote(), "");
    EXPECT_EQ(purgeLeftovers(), all);
    {
        store::AddressFile::Hold hold(f, store::LOCK_WAIT);
        ASSERT_EQ(hold.error(), 0);
    }
    EXPECT_EQ(f.takeInterruptedNote(), "Der Rest einer abgebrochenen Bereinigung (\"" + left.front() + "\") wurde entfernt.");
    EXPECT_EQ(purgeLeftovers(), staying);
    f.close();

    // One left while the file is open is the purge's to remove.
    ASSERT_EQ(f.open(path()), 0);
    fixtures::writeBytes("KARTOL-Alt000.$$$", {'x'});
    store::AddressFile::PurgeResult result;
    ASSERT_EQ(f.purge(nullptr, result), 0);
    EXPECT_EQ(f.takeInterruptedNote(), "Der Rest einer abgebrochenen Bereinigung (\"KARTOL-Alt000.$$$\") wurde entfernt.");
    EXPECT_EQ(purgeLeftovers(), staying);
    EXPECT_EQ(fixtures::readBytes("adr.ADB"), expected);
    ::close(held);
}

// Nobody writes into the purge's new file between the swap and the end of
// the purge: when the new file takes the address file's name, it is
// already locked as the address file is locked for a change.
TEST_F(PurgeRunsTest, TheNewFileIsLockedBeforeItTakesTheName) {
    Bytes expected;
    fixtures::writeBytes("adr.ADB", layout({50, 3}, expected));
    ASSERT_EQ(f.open(path()), 0);
    static int renames, lockedAtSwap;
    renames = lockedAtSwap = 0;
    faults::setHook([](Op op) {
        if (op != Op::Rename) return 0;
        ++renames;
        for (const std::string& name : purgeLeftovers()) {
            const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
            lockedAtSwap += fd >= 0 && store::lockedElsewhere(fd) ? 1 : 0;
            if (fd >= 0) ::close(fd);
        }
        return 0;
    });
    store::AddressFile::PurgeResult result;
    const int e = f.purge(nullptr, result);
    faults::setHook(nullptr);
    ASSERT_EQ(e, 0);
    EXPECT_GE(renames, 1);
    EXPECT_EQ(lockedAtSwap, renames);
    EXPECT_EQ(fixtures::readBytes("adr.ADB"), expected);
}
