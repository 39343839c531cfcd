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

namespace store {

// How long a writer waits before it tells the user what it waits for.
constexpr std::chrono::milliseconds LOCK_WAIT{2000};
// Waits as long as it takes.
constexpr std::chrono::milliseconds WAIT_FOREVER{-1};

// Errors of the protocol, as errno values these calls never otherwise give:
// another program held the lock for longer than the wait;
constexpr int LOCK_BUSY = EWOULDBLOCK;
// the path names another file now (a purge, a rename), or none: the open
// descriptor's file is no longer the address file;
constexpr int FILE_REPLACED = ESTALE;
// the record on disk is not the one the caller read (another program
// changed it).
constexpr int RECORD_CHANGED = ECANCELED;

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
