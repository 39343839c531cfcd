// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/write_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/system_error.h"

namespace store {

namespace {

int setLock(int fd, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    return ::fcntl(fd, command, &lock) == 0 ? 0 : errno;
}

}  // namespace

std::string outcomeText(int result) {
    if (!isOutcome(result)) return {};
    switch (Outcome(result)) {
    case Outcome::LockBusy: return "die Datei wird gerade von einem anderen Programm geändert";
    case Outcome::FileReplaced: return "die Datei wurde von einem anderen Programm ersetzt";
    case Outcome::RecordChanged: return "der Satz wurde inzwischen von einem anderen Programm geändert";
    case Outcome::ForeignJournal:
        return "neben der Datei liegt ein Änderungsprotokoll, das nicht ihrem Besitzer gehört; nichts geändert";
    }
    return {};
}

std::string resultText(int result) {
    if (isOutcome(result)) return outcomeText(result);
    if (result == ERANGE) return "die Datei wurde von einem anderen Programm verkürzt";
    return syserr::text(result);
}

int lockFile(int fd, std::chrono::milliseconds wait) {
    if (fd < 0) return EBADF;
    if (wait < std::chrono::milliseconds::zero()) {
        // Queued in the kernel: the lock comes as soon as its holder lets go.
        return setLock(fd, F_WRLCK, F_OFD_SETLKW);
    }
    // A bounded wait asks again and again, at first often (a change takes a
    // few milliseconds), then every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const int e = setLock(fd, F_WRLCK, F_OFD_SETLK);
        if (e != EAGAIN && e != EACCES) return e;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return LOCK_BUSY;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

void unlockFile(int fd) { (void)setLock(fd, F_UNLCK, F_OFD_SETLK); }

bool lockedElsewhere(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace store
