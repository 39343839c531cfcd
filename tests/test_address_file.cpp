// SPDX-License-Identifier: GPL-3.0-or-later
// The address file on its own: opening, reading, writing in place and
// behind a tail, undoing failed writes, renaming and purging, each failure
// returned as its errno.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/address_file.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"


namespace fs = std::filesystem;
using fixtures::bytesOf;
using fixtures::makeRecord;
using fixtures::readBytes;
using Bytes = std::vector<unsigned char>;
using fileops::Op;

namespace {

AddressRecord card(int i, std::uint16_t geloescht = 0) {
    return makeRecord({.anrede = "Frau", .name = "Name" + std::to_string(i), .vorname = "Jörg",
                       .strasse = "Weg " + std::to_string(i), .land = "D", .plz = std::to_string(50000 + i % 1000),
                       .ort = "Köln", .telefon = "0221", .bemerkung = "Zeile 1\r\nZeile 2", .geloescht = geloescht});
}

std::vector<AddressRecord> cards(int n) {
    std::vector<AddressRecord> v;
    for (int i = 1; i <= n; ++i) v.push_back(card(i));
    return v;
}

Bytes withTail(Bytes b, std::size_t n, unsigned char fill) {
    b.insert(b.end(), n, fill);
    return b;
}

bool sameRecord(const AddressRecord& a, const AddressRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The names in a directory, sorted: what a purge leaves beside the file.
std::vector<std::string> namesIn(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// Holds the file size limit at `bytes` while it lives; a write beyond it
// fails with EFBIG.
struct SizeLimit {
    rlimit old{};
    explicit SizeLimit(rlim_t bytes) {
        store::ignoreFileSizeSignal();
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~SizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

// Every write call moves at most `n` bytes while it lives.
struct ShortWrites {
    explicit ShortWrites(std::size_t n) { faults::setWriteChunkLimit(n); }
    ~ShortWrites() { faults::setWriteChunkLimit(0); }
};

class AddressFileTest : public fixtures::TempDirTest {
protected:
    store::AddressFile f;
    std::string path(const std::string& name) { return (dir / name).string(); }
};

TEST_F(AddressFileTest, OpenTakesRegularFilesAsTheyAreAndCreatesMissingOnesDurably) {
    fixtures::writeBytes("adr.ADB", withTail(bytesOf(cards(3)), 100, 0xAB));
    const Bytes before = readBytes("adr.ADB");
    ASSERT_EQ(f.open("adr.ADB"), 0);
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.path(), "adr.ADB");
    EXPECT_EQ(f.recordCount(), 3);
    EXPECT_EQ(f.size(), 3 * 304 + 100);
    EXPECT_EQ(readBytes("adr.ADB"), before);

    // A missing file is created empty, and its name is synced with the
    // directory that holds it.
    {
        OpLog log;
        ASSERT_EQ(f.open("neu.ADB"), 0);
        EXPECT_EQ(OpLog::ops, (std::vector<Op>{Op::Open, Op::Open, Op::Open, Op::Sync}));
    }
    EXPECT_EQ(f.recordCount(), 0);
    EXPECT_EQ(fs::file_size("neu.ADB"), 0u);

    // What is refused leaves the file open before as it was.
    fs::create_directory("ordner.ADB");
    ASSERT_EQ(::mkfifo("rohr.ADB", 0600), 0);
    struct Case {
        const char* path;
        bool readOnly;
        int error;
    } cases[] = {
        {"ordner.ADB", false, EISDIR},
        {"rohr.ADB", false, EISDIR},  // a pipe: refused, and the open does not hang
        {"fehlt/adr.ADB", false, ENOENT},
        {"fehlt.ADB", true, ENOENT},  // reading never creates
        {"/dev/null", true, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.readOnly ? f.openReadOnly(c.path) : f.open(c.path), c.error);
        EXPECT_EQ(f.path(), "neu.ADB");
    }
    EXPECT_FALSE(fs::exists("fehlt.ADB"));
    EXPECT_FALSE(fs::exists("fehlt"));

    // Read-only: records come in, nothing goes out.
    ASSERT_EQ(f.openReadOnly("adr.ADB"), 0);
    EXPECT_EQ(f.recordCount(), 3);
    AddressRecord r{};
    EXPECT_EQ(f.read(2, r), 304);
    EXPECT_TRUE(sameRecord(r, card(2)));
    EXPECT_EQ(f.overwrite(1, card(9)), EBADF);
    EXPECT_EQ(f.append(card(9)), EBADF);
    EXPECT_EQ(readBytes("adr.ADB"), before);
    f.close();
    EXPECT_FALSE(f.isOpen());
}

TEST_F(AddressFileTest, ReadsSayWhenTheyComeBackShortOrFail) {
    fixtures::writeAddressFile("adr.ADB", cards(2));
    ASSERT_EQ(f.open("adr.ADB"), 0);
    AddressRecord r{};
    EXPECT_EQ(f.read(2, r), 304);
    EXPECT_TRUE(sameRecord(r, card(2)));

    // The file shrinks behind the program's back: record 2 is cut short and
    // the rest of the buffer keeps what it held.
    fs::resize_file("adr.ADB", 304 + 100);
    std::memset(&r, 'X', sizeof r);
    EXPECT_EQ(f.read(2, r), 100);
    const Bytes got = fixtures::recordBytes(r), rec2 = fixtures::recordBytes(card(2));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, rec2.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](unsigned char b) { return b == 'X'; }));
    EXPECT_EQ(f.read(7, r), 0);
    EXPECT_EQ(f.read(0, r), -1);
    EXPECT_EQ(errno, ERANGE);
    {
        Fault fault(Op::Read, 1, EIO);
        EXPECT_EQ(f.read(1, r), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(fixtures::recordBytes(r), got);
}

TEST_F(AddressFileTest, WritesLandInPlaceAndBehindTheTailEvenInPieces) {
    Bytes tail(100);
    for (int i = 0; i < 100; ++i) tail[i] = static_cast<unsigned char>(i + 1);
    for (std::size_t piece : {std::size_t(0), std::size_t(7)}) {
        SCOPED_TRACE(piece);
        ShortWrites shortWrites(piece);
        Bytes expected = bytesOf(cards(7));
        expected.insert(expected.end(), tail.begin(), tail.end());
        fixtures::writeBytes("adr.ADB", expected);
        ASSERT_EQ(f.open("adr.ADB"), 0);

        // Record 4: bytes 912 to 1215 and nothing else.
        ASSERT_EQ(f.overwrite(4, card(40)), 0);
        auto r = fixtures::recordBytes(card(40));
        std::copy(r.begin(), r.end(), expected.begin() + 912);
        EXPECT_EQ(readBytes("adr.ADB"), expected);
        EXPECT_EQ(f.recordCount(), 7);

        for (int n = 8; n <= 9; ++n) {
            ASSERT_EQ(f.append(card(n)), 0);
            EXPECT_EQ(f.recordCount(), n);
            auto bytes = fixtures::recordBytes(card(n));
            expected.insert(expected.end() - 100, bytes.begin(), bytes.end());
            EXPECT_EQ(readBytes("adr.ADB"), expected);
        }

        // Many records at once (an import), with and without updates: the
        // tail again behind them.
        fixtures::writeAddressFile("quelle", {card(10), card(11)});
        const int from = ::open("quelle", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(f.appendRecords(from, 2), 0);
        auto more = bytesOf({card(10), card(11)});
        expected.insert(expected.end() - 100, more.begin(), more.end());
        EXPECT_EQ(readBytes("adr.ADB"), expected);
        ASSERT_EQ(f.change(from, 2, {{2, card(20), card(2)}}), 0);
        r = fixtures::recordBytes(card(20));
        std::copy(r.begin(), r.end(), expected.begin() + 304);
        expected.insert(expected.end() - 100, more.begin(), more.end());
        EXPECT_EQ(readBytes("adr.ADB"), expected);
        EXPECT_EQ(f.recordCount(), 13);
        ::close(from);
    }

    // Another program shortened the file: a record whose place is gone is
    // not written, and the file does not grow.
    fixtures::writeAddressFile("adr.ADB", cards(3));
    ASSERT_EQ(f.open("adr.ADB"), 0);
    fs::resize_file("adr.ADB", 304 + 50);
    const Bytes shortened = readBytes("adr.ADB");
    EXPECT_EQ(f.overwrite(2, card(20)), ERANGE);
    EXPECT_EQ(f.overwrite(3, card(30)), ERANGE);
    EXPECT_EQ(f.overwrite(0, card(30)), ERANGE);
    EXPECT_EQ(readBytes("adr.ADB"), shortened);
    EXPECT_EQ(f.overwrite(1, card(10)), 0);
}

TEST_F(AddressFileTest, AFailedWriteLeavesTheFileAsItWas) {
    enum Kind { Append, AppendBehindTail, Overwrite };
    struct Case {
        const char* what;
        Kind kind;
        Op op;      // the operation made to fail with `error`; error 0: a real
        int error;  // failure instead, the file being held at its size
        int returned;
    };
    const Case cases[] = {
        {"append, no space", Append, Op::Write, ENOSPC, ENOSPC},
        {"append, sync fails", Append, Op::Sync, EIO, EIO},
        {"append behind a tail, sync fails", AppendBehindTail, Op::Sync, EIO, EIO},
        {"append behind a tail, the tail cannot be read", AppendBehindTail, Op::Read, EIO, EIO},
        {"append, over the file size limit", Append, Op::Write, 0, EFBIG},
        {"append behind a tail, over the file size limit", AppendBehindTail, Op::Write, 0, EFBIG},
        {"overwrite, write fails", Overwrite, Op::Write, EIO, EIO},
        {"overwrite, sync fails", Overwrite, Op::Sync, EIO, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = bytesOf(cards(7));
        if (c.kind == AppendBehindTail) bytes = withTail(bytes, 50, 0x5A);
        fixtures::writeBytes("adr.ADB", bytes);
        ASSERT_EQ(f.open("adr.ADB"), 0);
        auto save = [&] { return c.kind == Overwrite ? f.overwrite(4, card(99)) : f.append(card(99)); };
        int result;
        if (c.error == 0) {
            SizeLimit limit(bytes.size() + 10);
            result = save();
        } else {
            Fault fault(c.op, 1, c.error);
            result = save();
        }
        EXPECT_EQ(result, c.returned);
        EXPECT_EQ(readBytes("adr.ADB"), bytes);
        EXPECT_EQ(f.recordCount(), 7);
        // The next write works again.
        EXPECT_EQ(save(), 0);
    }

    // A file that lost its last name keeps nothing, and one whose name
    // another program gave to a new file is no longer the address file:
    // the write fails.
    fixtures::writeAddressFile("adr.ADB", cards(2));
    ASSERT_EQ(f.open("adr.ADB"), 0);
    fs::remove("adr.ADB");
    EXPECT_EQ(f.append(card(3)), store::FILE_REPLACED);
    EXPECT_EQ(f.overwrite(1, card(3)), store::FILE_REPLACED);
    fixtures::writeAddressFile("adr.ADB", cards(1));
    EXPECT_EQ(f.append(card(3)), store::FILE_REPLACED);
    EXPECT_EQ(readBytes("adr.ADB"), bytesOf(cards(1)));
    ASSERT_EQ(f.reopen(), 0);
    EXPECT_EQ(f.recordCount(), 1);
    EXPECT_EQ(f.append(card(3)), 0);
}

TEST_F(AddressFileTest, RestoreCutsTheFileBackToItsMark) {
    const Bytes bytes = withTail(bytesOf(cards(2)), 33, 0x77);
    fixtures::writeBytes("adr.ADB", bytes);
    ASSERT_EQ(f.open("adr.ADB"), 0);
    const auto mark = f.mark();
    EXPECT_EQ(mark.records, 2);
    EXPECT_EQ(mark.size, 2 * 304 + 33);
    EXPECT_EQ(mark.tail, Bytes(33, 0x77));
    for (int n = 3; n <= 5; ++n) ASSERT_EQ(f.append(card(n)), 0);
    ASSERT_NE(readBytes("adr.ADB"), bytes);
    for (Op op : {Op::Write, Op::Truncate, Op::Sync}) {
        Fault fault(op, 1, EIO);
        EXPECT_EQ(f.restore(mark), EIO) << int(op);
    }
    EXPECT_EQ(f.restore(mark), 0);
    EXPECT_EQ(readBytes("adr.ADB"), bytes);
    EXPECT_EQ(f.recordCount(), 2);
}

TEST_F(AddressFileTest, RenameNeverReplacesAndKeepsTheFileOpen) {
    fixtures::writeAddressFile("adr.ADB", cards(2));
    fixtures::writeAddressFile("alt.ADB", {card(7)});
    const Bytes alt = readBytes("alt.ADB");
    ASSERT_EQ(f.open(path("adr.ADB")), 0);

    EXPECT_EQ(f.rename(path("alt.ADB")), EEXIST);
    EXPECT_EQ(readBytes("alt.ADB"), alt);
    EXPECT_EQ(f.path(), path("adr.ADB"));

    {
        // A file system without the no-replace rename: link and unlink.
        Fault fault(Op::Rename, 1, EINVAL);
        ASSERT_EQ(f.rename(path("neu")), 0);
    }
    {
        // The new name is made durable with its directory, and so is the
        // old name's going from another one.
        fs::create_directory("ablage");
        OpLog log;
        ASSERT_EQ(f.rename(path("ablage/neu")), 0);
        EXPECT_EQ(OpLog::ops, (std::vector<Op>{Op::Rename, Op::Open, Op::Sync, Op::Open, Op::Sync}));
        ASSERT_EQ(f.rename(path("neu")), 0);
    }
    EXPECT_FALSE(fs::exists("adr.ADB"));
    EXPECT_EQ(f.path(), path("neu"));
    ASSERT_EQ(f.overwrite(1, card(10)), 0);
    EXPECT_EQ(readBytes("neu"), bytesOf({card(10), card(2)}));

    // The old name now holds another file: it is not renamed in its place.
    fs::rename("neu", "weg");
    fixtures::writeAddressFile("neu", {card(5)});
    EXPECT_EQ(f.rename(path("anders")), store::FILE_REPLACED);
    EXPECT_FALSE(fs::exists("anders"));
}

TEST_F(AddressFileTest, PurgeKeepsExactlyTheRecordsNotMarkedDeletedAndTheTail) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> marks;  // geloescht of records 1..n
        int tail;                          // bytes behind the last whole record
        std::vector<int> kept;             // numbers of the records left, in order
    };
    const Case cases[] = {
        {"2 and 4 deleted", {0, 1, 0, 1, 0}, 0, {1, 3, 5}},
        {"none deleted", {0, 0, 0}, 0, {1, 2, 3}},
        {"all deleted", {1, 1, 1}, 0, {}},
        {"empty file", {}, 0, {}},
        {"a mark of 2 is no deletion", {2, 1, 0}, 0, {1, 3}},
        {"the incomplete tail goes behind the kept records", {0, 1}, 123, {1}},
        {"only a tail", {}, 99, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AddressRecord> records, expected;
        for (std::size_t i = 0; i < c.marks.size(); ++i) records.push_back(card(int(i) + 1, c.marks[i]));
        for (int n : c.kept) expected.push_back(records[n - 1]);
        fixtures::writeBytes("adr.ADB", withTail(bytesOf(records), c.tail, 0xEE));
        fs::permissions("adr.ADB", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        ASSERT_EQ(f.open(path("adr.ADB")), 0);

        store::AddressFile::PurgeResult result;
        std::int64_t lastDone = -1, lastTotal = -1;
        ASSERT_EQ(f.purge([&](std::int64_t done, std::int64_t total) { lastDone = done, lastTotal = total; }, result), 0);

        EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected), c.tail, 0xEE));
        EXPECT_EQ(result.kept, int(expected.size()));
        EXPECT_EQ(f.recordCount(), int(expected.size()));
        EXPECT_TRUE(result.durable);
        EXPECT_EQ(result.anyRead, !records.empty());
        if (!records.empty()) {
            EXPECT_TRUE(sameRecord(result.lastRead, records.back()));
            EXPECT_EQ(lastDone, std::int64_t(records.size()));
            EXPECT_EQ(lastTotal, std::int64_t(records.size()));
        }
        EXPECT_EQ(fs::status("adr.ADB").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"adr.ADB"});
        // The descriptor is the new file's: an append lands behind the kept
        // records, the tail behind it.
        ASSERT_EQ(f.append(card(42)), 0);
        expected.push_back(card(42));
        EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected), c.tail, 0xEE));
    }
}

