// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls that change or sync a file (the address file's, the
// settings file's), with one seam for tests.  No Qt: part of the ground floor.
//
// Every operation that changes or syncs a file goes through here, so that a
// test can make the Nth of them fail (with an errno of its choosing), end
// the process hard at that point, watch the calls or cut the writes short.
// In a normal run no seam is installed and each call costs one load of a
// pointer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <string>
#include <vector>

namespace fileops {

// Writeback: starting a file's writeback early (a hint; the sync that
// follows is what makes the data durable).
enum class Op { Open, Read, Write, Sync, Rename, Remove, Chmod, Truncate, Writeback };

// What a call that changes or syncs a file does, seen as it is made, in
// order (an open, a rename or a removal once it succeeded): tests record
// the calls of an operation to build what a power loss can leave of them.
// `fd` is the descriptor (Open: the one opened), `path` the name given
// (Open, Remove; Rename: from, `to` the new name), each relative to the
// folder open as `dir` (`toDir`) or to the working folder (AT_FDCWD);
// `offset` and `data`/`size` a write's, `size` a truncation's length;
// `flags` an open's or a rename's.
struct Call {
    Op op;
    int fd = -1;
    const char* path = nullptr;
    const char* to = nullptr;
    off_t offset = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    int flags = 0;
    int dir = AT_FDCWD;
    int toDir = AT_FDCWD;
};

// What a test puts between the program and its file calls.
struct Seam {
    // Returns 0 to let the operation run, or an errno value to make it fail.
    int (*hook)(Op op) = nullptr;
    // Sees each call (see Call).
    void (*recorder)(const Call& call) = nullptr;
    // When non-zero, each single write(2), pwrite(2) or writev(2) call moves
    // at most this many bytes, as a nearly full disk or a signal can make it
    // do, so that tests reach the paths that carry on after a partial write.
    std::size_t writeChunkLimit = 0;
    // When set, the address files' changes are made without their journal,
    // so that tests and the bench see what the journal is for and costs.
    bool withoutJournal = false;
};

// The seam every thread's file calls go through; null (the default): none.
// A test installs it from its own thread while no other thread makes file
// calls (before it starts the operation it watches, with its threads, and
// after they ended), and changes no installed seam: a worker thread then
// sees one whole seam from start to end.  The seam must outlive its
// installation.
void install(const Seam* seam);
extern std::atomic<const Seam*> installedSeam;
inline const Seam* seam() { return installedSeam.load(std::memory_order_acquire); }

inline bool recording() {
    const Seam* s = seam();
    return s != nullptr && s->recorder != nullptr;
}
inline void record(const Call& call) {
    if (const Seam* s = seam(); s != nullptr && s->recorder != nullptr) s->recorder(call);
}

bool injectedSlow(const Seam& seam, Op op);
// True (with errno set) when the seam's hook fails this operation.
inline bool injected(Op op) {
    const Seam* s = seam();
    return s != nullptr && s->hook != nullptr && injectedSlow(*s, op);
}

// errno now, or EIO where a failed call left none: what a failed step
// returns.
inline int lastError() { return errno != 0 ? errno : EIO; }

// Makes the entries of the folder `dir` durable (names made, changed or
// removed in it); false (errno set) when it could not be synced.
bool syncDirectory(const std::string& dir);

// open(2) and openat(2).
int open(const char* path, int flags, mode_t mode = 0);
int openat(int dirFd, const char* name, int flags, mode_t mode = 0);
// pread(2) until `size` bytes or the end of the file; -1 on error.
ssize_t preadAll(int fd, void* data, size_t size, off_t pos);
// pwrite(2) until all of `size` is written; false on any error.
bool pwriteAll(int fd, const void* data, size_t size, off_t pos);
// writev(2) until all pieces are written; the pieces are used up.
bool writevAll(int fd, iovec* pieces, int count);
// copy_file_range(2) of `size` bytes from `pos` of `from` to the current
// position of `to`, inside the kernel (file systems that can share the
// extents instead).  Returns the bytes copied: fewer than `size` when the
// source ends early or a call fails after some bytes (errno then set, 0 when
// the source just ended); -1 when nothing could be copied.
ssize_t copyRange(int from, off_t pos, int to, size_t size);
// Starts writing the range of `fd` out to the disk without waiting for it,
// so that the sync at the end has little left to wait for.
void startWriteback(int fd, off_t pos, off_t size);
bool fsync(int fd);
// fdatasync(2): the data and what reading it back needs (the length), not
// the times.
bool fdatasync(int fd);
bool fchmod(int fd, mode_t mode);
bool unlinkat(int dirFd, const char* name);
bool linkat(int fromDir, const char* from, int toDir, const char* to);
bool renameat(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
bool ftruncate(int fd, off_t size);

// The one owner of a file descriptor in the program: closes it when it
// goes (-1 holds nothing).  Moved, the descriptor goes with it.  Closing
// leaves errno as it was, so that a failure's errno can be returned after
// the descriptors that the failed step opened are gone.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; this holds nothing then.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it holds and takes `fd` instead.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A file that takes the place of `target` only when it is whole.  The new
// content goes into a temporary file beside the target, created exclusively
// under a name of its own and locked while it is in use (a stale one from a
// crash is never reused or written through, and is removed), with the old file's permissions and, where allowed, its
// owner (a new file gets 0666 less the umask).  commit() syncs it, swaps it
// with the target in one rename, syncs the directory and only then removes
// the old file; where the directory cannot be synced it swaps back and
// fails, so the target is at every moment the old file or the whole new one.
// A replacement not committed removes its temporary file.  Every call
// returns 0 or the errno of the failure.
enum class LinkPolicy {
    FollowLink,   // a symbolic link under the name stays; its file is replaced
    ReplaceLink,  // the new file takes the link's own place
};
class Replacement {
public:
    Replacement() = default;
    ~Replacement() { abandon(); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // EEXIST when something other than a regular file is under the name
    // (after the link policy).  `tempPattern` names the temporary file, its
    // "XXXXXX" made unique; by default "." + the target's name + ".XXXXXX".
    int begin(const std::string& target, LinkPolicy links, const std::string& tempPattern = {});
    // The temporary file, open for reading and writing.
    int fd() const { return fd_.get(); }
    // The file that is replaced (behind a followed link).
    const std::string& target() const { return target_; }
    const std::string& tempName() const { return tempName_; }
    // `durable` (if given) is false when the new file is in place but the
    // directory could not be synced and the system could not swap back.
    // The new file stays open as fd() until the object goes.
    int commit(bool* durable = nullptr);
    void abandon();
    // Hands the descriptor over (after commit(): the file now in place).
    int releaseFd();
    // The temporary files of this pattern that killed programs had left
    // in the folder, which begin() removed (see removeStaleTemporaries).
    const std::vector<std::string>& swept() const { return swept_; }

private:
    Fd dirFd_;
    Fd fd_;
    std::string target_, name_, tempName_;
    std::vector<std::string> swept_;
};

// Removes the temporary files in the folder open as `dirFd` whose names fit
// `pattern` (its "XXXXXX" six letters or digits) and that no program uses:
// every Replacement keeps its temporary file locked (an open-file-
// description lock, gone with its program however it ends), so an unlocked
// one is left by a program that was killed.  Only regular files of the
// running user or of `owner` (the target's owner) are removed.  Their names.
std::vector<std::string> removeStaleTemporaries(int dirFd, const std::string& pattern, uid_t owner);

// A file without a name in directory `dir`, for reading and writing, gone
// when its last descriptor closes (where the file system has no such files,
// one made under a name of its own and that name removed at once); -1 with
// errno set.
int openAnonymous(const std::string& dir);

// Who may own a file kept beside another (an address file's journal and
// identity store, the settings file in its folder): the file `side` (as
// lstat sees it) is used for `owner` only when it is a regular file that
// belongs to owner's owner or to the running user, and lets no
// one write it whom `owner` does not let write.  Anything else (another
// user's file, a link, a pipe, a folder) is never read, written, followed
// or removed: it may not even be ours to remove.
bool isOwnersFile(const struct stat& side, const struct stat& owner);

// Path helpers.  The directory of "/a/b/c" is "/a/b"; of "c" it is ".".
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

}  // namespace fileops
