// SPDX-License-Identifier: GPL-3.0-or-later
// The write lock of an address file: every program of ours that changes the
// file holds it while it does (see docs/architecture.md, "Several programs
// on one file").
//
// The lock is an open-file-description lock on the whole file: it belongs
// to the descriptor's open file, not to the process, so two windows of one
// program exclude each other as two programs do; it stays with the file
// when the file is renamed; and it goes when the descriptor is closed,
// also when a program dies.  Readers take no lock.
//
// Every call returns 0 or the errno of the failure and shows nothing.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>

namespace store {

// How long a writer waits before it tells the user what it waits for.
constexpr std::chrono::milliseconds LOCK_WAIT{2000};
// Waits as long as it takes.
constexpr std::chrono::milliseconds WAIT_FOREVER{-1};

// The outcomes of the protocol: values of their own, above every errno
// value, so that an error of the system (an EWOULDBLOCK or ESTALE of a
// network drive) is never taken for one of them, nor one of them for it.
// The calls that return "0 or an errno" return these too.
enum class Outcome : int {
    // another program held the lock for longer than the wait;
    LockBusy = 0x10000,
    // the path names another file now (a purge, a rename), or none: the
    // open descriptor's file is no longer the address file;
    FileReplaced,
    // the record on disk is not the one the caller read (another program
    // changed it);
    RecordChanged,
    // something not the address file's owner's lies under the journal's
    // name (store/journal.h): no change can be made safely.
    ForeignJournal,
};
constexpr int LOCK_BUSY = int(Outcome::LockBusy);
constexpr int FILE_REPLACED = int(Outcome::FileReplaced);
constexpr int RECORD_CHANGED = int(Outcome::RecordChanged);
constexpr int FOREIGN_JOURNAL = int(Outcome::ForeignJournal);

// Whether `result` is one of the outcomes above (not an errno).
constexpr bool isOutcome(int result) {
    return result >= int(Outcome::LockBusy) && result <= int(Outcome::ForeignJournal);
}
// The German text of an outcome, for both programs; empty for anything else.
std::string outcomeText(int result);
// The German text of any result of a change of an address file: an
// outcome above, a file another program made shorter (ERANGE), or the
// system's error.
std::string resultText(int result);

// Takes the write lock of the file open as `fd` (open for writing), waiting
// at most `wait` (0: not at all; WAIT_FOREVER).  LOCK_BUSY when another
// descriptor still holds it; EINTR when a signal ends the wait.
int lockFile(int fd, std::chrono::milliseconds wait);
void unlockFile(int fd);
// Whether another descriptor holds the write lock of the file open as `fd`
// (open for reading will do): a change of another program is under way.
bool lockedElsewhere(int fd);

// A held lock, released when the object goes.
class WriteLock {
public:
    WriteLock() = default;
    WriteLock(int fd, std::chrono::milliseconds wait) : fd_(fd), error_(lockFile(fd, wait)) {}
    ~WriteLock() { release(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // 0 while the lock is held, else why it is not.
    int error() const { return error_; }
    bool held() const { return fd_ >= 0 && error_ == 0; }
    void release() {
        if (held()) unlockFile(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int error_ = EBADF;
};

}  // namespace store
