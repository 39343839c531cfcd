#include "store/address_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ansi.h"
#include "platform/file_ops.h"

namespace store {

namespace {

// The purge's new file, beside the address file so that the replacement is
// one atomic rename.
constexpr const char* TEMP_NAME = "KARTOL.$$$";
// Records moved per read during a purge: large blocks, not one call per
// record.
constexpr std::size_t RECORDS_PER_BLOCK = 8192;
// Runs of at least this many kept records are copied inside the kernel.
constexpr std::size_t LONG_RUN = 256;
// The disk is asked to start writing after every so many new bytes.
constexpr std::int64_t WRITEBACK_STEP = 8 << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// errno now, or EIO where a failed call left none.
int lastError() { return errno != 0 ? errno : EIO; }

bool unsupportedFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A copy inside the kernel that these files or file systems do not allow.
bool cannotCopy(int error) { return unsupportedFlag(error) || error == EXDEV || error == EBADF || error == EPERM; }

std::int32_t wholeRecords(std::int64_t size) {
    return recordCountOf(std::min<std::int64_t>(size, std::int64_t(INT_MAX) * RECORD_SIZE));
}

// A file that has lost its last name (another copy of the program purged
// it) would keep a record nowhere.
bool stillNamed(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Renames `from` to `to` unless `to` exists.  Where the file system has no
// no-replace rename, a hard link and the removal of the old name do the same.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (fileops::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)) return true;
    if (!unsupportedFlag(errno)) return false;
    if (!fileops::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())) return false;
    if (!fileops::unlinkat(AT_FDCWD, from.c_str())) {
        int e = errno;
        (void)fileops::unlinkat(AT_FDCWD, to.c_str());
        errno = e;
        return false;
    }
    return true;
}

// Names compared without regard to case, letter by letter in the program's
// character set (a name that is not UTF-8 is read as Windows-1252, as old
// archives unpack); a UTF-8 name with characters outside the character set
// matches only itself.
bool sameNameNoCase(const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto readable = [](const std::string& n) {
        return !isUtf8(n) || utf8FromAnsi(ansiFromUtf8(n)) == n;
    };
    if (!readable(a) || !readable(b)) return false;
    return equalNoCase(ansiFromFileName(a), ansiFromFileName(b));
}

}  // namespace

// ---- helpers ----------------------------------------------------------------

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool isSameFile(int fd, const std::string& path) {
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool syncDirectory(const std::string& dir) {
    int fd = fileops::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fileops::fsync(fd);
    ::close(fd);
    return ok;
}

std::string forceExtension(const std::string& path) {
    auto slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.find('.', nameStart);
    if (dot == std::string::npos) return path + ".ADB";
    return path.substr(0, dot + 1) + "ADB";
}

std::string existingSpelling(const std::string& path, const std::string& chosen) {
    struct stat st;
    if (!chosen.empty() && fileops::directoryOf(chosen) == fileops::directoryOf(path) &&
        sameNameNoCase(fileops::nameOf(chosen), fileops::nameOf(path)) && ::lstat(chosen.c_str(), &st) == 0)
        return chosen;
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
    const std::string wanted = fileops::nameOf(path);
    DIR* dir = ::opendir(fileops::directoryOf(path).c_str());
    if (dir == nullptr) return path;
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (sameNameNoCase(name, wanted)) matches.push_back(name);
    }
    ::closedir(dir);
    if (matches.empty()) return path;
    std::sort(matches.begin(), matches.end());
    auto slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return prefix + matches.front();
}

// ---- opening ----------------------------------------------------------------

AddressFile::~AddressFile() { close(); }

void AddressFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    readOnly_ = false;
    path_.clear();
    records_ = 0;
}

// Takes over a descriptor just opened (non-blocking, so that a pipe or
// device under the name cannot hang the open): a regular file replaces the
// file open before, anything else is refused.
int AddressFile::adopt(int fd, const std::string& path, bool readOnly) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    close();
    fd_ = fd;
    readOnly_ = readOnly;
    path_ = path;
    records_ = wholeRecords(st.st_size);
    return 0;
}

