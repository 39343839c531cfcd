// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fileops {

// Carries out file calls behind a test seam and builds crash-tolerant file replacement on top of
// them. The seam pointer here is shared by every thread; a wrapper first asks its hook, which can
// fail the call before the system is reached, and then makes the system call, retrying or
// continuing it where it was interrupted or fell short. Replacement goes through these wrappers:
// begin() sweeps stale temporaries and creates a locked new one, the caller writes through fd(),
// and commit() syncs and renames. Without a commit, abandon() removes the temporary.
std::atomic<const Seam*> installedSeam{nullptr};

// The release store pairs with the acquire load in seam(), so a thread that sees the pointer also
// sees the fields written before it was installed.
void install(const Seam* seam) { installedSeam.store(seam, std::memory_order_release); }

namespace {

// The most a single write call moves: all of it, unless the seam says less.
std::size_t writeChunkLimit() {
    const Seam* s = seam();
    return s != nullptr ? s->writeChunkLimit : 0;
}

// Zero means no limit. With a limit of 4096, a size of 10000 gives 4096 and a size of 100 stays
// 100; the caller's loop moves the rest.
std::size_t chunk(std::size_t size) {
    const std::size_t limit = writeChunkLimit();
    return limit != 0 && size > limit ? limit : size;
}

// writev(2) of at most `count` pieces, held to the seam's chunk limit.
ssize_t writevChunk(int fd, const iovec* pieces, int count) {
    const std::size_t limit = writeChunkLimit();
    if (limit == 0) return ::writev(fd, pieces, count);
    // The caller's pieces stay untouched, since writevAll() advances them by what was really
    // written. The array suffices because writevAll() passes at most IOV_MAX pieces.
    iovec limited[IOV_MAX];
    std::size_t left = limit;
    int n = 0;
    // With a limit of 10 and pieces of 6, 8 and 5 bytes, this passes on 6 and 4 and stops with n
    // at 2.
    for (; n < count && left > 0; ++n) {
        limited[n] = pieces[n];
        if (limited[n].iov_len > left) limited[n].iov_len = left;
        left -= limited[n].iov_len;
    }
    return ::writev(fd, limited, n);
}

// A test's recorder sees a write at the file's position, piece by piece.
void recordPieces(int fd, const iovec* pieces, int count) {
    // Must run before the write, while the descriptor still stands where the first piece will go.
    // From position 100, pieces of 6 and 8 bytes are recorded at 100 and 106.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    for (int i = 0; i < count; ++i) {
        record({.op = Op::Write, .fd = fd, .offset = at, .data = pieces[i].iov_base, .size = pieces[i].iov_len});
        at += static_cast<off_t>(pieces[i].iov_len);
    }
}

}  // namespace

// Reached through injected(), which has already checked that the hook is set. The hook's value
// becomes errno, so callers handle it like a real failure of the system call.
bool injectedSlow(const Seam& seam, Op op) {
    const int e = seam.hook(op);
    if (e == 0) return false;
    errno = e;
    return true;
}

// The hook is asked once, outside the retry loop, so an interrupted open still counts as one
// operation. Only a successful open is recorded, as the record carries its descriptor.
int open(const char* path, int flags, mode_t mode) {
    if (injected(Op::Open)) return -1;
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) record({.op = Op::Open, .fd = fd, .path = path, .flags = flags});
    return fd;
}

int openat(int dirFd, const char* name, int flags, mode_t mode) {
    if (injected(Op::Open)) return -1;
    int fd;
    do fd = ::openat(dirFd, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) record({.op = Op::Open, .fd = fd, .path = name, .flags = flags, .dir = dirFd});
    return fd;
}