TEST_F(AddressFileTest, PurgeWritesWholeRunsEvenWhenTheDiskTakesThemInPieces) {
    std::vector<AddressRecord> expected;
    fixtures::writeBytes("adr.ADB", withTail(bytesOf(fixtures::mixedRecords(20000, card, &expected)), 55, 0x42));
    ASSERT_EQ(f.open(path("adr.ADB")), 0);
    store::AddressFile::PurgeResult result;
    {
        ShortWrites shortWrites(1000);  // neither a record nor a run
        ASSERT_EQ(f.purge(nullptr, result), 0);
    }
    EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected), 55, 0x42));
}

TEST_F(AddressFileTest, PurgeReplacesTheRealFileAndNeverWritesThroughALink) {
    fs::create_directory("daten");
    std::vector<AddressRecord> expected;
    fixtures::writeAddressFile("daten/adr.ADB", fixtures::mixedRecords(30, card, &expected));
    fs::create_symlink("daten/adr.ADB", "adr.ADB");
    fixtures::writeBytes("opfer.txt", {'n', 'i', 'c', 'h', 't', 's'});
    // A stale temporary of the old fixed name, a link planted there: the
    // purge's own temporary has a name of its own and leaves it alone.
    fs::create_symlink(dir / "opfer.txt", "daten/KARTOL.$$$");
    ASSERT_EQ(f.open(path("adr.ADB")), 0);
    store::AddressFile::PurgeResult result;
    ASSERT_EQ(f.purge(nullptr, result), 0);
    EXPECT_TRUE(fs::is_symlink("adr.ADB"));
    EXPECT_EQ(readBytes("daten/adr.ADB"), bytesOf(expected));
    EXPECT_EQ(readBytes("opfer.txt"), (Bytes{'n', 'i', 'c', 'h', 't', 's'}));
    EXPECT_EQ(namesIn("daten"), (std::vector<std::string>{"KARTOL.$$$", "adr.ADB"}));
}