int AddressFile::open(const std::string& path) {
    constexpr int FLAGS = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = fileops::open(path.c_str(), FLAGS);
    if (fd < 0 && errno == ENOENT) {
        // A new file: its name is made durable too, so that a record saved
        // into it is not lost with its directory entry.
        fd = fileops::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) (void)syncDirectory(fileops::directoryOf(path));
    }
    if (fd < 0) return lastError();
    return adopt(fd, path, false);
}

int AddressFile::openReadOnly(const std::string& path) {
    int fd = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return lastError();
    return adopt(fd, path, true);
}

std::int64_t AddressFile::size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// ---- records ----------------------------------------------------------------

ssize_t AddressFile::read(std::int32_t n, AddressRecord& out) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (n < 1) {
        errno = ERANGE;
        return -1;
    }
    AddressRecord got;
    ssize_t len = fileops::preadAll(fd_, &got, sizeof got, recordPosition(n));
    if (len > 0) std::memcpy(&out, &got, static_cast<std::size_t>(len));
    return len;
}

std::int32_t AddressFile::readRecords(std::int32_t first, std::int32_t count, AddressRecord* out) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (first < 1 || count < 0) {
        errno = ERANGE;
        return -1;
    }
    const ssize_t len = fileops::preadAll(fd_, out, std::size_t(count) * sizeof *out, recordPosition(first));
    if (len < 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::size_t>(len) / sizeof *out);
}

int AddressFile::overwrite(std::int32_t n, const AddressRecord& r) {
    if (fd_ < 0 || readOnly_) return EBADF;
    if (!stillNamed(fd_)) return ENOENT;
    const std::int64_t now = size();
    if (n < 1 || now < 0 || recordPosition(n) + RECORD_SIZE > now) return ERANGE;
    const off_t at = recordPosition(n);
    AddressRecord old;
    const ssize_t oldLen = fileops::preadAll(fd_, &old, sizeof old, at);
    if (fileops::pwriteAll(fd_, &r, RECORD_SIZE, at) && fileops::fsync(fd_)) return 0;
    const int e = lastError();
    if (oldLen > 0) {
        // Undo: the record's old bytes go back in place.
        (void)fileops::pwriteAll(fd_, &old, static_cast<std::size_t>(oldLen), at);
        (void)fileops::fsync(fd_);
    }
    return e;
}

int AddressFile::append(const AddressRecord& r) {
    if (fd_ < 0 || readOnly_) return EBADF;
    if (!stillNamed(fd_)) return ENOENT;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return lastError();
    if (st.st_size / RECORD_SIZE >= INT_MAX) return EFBIG;
    // The new record goes where the file's whole records end; an incomplete
    // tail found there is written again behind it.
    const std::int32_t whole = recordCountOf(st.st_size);
    const off_t at = recordPosition(whole + 1);
    const std::size_t tailLen = static_cast<std::size_t>(st.st_size - at);
    unsigned char block[2 * RECORD_SIZE];
    std::memcpy(block, &r, RECORD_SIZE);
    records_ = whole;
    if (tailLen > 0) {
        const ssize_t got = fileops::preadAll(fd_, block + RECORD_SIZE, tailLen, at);
        if (got != ssize_t(tailLen)) return got < 0 ? lastError() : EIO;
    }
    if (fileops::pwriteAll(fd_, block, RECORD_SIZE + tailLen, at) && fileops::fsync(fd_)) {
        records_ = whole + 1;
        return 0;
    }
    const int e = lastError();
    // Undo: the file gets back its old length and its tail.
    if (tailLen > 0) (void)fileops::pwriteAll(fd_, block + RECORD_SIZE, tailLen, at);
    (void)fileops::ftruncate(fd_, st.st_size);
    (void)fileops::fsync(fd_);
    return e;
}