// Leaves the file's own position alone. An error returns -1 even when some bytes were already
// read, so a short count means the end of the file and nothing else.
ssize_t preadAll(int fd, void* data, size_t size, off_t pos) {
    if (injected(Op::Read)) return -1;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, pos + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The whole write is recorded as one call before it starts, however many pwrite calls it takes.
// After false, part of the range may already have been overwritten.
bool pwriteAll(int fd, const void* data, size_t size, off_t pos) {
    if (injected(Op::Write)) return false;
    if (recording()) record({.op = Op::Write, .fd = fd, .offset = pos, .data = data, .size = size});
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, chunk(size), pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress would make the loop spin forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        pos += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Changes the caller's array as it goes, so the pieces cannot be used for a second attempt. Counts
// above IOV_MAX, which the kernel would refuse, are split over several calls.
bool writevAll(int fd, iovec* pieces, int count) {
    if (injected(Op::Write)) return false;
    if (recording()) recordPieces(fd, pieces, count);
    while (count > 0) {
        ssize_t n = writevChunk(fd, pieces, std::min(count, IOV_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        auto left = static_cast<size_t>(n);
        // Steps over the finished pieces, then trims the one cut short. With pieces of 6 and 8
        // bytes and 10 written, the first is dropped and the second moves on by 4 with 4 left. The
        // >= also passes over empty pieces.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

ssize_t copyRange(int from, off_t pos, int to, size_t size) {
    if (injected(Op::Write)) return -1;
    if (recording()) {
        // The recorder is shown the bytes the copy will move.
        std::vector<char> bytes(size);
        // This read goes through the seam too, so while recording, the hook sees an extra Read
        // after the Write. If the read fails, a piece of no bytes is recorded.
        const ssize_t got = preadAll(from, bytes.data(), size, pos);
        const iovec piece{bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0};
        recordPieces(to, &piece, 1);
    }
    size_t done = 0;
    while (done < size) {
        // Given its own offset, the call leaves the position of the source alone; the null one for
        // the target makes it write at, and advance, the target's position.
        loff_t in = pos + static_cast<off_t>(done);
        ssize_t n = ::copy_file_range(from, &in, to, nullptr, chunk(size - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already copied have moved the target's position, so they are reported instead
            // of -1, and the caller can carry on after them by other means.
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0) {
            // Tells a source that ended early from a call that failed after some bytes, which both
            // return a short count.
            errno = 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Failure is ignored, injected or real: nothing relies on this for durability.
void startWriteback(int fd, off_t pos, off_t size) {
    if (injected(Op::Writeback)) return;
    (void)::sync_file_range(fd, pos, size, SYNC_FILE_RANGE_WRITE);
}

bool fsync(int fd) {
    if (injected(Op::Sync)) return false;
    record({.op = Op::Sync, .fd = fd});
    return ::fsync(fd) == 0;
}

bool fdatasync(int fd) {
    if (injected(Op::Sync)) return false;
    record({.op = Op::Sync, .fd = fd});
    return ::fdatasync(fd) == 0;
}

bool fchmod(int fd, mode_t mode) {
    if (injected(Op::Chmod)) return false;
    return ::fchmod(fd, mode) == 0;
}

bool unlinkat(int dirFd, const char* name) {
    if (injected(Op::Remove)) return false;
    // Passing no flags means that only non-directories can be removed.
    if (::unlinkat(dirFd, name, 0) != 0) return false;
    record({.op = Op::Remove, .path = name, .dir = dirFd});
    return true;
}

// The hook sees this as a Rename, as there is no operation of its own for links. Unlike a plain
// rename, it fails with EEXIST when the new name is taken.
bool linkat(int fromDir, const char* from, int toDir, const char* to) {
    if (injected(Op::Rename)) return false;
    return ::linkat(fromDir, from, toDir, to, 0) == 0;
}

bool renameat(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (injected(Op::Rename)) return false;
    // Without flags the plain call is used, so an ordinary rename does not depend on the system
    // supporting renameat2.
    if ((flags == 0 ? ::renameat(fromDir, from, toDir, to) : ::renameat2(fromDir, from, toDir, to, flags)) != 0)
        return false;
    record({.op = Op::Rename, .path = from, .to = to, .flags = int(flags), .dir = fromDir, .toDir = toDir});
    return true;
}

bool ftruncate(int fd, off_t size) {
    if (injected(Op::Truncate)) return false;
    record({.op = Op::Truncate, .fd = fd, .size = static_cast<std::size_t>(size)});
    return ::ftruncate(fd, size) == 0;
}

bool syncDirectory(const std::string& dir) {
    // The hook sees an Open and then a Sync. Fd keeps errno across its close, so the caller still
    // reads the failure of the sync.
    const Fd fd(fileops::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fileops::fsync(fd.get());
}

// ---- replacing a file -------------------------------------------------------

namespace {

// "XXXXXX" in `pattern` replaced by six letters or digits of chance.
std::string uniqueName(const std::string& pattern) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    // Non-blocking, so a system whose random pool is not ready yet cannot stall the program. The
    // fallback mixes process id and counter; a name already taken is caught by the callers'
    // O_EXCL.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = pattern;
    // The pattern must contain the six X's; the position is used unchecked. The last such run is
    // the one replaced, the same as fitsPattern() looks for.
    const std::size_t at = name.rfind("XXXXXX");
    for (std::size_t i = 0; i < sizeof bytes; ++i) name[at + i] = letters[bytes[i] % (sizeof letters - 1)];
    return name;
}

// The write lock every temporary file carries while its program uses it: an
// open-file-description lock, gone with the program however it ends.
bool holdLock(int fd) {
    // Zeroed, the length 0 covers the whole file, and the process id is 0 as these locks demand. A
    // write lock needs a descriptor open for writing. The call does not wait: a lock held
    // elsewhere gives false at once.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// For ".a.XXXXXX", the name ".a.k3Z9qP" fits, while ".a.k3Z9q" has the wrong length and
// ".a.k3-9qP" a character that is neither letter nor digit. A pattern without the X's fits no
// name.
bool fitsPattern(const std::string& name, const std::string& pattern) {
    const std::size_t at = pattern.rfind("XXXXXX");
    if (at == std::string::npos || name.size() != pattern.size() || name.compare(0, at, pattern, 0, at) != 0 ||
        name.compare(at + 6, std::string::npos, pattern, at + 6, std::string::npos) != 0)
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(at), name.begin() + std::ptrdiff_t(at + 6),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Whether `name` in `dirFd` is still the file open as `fd`.
bool stillNamed(int dirFd, const std::string& name, int fd) {
    // Inode and device together identify a file. A name that is gone, or now belongs to another
    // file or a link, gives false.
    struct stat named, open;
    return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(int dirFd, const std::string& pattern, uid_t owner) {
    std::vector<std::string> removed;
    Fd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd) return removed;
    DIR* dir = ::fdopendir(listFd.get());
    if (dir == nullptr) return removed;
    (void)listFd.release();  // closedir closes it
    // Names are gathered first, so that nothing is removed from the folder while it is being read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (fitsPattern(e->d_name, pattern)) names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st;
        // Checked before the open, so that links, pipes and other users' files are not opened at
        // all.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != owner && st.st_uid != ::geteuid()))
            continue;
        // Looking changes nothing: the open is none of the seam's calls.
        const Fd fd(::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        // Held by its program, or by another that is removing it; taken,
        // it is removed under the lock, so that its maker (which takes the
        // lock and then looks for its name) knows.
        if (holdLock(fd.get()) && stillNamed(dirFd, name, fd.get()) && fileops::unlinkat(dirFd, name.c_str()))
            removed.push_back(name);
    }
    return removed;
}


int Replacement::begin(const std::string& target, LinkPolicy links, const std::string& tempPattern) {
    // Lets the object be used again: an earlier temporary is removed, and fd_ must be empty for
    // the loop below to run.
    abandon();
    std::string path = target;
    struct stat st;
    if (links == LinkPolicy::FollowLink && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The temporary must lie in the real file's folder, since a rename cannot cross file
        // systems. A link that leads nowhere fails here with the errno of realpath.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real) return lastError();
        path = real.get();
    }
    const bool exists = (links == LinkPolicy::FollowLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
    if (!exists && errno != ENOENT) return lastError();
    // A link gets through only under ReplaceLink, where lstat has shown the link itself. A folder,
    // pipe or device is refused.
    if (exists && !S_ISREG(st.st_mode) && !(links == LinkPolicy::ReplaceLink && S_ISLNK(st.st_mode))) return EEXIST;

    const std::string dir = directoryOf(path);
    name_ = nameOf(path);
    dirFd_.reset(fileops::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd_) return lastError();
    const std::string pattern = tempPattern.empty() ? "." + name_ + ".XXXXXX" : tempPattern;
    // Must come before the new temporary is made. For a new target there is no owner to go by, so
    // the running user stands in.
    swept_ = removeStaleTemporaries(dirFd_.get(), pattern, exists ? st.st_uid : ::geteuid());
    // Goes on only after a name clash or a lost race for the lock; another open error ends it at
    // once. The bound keeps it from running forever.
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
        const std::string name = uniqueName(pattern);
        fd_.reset(fileops::openat(dirFd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd_) {
            if (errno != EEXIST) break;
            continue;
        }
        // Locked for as long as it is in use, so that no one takes it for
        // one a killed program left; another program's sweep that came
        // first has it locked or removed, and a new name is taken.
        if (holdLock(fd_.get()) && stillNamed(dirFd_.get(), name, fd_.get())) tempName_ = name;
        else fd_.reset();
    }
    if (!fd_) {
        const int e = lastError();
        abandon();
        return e;
    }
    target_ = path;
    // A replaced link passes on neither owner nor mode, so its new file keeps the mode it was
    // created with.
    if (exists && S_ISREG(st.st_mode)) {
        // The owner is set before the mode, because changing the owner can clear the set-user-ID
        // and set-group-ID bits that fchmod then restores. Failure is accepted, as an ordinary
        // user may not give files away.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd_.get(), st.st_uid, st.st_gid);
        if (!fileops::fchmod(fd_.get(), st.st_mode & 07777)) {
            const int e = lastError();
            abandon();
            return e;
        }
    }
    return 0;
}

int Replacement::commit(bool* durable) {
    if (durable != nullptr) *durable = true;
    if (!fd_) return EBADF;
    // The content must reach the disk before the name does; otherwise a power loss could leave the
    // target's name on an incomplete file.
    if (!fileops::fsync(fd_.get())) return lastError();
    // Swapped, the old file stays at hand under the temporary name until
    // the directory is synced.
    const int dir = dirFd_.get();
    bool exchanged = fileops::renameat(dir, tempName_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE);
    if (!exchanged) {
        // ENOENT means there is no target yet to swap with; the others mean that swapping is not
        // supported. These fall back to a plain rename, and a different error leaves the target
        // untouched.
        if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return lastError();
        if (!fileops::renameat(dir, tempName_.c_str(), dir, name_.c_str(), 0)) return lastError();
        // The temporary name no longer exists after a plain rename, so there is nothing left to
        // remove or swap back.
        tempName_.clear();
    }
    if (!fileops::fsync(dir)) {
        const int e = lastError();
        if (exchanged && fileops::renameat(dir, tempName_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE))
            return e;  // the old file is back; abandon() removes the new one
        // Swapping back failed, so the new file stays in place and the old one, now under the
        // temporary name, is removed. The result is still 0, with only `durable` telling the
        // difference.
        if (exchanged) (void)fileops::unlinkat(dir, tempName_.c_str());
        tempName_.clear();
        if (durable != nullptr) *durable = false;
    }
    if (!tempName_.empty()) (void)fileops::unlinkat(dir, tempName_.c_str());  // the old file
    // Cleared so that the later abandon() in the destructor removes nothing.
    tempName_.clear();
    dirFd_.reset();
    return 0;
}

int Replacement::releaseFd() { return fd_.release(); }

void Replacement::abandon() {
    fd_.reset();
    // Needs dirFd_ still open, hence its reset comes last. After a commit that failed and swapped
    // back, this name holds the new file, so the old target survives.
    if (!tempName_.empty()) (void)fileops::unlinkat(dirFd_.get(), tempName_.c_str());
    tempName_.clear();
    dirFd_.reset();
}

int openAnonymous(const std::string& dir) {
    int fd = fileops::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that the file system or kernel has no unnamed files; a different one, such
    // as EACCES, is returned as it is.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    const Fd dirFd(fileops::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string name = uniqueName(".kartolin-XXXXXX");
        fd = fileops::openat(dirFd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Called directly, so neither hook nor recorder sees this removal. The open descriptor
        // keeps the file alive without its name.
        if (fd >= 0) (void)::unlinkat(dirFd.get(), name.c_str(), 0);
        else if (errno != EEXIST) break;
    }
    return fd;
}

bool isOwnersFile(const struct stat& side, const struct stat& owner) {
    if (!S_ISREG(side.st_mode)) return false;
    if (side.st_uid != owner.st_uid && side.st_uid != ::geteuid()) return false;
    // Leaves the group and other write bits that `side` has and `owner` lacks. With 0664 beside
    // 0644 the group bit 0020 remains and the file is refused; beside 0664 nothing remains.
    return (side.st_mode & (S_IWGRP | S_IWOTH) & ~owner.st_mode) == 0;
}

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Without this case, "/c" would give an empty string instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The part after the last slash, so a path that ends in one, such as "/a/b/", gives an empty name.
std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace fileops
