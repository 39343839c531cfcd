// SPDX-License-Identifier: GPL-3.0-or-later
// The address file: 304-byte records back to back, read and written in
// place through one descriptor.
//
// Every operation that can fail returns 0 or the errno of the failure and
// shows nothing: what the user is told is the caller's business.  A write
// that returns 0 is on disk (written, then fsync'd); a write that fails
// leaves the file as it was before it, as far as the system lets it be
// written back.
//
// A file whose size is not a multiple of the record size keeps its
// incomplete tail: an append writes the new record where the tail began and
// the tail again behind it, and a purge copies it behind the kept records,
// so every record lies at its computed position and no byte is lost.
//
// Several programs may have the file open at once.  Every change below takes
// the file's write lock (store/write_lock.h) for its duration, waiting at
// most lockWait(): LOCK_BUSY when another program held it for longer.  Under
// the lock it first makes sure that the path still names the open file
// (FILE_REPLACED when another program purged or renamed it: reopen() then
// takes the file now under the path).  A Hold keeps the lock across several
// calls, which then take it no more.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_ops.h"
#include "store/address_record.h"
#include "store/journal.h"
#include "store/side_files.h"
#include "store/write_lock.h"

namespace store {

class AddressFile {
public:
    // `sides`: the files beside it that its rename, copy and purge take
    // along (store/side_files.h); they must outlive it.
    explicit AddressFile(const SideFiles& sides = identitySideFiles()) : sides_(&sides) {}
    ~AddressFile();
    AddressFile(const AddressFile&) = delete;
    AddressFile& operator=(const AddressFile&) = delete;