AddressFile::Mark AddressFile::mark() const {
    Mark m;
    m.records = records_;
    m.size = size();
    if (m.size < 0) m.size = recordPosition(records_ + 1);
    const std::int64_t tailAt = recordPosition(records_ + 1);
    if (m.size > tailAt) {
        m.tail.resize(static_cast<std::size_t>(m.size - tailAt));
        ssize_t got = fileops::preadAll(fd_, m.tail.data(), m.tail.size(), tailAt);
        m.tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return m;
}

int AddressFile::restore(const Mark& m) {
    if (fd_ < 0 || readOnly_) return EBADF;
    const off_t tailAt = recordPosition(m.records + 1);
    bool ok = m.tail.empty() || fileops::pwriteAll(fd_, m.tail.data(), m.tail.size(), tailAt);
    ok = ok && fileops::ftruncate(fd_, m.size) && fileops::fsync(fd_);
    if (!ok) return lastError();
    records_ = m.records;
    return 0;
}

// ---- the whole file ---------------------------------------------------------

int AddressFile::rename(const std::string& to) {
    if (fd_ < 0) return EBADF;
    // The name must still be the open file's: another program may have
    // put something else there.
    if (!isSameFile(fd_, path_)) return ENOENT;
    if (!renameNoReplace(path_, to)) return lastError();
    const std::string from = path_;
    path_ = to;
    bool synced = syncDirectory(fileops::directoryOf(to));
    if (fileops::directoryOf(to) != fileops::directoryOf(from))
        synced = syncDirectory(fileops::directoryOf(from)) && synced;
    (void)synced;  // the file has its new name either way
    return 0;
}

// The purge never gives up the address file before its replacement is in
// place: the kept records go into "KARTOL.$$$" beside the file (behind any
// symbolic link), are synced, and only then are the two names swapped and
// the directory synced.  A process that dies at any point leaves either
// the old file or the complete new one under the address file's name.
int AddressFile::purge(const Progress& progress, PurgeResult& out) {
    out = PurgeResult{};
    if (fd_ < 0 || readOnly_) return EBADF;
    const int src = fd_;
    struct stat srcStat;
    if (::fstat(src, &srcStat) != 0) return lastError();

    // The replacement goes where the file really lies, and only if that is
    // still the file that is open.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path_.c_str(), nullptr), &std::free);
    if (!real) return lastError();
    if (!isSameFile(src, real.get())) return ENOENT;
    const std::string dirPath = fileops::directoryOf(real.get());
    const std::string name = fileops::nameOf(real.get());
    if (name == TEMP_NAME) return EEXIST;  // the temporary name is the address file's own

    Fd dir(fileops::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return lastError();
    // A stale temporary file (or a link planted under its name) is removed,
    // and the new one is created exclusively, never through a link.
    if (!fileops::unlinkat(dir.get(), TEMP_NAME) && errno != ENOENT) return lastError();
    Fd tmp(fileops::openat(dir.get(), TEMP_NAME, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (tmp.get() < 0) return lastError();

    // The file is read once from its start to its end: the system may read
    // ahead.  The kept records are written straight from the block read, as
    // runs of neighbours, without copying them once more; a long run is
    // copied inside the kernel (where the file system can, it shares the
    // blocks instead of copying them).  The disk starts writing each part
    // while the next is copied, so the sync at the end waits for little.
    (void)::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<AddressRecord> in(RECORDS_PER_BLOCK);
    std::vector<iovec> runs;
    runs.reserve(RECORDS_PER_BLOCK / 2 + 1);
    auto writeRuns = [&] {
        const bool ok = runs.empty() || fileops::writevAll(tmp.get(), runs.data(), static_cast<int>(runs.size()));
        runs.clear();
        return ok;
    };
    bool kernelCopy = true;  // until the file systems say they cannot
    std::int64_t written = 0, writebackFrom = 0;
    // Every whole record the file holds now: another copy of the program
    // may have appended since this one counted them.
    const std::int64_t wholeNow = srcStat.st_size / RECORD_SIZE;
    const std::int64_t total = std::max<std::int64_t>(records_, wholeNow);
    std::int64_t done = 0;
    std::int32_t kept = 0;
    while (done < total) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(total - done, static_cast<std::int64_t>(RECORDS_PER_BLOCK)));
        ssize_t got = fileops::preadAll(src, in.data(), want * RECORD_SIZE, static_cast<off_t>(done * RECORD_SIZE));
        if (got < 0) return lastError();
        const std::size_t records = static_cast<std::size_t>(got) / RECORD_SIZE;
        std::size_t k = 0;
        for (std::size_t i = 0; i < records;) {
            if (isDeleted(in[i])) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < records && !isDeleted(in[end])) ++end;
            const std::size_t bytes = (end - i) * RECORD_SIZE;
            std::size_t copied = 0;
            if (kernelCopy && end - i >= LONG_RUN) {
                if (!writeRuns()) return lastError();
                const ssize_t n = fileops::copyRange(src, static_cast<off_t>((done + static_cast<std::int64_t>(i)) * RECORD_SIZE),
                                                     tmp.get(), bytes);
                if (n > 0) copied = static_cast<std::size_t>(n);
                if (copied < bytes) {
                    // What is not copied is written from the block read: the
                    // file systems cannot copy between these files, or the
                    // file shrank since the block was read.
                    if (n < 0 || errno != 0) {
                        if (!cannotCopy(errno)) return lastError();
                        kernelCopy = false;
                    }
                }
            }
            if (copied < bytes) runs.push_back({reinterpret_cast<char*>(&in[i]) + copied, bytes - copied});
            k += end - i;
            i = end;
        }
        if (!writeRuns()) return lastError();
        if (records > 0) {
            out.anyRead = true;
            out.lastRead = in[records - 1];
        }
        kept += static_cast<std::int32_t>(k);
        written += static_cast<std::int64_t>(k) * RECORD_SIZE;
        if (written - writebackFrom >= WRITEBACK_STEP) {
            fileops::startWriteback(tmp.get(), static_cast<off_t>(writebackFrom),
                                    static_cast<off_t>(written - writebackFrom));
            writebackFrom = written;
        }
        done += static_cast<std::int64_t>(records);
        if (progress) progress(done, total);
        if (records < want) break;  // the file ends early: it shrank behind our back
    }

    // The bytes behind the last whole record are no record, but they are
    // the user's: they go behind the kept records.
    if (done == wholeNow) {
        const std::size_t tailLen = static_cast<std::size_t>(srcStat.st_size - wholeNow * RECORD_SIZE);
        unsigned char tail[RECORD_SIZE];
        if (tailLen > 0) {
            ssize_t got = fileops::preadAll(src, tail, tailLen, static_cast<off_t>(wholeNow * RECORD_SIZE));
            if (got < 0) return lastError();
            if (got > 0 && !fileops::pwriteAll(tmp.get(), tail, static_cast<std::size_t>(got),
                                               static_cast<off_t>(kept) * RECORD_SIZE))
                return lastError();
        }
    }

    // The new file gets the old one's owner (where allowed) and permissions.
    if (srcStat.st_uid != ::geteuid() || srcStat.st_gid != ::getegid())
        (void)::fchown(tmp.get(), srcStat.st_uid, srcStat.st_gid);
    if (!fileops::fchmod(tmp.get(), srcStat.st_mode & 07777)) return lastError();
    if (!fileops::fsync(tmp.get())) return lastError();

    // Swap the two names in one step, so that the old records stay at hand
    // under the temporary name until the directory is synced.
    bool exchanged = fileops::renameat(dir.get(), TEMP_NAME, dir.get(), name.c_str(), RENAME_EXCHANGE);
    if (!exchanged) {
        if (!unsupportedFlag(errno)) return lastError();
        if (!fileops::renameat(dir.get(), TEMP_NAME, dir.get(), name.c_str(), 0)) return lastError();
    }
    if (!fileops::fsync(dir.get())) {
        const int e = lastError();
        if (exchanged) {
            // Back to the old file; the new one is given up.
            if (fileops::renameat(dir.get(), TEMP_NAME, dir.get(), name.c_str(), RENAME_EXCHANGE)) return e;
        }
        // The new file is in place and cannot be taken back; its directory
        // entry may not have reached the disk yet.
        out.durable = false;
    }
    if (exchanged) (void)fileops::unlinkat(dir.get(), TEMP_NAME);  // the old records

    ::close(fd_);
    fd_ = tmp.release();
    records_ = kept;
    out.kept = kept;
    return 0;
}

}  // namespace store