TEST_F(AddressFileTest, AFailedPurgeLeavesTheAddressFileUntouchedAndOpen) {
    struct Case {
        const char* what;
        Op op;
        int nth, error;  // error 0: a real failure, set up by the case itself
        int returned;
    };
    const Case cases[] = {
        {"the directory cannot be opened", Op::Open, 1, EACCES, EACCES},
        {"the temporary file cannot be created", Op::Open, 2, EACCES, EACCES},
        {"the address file cannot be read", Op::Read, 2, EIO, EIO},
        {"no space for the first block", Op::Write, 1, ENOSPC, ENOSPC},
        {"no space for a later block", Op::Write, 2, ENOSPC, ENOSPC},
        {"no space for the tail", Op::Write, 4, ENOSPC, ENOSPC},
        {"the permissions cannot be set", Op::Chmod, 1, EPERM, EPERM},
        {"the temporary file cannot be synced", Op::Sync, 1, EIO, EIO},
        {"the rename fails", Op::Rename, 1, EXDEV, EXDEV},
        {"the directory cannot be synced", Op::Sync, 2, EIO, EIO},
        {"the file may not grow so far", Op::Write, 0, 0, EFBIG},
    };
    std::vector<AddressRecord> expected;
    const Bytes bytes = withTail(bytesOf(fixtures::mixedRecords(20000, card, &expected)), 10, 0x99);  // three blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::writeBytes("adr.ADB", bytes);
        const ino_t inode = inodeOf("adr.ADB");
        ASSERT_EQ(f.open(path("adr.ADB")), 0);
        store::AddressFile::PurgeResult result;
        int returned;
        if (c.error != 0) {
            Fault fault(c.op, c.nth, c.error);
            returned = f.purge(nullptr, result);
        } else {
            SizeLimit limit(1 << 20);
            returned = f.purge(nullptr, result);
        }
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(inodeOf("adr.ADB"), inode);
        EXPECT_EQ(readBytes("adr.ADB"), bytes);
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"adr.ADB"}) << "a temporary file is left";
        EXPECT_EQ(f.recordCount(), 20000);
        ASSERT_EQ(f.overwrite(1, card(1)), 0);  // still the open file
    }

    // Without an exchanging rename, and then the directory sync fails: the
    // new file is in place and cannot be taken back, and says so.
    fixtures::writeBytes("adr.ADB", bytes);
    ASSERT_EQ(f.open(path("adr.ADB")), 0);
    {
        Fault fault(Op::Sync, 2, EIO);
        static int renames;
        renames = 0;
        faults::setHook([](Op o) {
            if (o == Op::Rename && ++renames == 1) return EINVAL;
            return Fault::hook(o);
        });
        store::AddressFile::PurgeResult result;
        ASSERT_EQ(f.purge(nullptr, result), 0);
        EXPECT_FALSE(result.durable);
    }
    EXPECT_EQ(readBytes("adr.ADB"), withTail(bytesOf(expected), 10, 0x99));
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"adr.ADB"});
}