    // Opens `path` for reading and writing in place.  A missing file is
    // created empty and its directory synced; an existing one is never
    // truncated; anything but a regular file is refused (EISDIR).  The file
    // open before is closed only when the new one is open.
    int open(const std::string& path);
    // An existing regular file, for reading only; ENOENT when missing.
    // With `lookOnly` it changes nothing, not even to play back a journal.
    int openReadOnly(const std::string& path, bool lookOnly = false);
    // Every open first plays back the journal (store/journal.h) of a change
    // a crash interrupted, under the lock (a reader with a descriptor of its
    // own for writing; one that cannot write only looks), and so does every
    // change.  What it found is told once: the sentence for the user, or
    // empty; interrupted() says what it was until then.  The note also
    // tells of the new files of killed purges that an open for writing or
    // a purge found beside the file and removed (no program held them).
    Interrupted interrupted() const { return interrupted_; }
    std::string takeInterruptedNote();
    void close();
    // Opens the file now under path() again, for reading and writing, never
    // creating it (ENOENT when there is none).
    int reopen();
    bool isOpen() const { return bool(fd_); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // Whole records: size / 304 at open or purge, +1 per append.
    std::int32_t recordCount() const { return records_; }
    // The file's length now, or -1.
    std::int64_t size() const;

    // Record n (1-based) into `out`: the bytes read (304, fewer at the end
    // of the file, 0 beyond it), or -1 with errno set.  A short read leaves
    // the rest of `out` as it was.
    ssize_t read(std::int32_t n, AddressRecord& out) const;
    // Records first .. first + count - 1 into `out` in one read (the way
    // through a whole file: a system call per block, not per record): the
    // number of whole records read, fewer at the end of the file, or -1 with
    // errno set.  The bytes of a record cut off by the end are in `out` too.
    std::int32_t readRecords(std::int32_t first, std::int32_t count, AddressRecord* out) const;
    // How many of the file's whole records are marked deleted, or -1 with
    // errno set.
    std::int32_t countDeleted() const;
    // The number of the first record holding exactly these bytes, or 0.
    std::int32_t find(const AddressRecord& r) const;
    // Writes record n in place.  ERANGE when record n does not lie wholly
    // inside the file (another program shortened it): nothing is written.
    // With `expected`, RECORD_CHANGED when the record on disk is not those
    // bytes (another program changed it since they were read): nothing is
    // written.  The old bytes go back when the write or its sync fails.
    int overwrite(std::int32_t n, const AddressRecord& r, const AddressRecord* expected = nullptr);
    // Writes `r` behind the last whole record, any incomplete tail again
    // behind it.  The old length and tail come back when it fails.
    int append(const AddressRecord& r);
    // Appends the `count` records that the file `from` holds from its start,
    // as one change with one sync at its end.  `stop` is asked between
    // blocks and once more after the sync: when it says so, or anything
    // fails, the file is cut back to its length before (only these records
    // were appended: the lock was held) and EINTR or the errno returned.
    int appendRecords(int from, std::int64_t count, const std::function<bool()>& stop = {});

    // A change of many records, all or nothing (an import that appends
    // and updates): the `count` records that the file `from` holds from its
    // start appended as appendRecords appends them, and each of
    // `overwrites` written in place, but only where the record on disk is
    // its `expected` (RECORD_CHANGED otherwise, nothing written; ERANGE
    // where it lies beyond the file).  One journal holds every range the
    // change overwrites and the old length, synced once before the first
    // write; one sync of the file at the end; `settled` (the identity
    // store's commit) runs after that sync and before the journal is
    // retired, so a crash at any point leaves the change whole or none of
    // it.  `stop` as for appendRecords; on any failure the file is taken
    // back as it was.
    struct Overwrite {
        std::int32_t n;
        AddressRecord now, expected;
    };
    int change(int from, std::int64_t count, const std::vector<Overwrite>& overwrites,
               const std::function<bool()>& stop = {}, const std::function<void()>& settled = {});
    // The other way, as one change too (an import taken back): each of
    // `overwrites` written in place where the record on disk is its
    // `expected`, and the file taken back to the mark `m` (see mark()),
    // its tail and its length (the bytes cut off are journalled with the
    // rest).
    struct Mark;
    int changeBack(const Mark& m, const std::vector<Overwrite>& overwrites);

    // The write lock held across several calls.  error() is 0 while it is
    // held (LOCK_BUSY, FILE_REPLACED or an errno otherwise).
    class Hold {
    public:
        Hold(AddressFile& file, std::chrono::milliseconds wait);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        int error() const { return error_; }

    private:
        AddressFile& file_;
        int error_;
    };
    std::chrono::milliseconds lockWait() const { return lockWait_; }
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

    // The file's state now, and a way back to it.  Only a caller that held
    // the lock from the mark on knows that no one else appended meanwhile.
    struct Mark {
        std::int64_t size = 0;
        std::vector<unsigned char> tail;
        std::int32_t records = 0;
    };
    Mark mark() const;
    int restore(const Mark& m);

    // Gives the open file the name `to`, never replacing a file of that
    // name.  The descriptor stays open on the renamed file; both
    // directories are synced.  Holds the lock throughout; the side files
    // follow under it.
    int rename(const std::string& to);

    // Writes the open file's whole content (its records and any incomplete
    // tail, as the descriptor reads them) to the new file `to`, for a file
    // another program removed or renamed away, whose cards are then only
    // here.  It goes through a replacement (a temporary file of its own
    // beside `to`, synced, then given the name), never over a file of that
    // name (EEXIST); the side files beside the old name are copied along.  On success the
    // descriptor is the new file's; on failure the open file stays open.
    int saveCopyAs(const std::string& to);

    // Replaces the file by a copy without the records marked deleted (see
    // address_file.cpp).  On success the descriptor is the new file's and
    // the record count the kept records'; `durable` is false when the new
    // file is in place but its directory could not be synced.  On failure
    // the address file is untouched and stays open.  Holds the lock from
    // the first record read until the new file is in place (it takes the
    // new file's lock first, so no one writes between the two).
    struct PurgeResult {
        std::int32_t kept = 0;
        std::int32_t removed = 0;  // the records marked deleted left out
        bool anyRead = false;
        AddressRecord lastRead{};
        bool durable = true;
    };
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    int purge(const Progress& progress, PurgeResult& out);

private:
    const SideFiles* sides_;
    fileops::Fd fd_;
    bool readOnly_ = false;
    std::string path_;
    std::int32_t records_ = 0;
    int lockDepth_ = 0;
    std::chrono::milliseconds lockWait_ = LOCK_WAIT;
    Interrupted interrupted_ = Interrupted::None;
    std::string setAside_;
    std::vector<std::string> swept_;  // purges' leftovers removed, not yet told
    bool sweepDue_ = false;           // the folder not yet looked into since the open
    void sweepPurgeLeftovers();
    // The journal this program's changes use, kept open between them.
    std::optional<Journal> journal_;

    // Under the lock: plays back a journal left behind.
    int settle();
    Journal& journal();
    // Under the lock, before a change that is not journalled.
    int settleAndRetire();
    void recoverOnOpen(bool lookOnly);
    int adopt(int fd, const std::string& path, bool readOnly);
};

// Makes a write beyond the file-size limit fail with EFBIG instead of
// ending the process.
void ignoreFileSizeSignal();

// Whether `path` names the same file as the open descriptor `fd`.
bool isSameFile(int fd, const std::string& path);
// Renames `from` to `to` unless `to` exists.
bool renameNoReplace(const std::string& from, const std::string& to);
// A copy of the file `from` under the name `to` (written beside it, synced,
// then given the name), when `from` is a regular file of this user's; 0
// when there is none, or the errno of the failure.
int copyOwnFile(const std::string& from, const std::string& to);

// The names of address files.
//
// Gives the file name in `path` the extension "ADB": everything after the
// name's first "." is replaced, or ".ADB" is appended.
std::string forceExtension(const std::string& path);
// The file `path` names, spelled as it is on disk.  An existing file
// `chosen` (the name the user chose, before the extension was forced) whose
// name differs from `path` only in case (letters of Windows-1252 compared)
// is that file, even beside others of that name in other cases.  Otherwise,
// when `path` does not exist but its directory holds a file whose name
// differs from it only in case, the path of that file; otherwise `path`.
std::string existingSpelling(const std::string& path, const std::string& chosen = {});

}  // namespace store