TEST_F(AddressFileTest, APurgeKilledAtAnyPointLeavesTheOldFileOrTheWholeResult) {
    std::vector<AddressRecord> kept;
    const Bytes original = withTail(bytesOf(fixtures::mixedRecords(100000, card, &kept)), 77, 0x11);
    const Bytes result = withTail(bytesOf(kept), 77, 0x11);
    fixtures::writeBytes("master", original);

    int killed = 0, asBefore = 0;
    bool completed = false;
    for (long nth = 1; nth < 1000 && !completed; ++nth) {
        SCOPED_TRACE("killed before file operation " + std::to_string(nth));
        fs::copy_file("master", "adr.ADB", fs::copy_options::overwrite_existing);
        fs::permissions("adr.ADB", fs::perms::owner_read | fs::perms::owner_write);
        int status = fixtures::runQuietly({KARTOLIN_TEST_BINARY_DIR "/child_purge_crash", (dir / "adr.ADB").string(), std::to_string(nth)});
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            ++killed;
        }
        const Bytes now = readBytes("adr.ADB");
        if (now == original) {
            ++asBefore;
            ASSERT_FALSE(completed) << "a complete purge left the file as it was";
        } else {
            ASSERT_TRUE(now == result) << "the address file is neither the old one nor the purge's result";
        }
        EXPECT_EQ(fs::status("adr.ADB").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(completed);
    // The kills fell both before and after the replacement.
    EXPECT_GT(asBefore, 20);
    EXPECT_LT(asBefore, killed);
}

}  // namespace
