// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <utility>

#include "base/ansi.h"
#include "base/file_ops.h"

namespace store {

namespace {

// The purge's new file, beside the address file so that the replacement is
// one atomic rename; a name of its own for every purge, so that two purges
// in one folder never meet in it.
constexpr const char* TEMP_PATTERN = "KARTOL-XXXXXX.$$$";
// Records moved per read during a purge: large blocks, not one call per
// record.
constexpr std::size_t RECORDS_PER_BLOCK = 8192;
// Runs of at least this many kept records are copied inside the kernel.
constexpr std::size_t LONG_RUN = 256;
// The disk is asked to start writing after every so many new bytes.
constexpr std::int64_t WRITEBACK_STEP = 8 << 20;

using fileops::lastError;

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

// What the user is told of the purges' leftovers removed.
std::string sweptText(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    if (names.size() == 1) return "Der Rest einer abgebrochenen Bereinigung (" + list + ") wurde entfernt.";
    return std::to_string(names.size()) + " Reste abgebrochener Bereinigungen (" + list + ") wurden entfernt.";
}

}  // namespace

// ---- helpers ----------------------------------------------------------------

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool isSameFile(int fd, const std::string& path) {
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the file system has no no-replace rename, a hard link and the
// removal of the old name do the same.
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
    // The journal kept beside the file goes with this program, unless a
    // change of another program is using it.  Under the lock no change is
    // under way: a journal still valid is one a failed change could not
    // undo (its write of the old bytes failed too), and it is played back
    // now rather than left for whoever opens the file next.
    if (journal_ && fd_ && !readOnly_ && lockDepth_ == 0 && lockFile(fd_.get(), std::chrono::milliseconds::zero()) == 0) {
        if (stillNamed(fd_.get()) && isSameFile(fd_.get(), path_)) {
            journal_.reset();
            (void)settle();
            Journal::removeZeroed(path_);
        }
        unlockFile(fd_.get());
    }
    journal_.reset();
    fd_.reset();
    readOnly_ = false;
    path_.clear();
    records_ = 0;
    lockDepth_ = 0;
    interrupted_ = Interrupted::None;
    setAside_.clear();
    swept_.clear();
    sweepDue_ = false;
}

// A purge killed before its end leaves its new file beside the address
// file; no program holds it (a purge keeps its new file locked), so it goes
// with the first change after the file is opened for writing, and the user
// is told with that change.  Not at the open: listing the folder would cost
// more than the open itself, and a file only looked at needs no sweep.
void AddressFile::sweepPurgeLeftovers() {
    sweepDue_ = false;
    std::string real = path_;
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path_.c_str(), nullptr), &std::free);
        if (!resolved) return;
        real = resolved.get();
    }
    // The folder is only looked into (the removals are the seam's calls).
    const fileops::Fd dirFd(::open(fileops::directoryOf(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return;
    if (::fstat(fd_.get(), &st) == 0) {
        const std::vector<std::string> gone = fileops::removeStaleTemporaries(dirFd.get(), TEMP_PATTERN, st.st_uid);
        swept_.insert(swept_.end(), gone.begin(), gone.end());
    }
}

// Takes over a descriptor just opened (non-blocking, so that a pipe or
// device under the name cannot hang the open): a regular file replaces the
// file open before, anything else is refused.
int AddressFile::adopt(int fd, const std::string& path, bool readOnly) {
    fileops::Fd taken(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return EISDIR;
    // Of the flags F_SETFL can change, the opens here set only O_NONBLOCK:
    // setting none clears it without asking for the others first.
    ::fcntl(fd, F_SETFL, 0);
    close();
    fd_ = std::move(taken);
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
        if (fd >= 0) (void)fileops::syncDirectory(fileops::directoryOf(path));
        // Another program made it meanwhile: it is opened as it is.
        else if (errno == EEXIST) fd = fileops::open(path.c_str(), FLAGS);
    }
    if (fd < 0) return lastError();
    if (const int e = adopt(fd, path, false); e != 0) return e;
    sweepDue_ = true;
    recoverOnOpen(false);
    return 0;
}

int AddressFile::reopen() {
    if (path_.empty()) return EBADF;
    const std::string path = path_;
    int fd = fileops::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return lastError();
    if (const int e = adopt(fd, path, false); e != 0) return e;
    sweepDue_ = true;
    recoverOnOpen(false);
    return 0;
}

int AddressFile::openReadOnly(const std::string& path, bool lookOnly) {
    int fd = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return lastError();
    if (const int e = adopt(fd, path, true); e != 0) return e;
    recoverOnOpen(lookOnly);
    return 0;
}

// An open looks for a journal without the lock (one stat when there is
// none, a read of its header when it is zeroed: a program that has the file
// open keeps its journal beside it) and takes the lock only when it may
// hold a change: while another program's change is under way its journal
// is live, and it is zeroed once that program lets go of the lock.
void AddressFile::recoverOnOpen(bool lookOnly) {
    struct stat js;
    if (::lstat(journalPathFor(path_).c_str(), &js) != 0) return;
    if (Journal::notOwners(fd_.get(), path_)) {
        interrupted_ = Interrupted::NotOwners;
        setAside_ = journalPathFor(path_);
        return;
    }
    if ((readOnly_ && js.st_size == 0) || Journal::holdsNothing(path_)) return;
    if (!readOnly_) {
        Hold hold(*this, lockWait_);
        if (hold.error() == 0) (void)settle();
        return;
    }
    // A reader plays the journal back through a descriptor of its own for
    // writing, on the same file, when it may write.
    fileops::Fd writer(lookOnly ? -1 : fileops::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (writer && !isSameFile(writer.get(), path_)) writer.reset();
    if (writer) {
        if (lockFile(writer.get(), lockWait_) == 0) {
            if (stillNamed(writer.get()) && isSameFile(fd_.get(), path_)) {
                Interrupted found = Interrupted::None;
                if (Journal::recover(writer.get(), path_, found, setAside_) == 0 && found != Interrupted::None)
                    interrupted_ = found;
            }
            unlockFile(writer.get());
        }
        writer.reset();
        records_ = wholeRecords(std::max<std::int64_t>(size(), 0));
        return;
    }
    if (!lockedElsewhere(fd_.get())) interrupted_ = Journal::inspect(fd_.get(), path_);
}

int AddressFile::settle() {
    Interrupted found = Interrupted::None;
    const int e = Journal::recover(fd_.get(), path_, found, setAside_);
    if (found != Interrupted::None) interrupted_ = found;
    if (found == Interrupted::RolledBack) records_ = wholeRecords(std::max<std::int64_t>(size(), 0));
    return e;
}

Journal& AddressFile::journal() {
    if (!journal_ || !journal_->isFor(fd_.get(), path_)) journal_.emplace(fd_.get(), path_);
    return *journal_;
}

int AddressFile::settleAndRetire() {
    if (const int e = settle(); e != 0) return e;
    Journal::retire(path_);
    return 0;
}

std::string AddressFile::takeInterruptedNote() {
    std::string note = interruptedText(interrupted_, setAside_);
    if (const std::string swept = sweptText(swept_); !swept.empty()) note += (note.empty() ? "" : " ") + swept;
    interrupted_ = Interrupted::None;
    setAside_.clear();
    swept_.clear();
    return note;
}

std::int64_t AddressFile::size() const {
    struct stat st;
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return -1;
    return st.st_size;
}

// ---- the lock ---------------------------------------------------------------

// The outermost hold takes the lock and then looks whether the file is
// still the one under the path: a purge or rename by another program ends
// with that program's lock, and whoever waited for it must not write into
// the file it left behind.
AddressFile::Hold::Hold(AddressFile& file, std::chrono::milliseconds wait) : file_(file), error_(0) {
    if (!file_.fd_ || file_.readOnly_) {
        error_ = EBADF;
        return;
    }
    if (file_.lockDepth_ == 0) {
        error_ = lockFile(file_.fd_.get(), wait);
        if (error_ == 0 && (!stillNamed(file_.fd_.get()) || !isSameFile(file_.fd_.get(), file_.path_))) {
            unlockFile(file_.fd_.get());
            error_ = FILE_REPLACED;
        }
        if (error_ != 0) return;
        if (file_.sweepDue_) file_.sweepPurgeLeftovers();
    }
    ++file_.lockDepth_;
}

AddressFile::Hold::~Hold() {
    if (error_ != 0 || file_.lockDepth_ == 0) return;
    if (--file_.lockDepth_ == 0 && file_.fd_) unlockFile(file_.fd_.get());
}

// ---- records ----------------------------------------------------------------

ssize_t AddressFile::read(std::int32_t n, AddressRecord& out) const {
    if (!fd_) {
        errno = EBADF;
        return -1;
    }
    if (n < 1) {
        errno = ERANGE;
        return -1;
    }
    AddressRecord got;
    ssize_t len = fileops::preadAll(fd_.get(), &got, sizeof got, recordPosition(n));
    if (len > 0) std::memcpy(&out, &got, static_cast<std::size_t>(len));
    return len;
}

std::int32_t AddressFile::readRecords(std::int32_t first, std::int32_t count, AddressRecord* out) const {
    if (!fd_) {
        errno = EBADF;
        return -1;
    }
    if (first < 1 || count < 0) {
        errno = ERANGE;
        return -1;
    }
    const ssize_t len = fileops::preadAll(fd_.get(), out, std::size_t(count) * sizeof *out, recordPosition(first));
    if (len < 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::size_t>(len) / sizeof *out);
}

std::int32_t AddressFile::countDeleted() const {
    std::vector<AddressRecord> block(RECORDS_PER_BLOCK);
    const auto size = static_cast<std::int32_t>(block.size());
    std::int32_t deleted = 0;
    for (std::int32_t first = 1;; first += size) {
        const std::int32_t got = readRecords(first, size, block.data());
        if (got < 0) return -1;
        for (std::int32_t i = 0; i < got; ++i) deleted += isDeleted(block[std::size_t(i)]) ? 1 : 0;
        if (got < size || first > INT_MAX - size) return deleted;
    }
}

std::int32_t AddressFile::find(const AddressRecord& r) const {
    std::vector<AddressRecord> block(RECORDS_PER_BLOCK);
    const auto size = static_cast<std::int32_t>(block.size());
    for (std::int32_t first = 1;; first += size) {
        const std::int32_t got = readRecords(first, size, block.data());
        for (std::int32_t i = 0; i < got; ++i)
            if (std::memcmp(&block[std::size_t(i)], &r, sizeof r) == 0) return first + i;
        if (got < size || first > INT_MAX - size) return 0;
    }
}

int AddressFile::overwrite(std::int32_t n, const AddressRecord& r, const AddressRecord* expected) {
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    if (const int e = settle(); e != 0) return e;
    const std::int64_t now = size();
    if (n < 1 || now < 0 || recordPosition(n) + RECORD_SIZE > now) return ERANGE;
    const off_t at = recordPosition(n);
    AddressRecord old;
    const ssize_t oldLen = fileops::preadAll(fd_.get(), &old, sizeof old, at);
    if (oldLen < 0) return lastError();
    if (expected != nullptr && (oldLen != RECORD_SIZE || std::memcmp(&old, expected, sizeof old) != 0))
        return RECORD_CHANGED;
    Journal& journal = this->journal();
    if (const int e = journal.begin(now, at, &old, static_cast<std::size_t>(oldLen), &r, RECORD_SIZE, now); e != 0)
        return e;
    if (fileops::pwriteAll(fd_.get(), &r, RECORD_SIZE, at) && fileops::fsync(fd_.get())) {
        journal.end();
        return 0;
    }
    const int e = lastError();
    // Undo: the record's old bytes go back in place (where that fails too,
    // the journal brings them back).
    if (fileops::pwriteAll(fd_.get(), &old, static_cast<std::size_t>(oldLen), at) && fileops::fsync(fd_.get())) journal.end();
    return e;
}

int AddressFile::append(const AddressRecord& r) {
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    if (const int e = settle(); e != 0) return e;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastError();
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
        const ssize_t got = fileops::preadAll(fd_.get(), block + RECORD_SIZE, tailLen, at);
        if (got != ssize_t(tailLen)) return got < 0 ? lastError() : EIO;
    }
    Journal& journal = this->journal();
    if (const int e = journal.begin(st.st_size, at, block + RECORD_SIZE, tailLen, block, RECORD_SIZE + tailLen,
                                    st.st_size + RECORD_SIZE);
        e != 0)
        return e;
    if (fileops::pwriteAll(fd_.get(), block, RECORD_SIZE + tailLen, at) && fileops::fsync(fd_.get())) {
        journal.end();
        records_ = whole + 1;
        return 0;
    }
    const int e = lastError();
    // Undo: the file gets back its old length and its tail.
    const bool undone = (tailLen == 0 || fileops::pwriteAll(fd_.get(), block + RECORD_SIZE, tailLen, at)) &&
                        fileops::ftruncate(fd_.get(), st.st_size) && fileops::fsync(fd_.get());
    if (undone) journal.end();
    return e;
}

int AddressFile::appendRecords(int from, std::int64_t count, const std::function<bool()>& stop) {
    // Only the old length and tail are journalled: the records themselves
    // are new.
    return change(from, count, {}, stop);
}

int AddressFile::change(int from, std::int64_t count, const std::vector<Overwrite>& overwrites,
                        const std::function<bool()>& stop, const std::function<void()>& settled) {
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    if (const int e = settle(); e != 0) return e;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastError();
    const std::int32_t whole = recordCountOf(st.st_size);
    if (count < 0 || std::int64_t(whole) + count > INT_MAX) return EFBIG;
    const off_t at = recordPosition(whole + 1);
    const std::size_t tailLen = static_cast<std::size_t>(st.st_size - at);
    unsigned char tail[RECORD_SIZE];
    if (tailLen > 0) {
        const ssize_t got = fileops::preadAll(fd_.get(), tail, tailLen, at);
        if (got != ssize_t(tailLen)) return got < 0 ? lastError() : EIO;
    }
    // Every record to be overwritten is what the caller read, under the
    // lock, before anything is written.
    std::vector<AddressRecord> old(overwrites.size());
    std::vector<Journal::OldBytes> ranges;
    if (tailLen > 0) ranges.push_back({at, tail, tailLen});
    for (std::size_t i = 0; i < overwrites.size(); ++i) {
        const std::int32_t n = overwrites[i].n;
        if (n < 1 || recordPosition(n) + RECORD_SIZE > st.st_size) return ERANGE;
        const ssize_t got = fileops::preadAll(fd_.get(), &old[i], RECORD_SIZE, recordPosition(n));
        if (got != RECORD_SIZE) return got < 0 ? lastError() : EIO;
        if (std::memcmp(&old[i], &overwrites[i].expected, RECORD_SIZE) != 0) return RECORD_CHANGED;
        ranges.push_back({recordPosition(n), &old[i], RECORD_SIZE});
    }
    Journal& journal = this->journal();
    const int begun = overwrites.empty()
                          ? journal.begin(st.st_size, at, tail, tailLen)
                          : journal.beginMany(st.st_size, st.st_size + count * RECORD_SIZE, ranges);
    if (begun != 0) return begun;
    // Taken back from memory as the journal would take it back.
    const auto takeBack = [&](int e) {
        bool undone = true;
        for (const Journal::OldBytes& r : ranges) undone = undone && fileops::pwriteAll(fd_.get(), r.bytes, r.len, r.at);
        undone = undone && fileops::ftruncate(fd_.get(), st.st_size) && fileops::fsync(fd_.get());
        if (undone) journal.end();
        return e;
    };
    std::vector<AddressRecord> block(std::min<std::int64_t>(count, static_cast<std::int64_t>(RECORDS_PER_BLOCK)));
    std::int64_t done = 0;
    while (done < count) {
        if (stop && stop()) return takeBack(EINTR);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, static_cast<std::int64_t>(block.size())));
        const off_t pos = static_cast<off_t>(done * RECORD_SIZE);
        const ssize_t got = fileops::preadAll(from, block.data(), want * RECORD_SIZE, pos);
        if (got != ssize_t(want * RECORD_SIZE)) return takeBack(got < 0 ? lastError() : EIO);
        if (!fileops::pwriteAll(fd_.get(), block.data(), want * RECORD_SIZE, at + pos)) return takeBack(lastError());
        done += static_cast<std::int64_t>(want);
    }
    if (tailLen > 0 && !fileops::pwriteAll(fd_.get(), tail, tailLen, at + static_cast<off_t>(count * RECORD_SIZE)))
        return takeBack(lastError());
    for (const Overwrite& o : overwrites)
        if (!fileops::pwriteAll(fd_.get(), &o.now, RECORD_SIZE, recordPosition(o.n))) return takeBack(lastError());
    if (!fileops::fsync(fd_.get())) return takeBack(lastError());
    if (stop && stop()) return takeBack(EINTR);
    if (settled) settled();
    journal.end();
    records_ = whole + static_cast<std::int32_t>(count);
    return 0;
}

int AddressFile::changeBack(const Mark& m, const std::vector<Overwrite>& overwrites) {
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    if (const int e = settle(); e != 0) return e;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastError();
    const std::int64_t size = m.size;
    const off_t tailAt = recordPosition(m.records + 1);
    if (size < 0 || size > st.st_size || tailAt + std::int64_t(m.tail.size()) != size) return ERANGE;
    // What the change overwrites: the place of the old tail and all behind.
    std::vector<unsigned char> cut(static_cast<std::size_t>(st.st_size - tailAt));
    if (!cut.empty() && fileops::preadAll(fd_.get(), cut.data(), cut.size(), tailAt) != ssize_t(cut.size()))
        return lastError();
    std::vector<AddressRecord> old(overwrites.size());
    std::vector<Journal::OldBytes> ranges;
    if (!cut.empty()) ranges.push_back({tailAt, cut.data(), cut.size()});
    for (std::size_t i = 0; i < overwrites.size(); ++i) {
        const std::int32_t n = overwrites[i].n;
        if (n < 1 || recordPosition(n) + RECORD_SIZE > size) return ERANGE;
        const ssize_t got = fileops::preadAll(fd_.get(), &old[i], RECORD_SIZE, recordPosition(n));
        if (got != RECORD_SIZE) return got < 0 ? lastError() : EIO;
        if (std::memcmp(&old[i], &overwrites[i].expected, RECORD_SIZE) != 0) return RECORD_CHANGED;
        ranges.push_back({recordPosition(n), &old[i], RECORD_SIZE});
    }
    Journal& journal = this->journal();
    if (const int e = journal.beginMany(st.st_size, size, ranges); e != 0) return e;
    bool ok = true;
    for (const Overwrite& o : overwrites) ok = ok && fileops::pwriteAll(fd_.get(), &o.now, RECORD_SIZE, recordPosition(o.n));
    ok = ok && (m.tail.empty() || fileops::pwriteAll(fd_.get(), m.tail.data(), m.tail.size(), tailAt));
    ok = ok && fileops::ftruncate(fd_.get(), size) && fileops::fsync(fd_.get());
    if (!ok) {
        const int e = lastError();
        bool undone = true;
        for (const Journal::OldBytes& r : ranges) undone = undone && fileops::pwriteAll(fd_.get(), r.bytes, r.len, r.at);
        undone = undone && fileops::ftruncate(fd_.get(), st.st_size) && fileops::fsync(fd_.get());
        if (undone) journal.end();
        return e;
    }
    journal.end();
    records_ = m.records;
    return 0;
}

AddressFile::Mark AddressFile::mark() const {
    Mark m;
    m.records = records_;
    m.size = size();
    if (m.size < 0) m.size = recordPosition(records_ + 1);
    const std::int64_t tailAt = recordPosition(records_ + 1);
    if (m.size > tailAt) {
        m.tail.resize(static_cast<std::size_t>(m.size - tailAt));
        ssize_t got = fileops::preadAll(fd_.get(), m.tail.data(), m.tail.size(), tailAt);
        m.tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return m;
}

int AddressFile::restore(const Mark& m) {
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    if (const int e = settleAndRetire(); e != 0) return e;
    const off_t tailAt = recordPosition(m.records + 1);
    bool ok = m.tail.empty() || fileops::pwriteAll(fd_.get(), m.tail.data(), m.tail.size(), tailAt);
    ok = ok && fileops::ftruncate(fd_.get(), m.size) && fileops::fsync(fd_.get());
    if (!ok) return lastError();
    records_ = m.records;
    return 0;
}

// ---- the whole file ---------------------------------------------------------

int AddressFile::rename(const std::string& to) {
    if (!fd_) return EBADF;
    // The name must still be the open file's (the hold makes sure): another
    // program may have put something else there.
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    // The journal's name goes with the file's: an interrupted change is
    // played back first.
    if (const int e = settleAndRetire(); e != 0) return e;
    const bool sidesMove = sides_->movable(path_);
    if (!renameNoReplace(path_, to)) return lastError();
    const std::string from = path_;
    path_ = to;
    // The files beside it go with it, under the same lock.
    if (sidesMove) sides_->move(from, to);
    bool synced = fileops::syncDirectory(fileops::directoryOf(to));
    if (fileops::directoryOf(to) != fileops::directoryOf(from))
        synced = fileops::syncDirectory(fileops::directoryOf(from)) && synced;
    (void)synced;  // the file has its new name either way
    return 0;
}

// The purge never gives up the address file before its replacement is in
// place: the kept records go into a temporary file of its own beside the
// file (behind any symbolic link), are synced, and only then are the two
// names swapped and the directory synced.  A process that dies at any point
// leaves either the old file or the complete new one under the address
// file's name.
namespace {

// The kept records of the blocks a purge reads, written into its new file
// as runs of neighbours straight from the block read, without copying them
// once more; a long run is copied inside the kernel (where the file system
// can, it shares the blocks instead of copying them).  The disk starts
// writing each part while the next is copied, so the sync at the end waits
// for little.
class KeptRuns {
public:
    KeptRuns(int src, int to) : src_(src), to_(to) { runs_.reserve(RECORDS_PER_BLOCK / 2 + 1); }

    // The kept ones of `records` records read at record `done` (0-based):
    // their number in `kept`; 0 or an errno.
    int copyKept(AddressRecord* in, std::size_t records, std::int64_t done, std::size_t& kept) {
        kept = 0;
        for (std::size_t i = 0; i < records;) {
            if (isDeleted(in[i])) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < records && !isDeleted(in[end])) ++end;
            if (const int e = put(in + i, end - i, done + std::int64_t(i)); e != 0) return e;
            kept += end - i;
            i = end;
        }
        if (!writeRuns()) return lastError();
        written_ += static_cast<std::int64_t>(kept) * RECORD_SIZE;
        if (written_ - writebackFrom_ >= WRITEBACK_STEP) {
            fileops::startWriteback(to_, static_cast<off_t>(writebackFrom_), static_cast<off_t>(written_ - writebackFrom_));
            writebackFrom_ = written_;
        }
        return 0;
    }

private:
    // A run of `count` kept records, the first record `at` of the file.
    int put(AddressRecord* run, std::size_t count, std::int64_t at) {
        const std::size_t bytes = count * RECORD_SIZE;
        std::size_t copied = 0;
        if (kernelCopy_ && count >= LONG_RUN) {
            if (!writeRuns()) return lastError();
            const ssize_t n = fileops::copyRange(src_, static_cast<off_t>(at * RECORD_SIZE), to_, bytes);
            if (n > 0) copied = static_cast<std::size_t>(n);
            // What is not copied is written from the block read: the file
            // systems cannot copy between these files, or the file shrank
            // since the block was read.
            if (copied < bytes && (n < 0 || errno != 0)) {
                if (!cannotCopy(errno)) return lastError();
                kernelCopy_ = false;
            }
        }
        if (copied < bytes) runs_.push_back({reinterpret_cast<char*>(run) + copied, bytes - copied});
        return 0;
    }

    bool writeRuns() {
        const bool ok = runs_.empty() || fileops::writevAll(to_, runs_.data(), static_cast<int>(runs_.size()));
        runs_.clear();
        return ok;
    }

    int src_, to_;
    std::vector<iovec> runs_;
    bool kernelCopy_ = true;  // until the file systems say they cannot
    std::int64_t written_ = 0, writebackFrom_ = 0;
};

// The bytes behind the last whole record of a file of `size` bytes: no
// record, but the user's, so they go behind the `kept` records.
int copyTail(int src, off_t size, int to, std::int32_t kept) {
    const std::int64_t whole = size / RECORD_SIZE;
    const std::size_t tailLen = static_cast<std::size_t>(size - whole * RECORD_SIZE);
    if (tailLen == 0) return 0;
    unsigned char tail[RECORD_SIZE];
    const ssize_t got = fileops::preadAll(src, tail, tailLen, static_cast<off_t>(whole * RECORD_SIZE));
    if (got < 0) return lastError();
    if (got > 0 && !fileops::pwriteAll(to, tail, static_cast<std::size_t>(got), static_cast<off_t>(kept) * RECORD_SIZE))
        return lastError();
    return 0;
}

}  // namespace

int AddressFile::purge(const Progress& progress, PurgeResult& out) {
    out = PurgeResult{};
    Hold hold(*this, lockWait_);
    if (hold.error() != 0) return hold.error();
    // The purge's new file needs no journal (it takes the old one's place
    // whole, in one rename), but a journal left behind is played back into
    // the records it copies first.
    if (const int e = settleAndRetire(); e != 0) return e;
    const int src = fd_.get();
    struct stat srcStat;
    if (::fstat(src, &srcStat) != 0) return lastError();

    // The replacement goes where the file really lies (the hold made sure
    // it is still the file that is open).
    fileops::Replacement replacement;
    if (const int e = replacement.begin(path_, fileops::LinkPolicy::FollowLink, TEMP_PATTERN); e != 0) return e;
    swept_.insert(swept_.end(), replacement.swept().begin(), replacement.swept().end());
    if (!isSameFile(src, replacement.target())) return FILE_REPLACED;
    // Nobody writes into the new file between the swap and the end of the
    // purge: its lock is taken before it has the address file's name (the
    // replacement holds it from its making on, which also tells that the
    // file is in use; this is the same lock, taken once more).
    if (const int e = lockFile(replacement.fd(), std::chrono::milliseconds::zero()); e != 0) return e;
    const int tmpFd = replacement.fd();

    // The file is read once from its start to its end: the system may read
    // ahead.
    (void)::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<AddressRecord> in(RECORDS_PER_BLOCK);
    KeptRuns runs(src, tmpFd);
    // Every whole record the file holds now: another copy of the program
    // may have appended since this one counted them.
    const std::int64_t wholeNow = srcStat.st_size / RECORD_SIZE;
    const std::int64_t total = std::max<std::int64_t>(records_, wholeNow);
    std::int64_t done = 0;
    std::int32_t kept = 0;
    // Where the records have identities beside the file, the purge takes
    // them along: the numbers of the records it leaves out.
    const bool carryIds = sides_->followPurge(path_);
    std::vector<std::int32_t> removed;
    while (done < total) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(total - done, static_cast<std::int64_t>(RECORDS_PER_BLOCK)));
        ssize_t got = fileops::preadAll(src, in.data(), want * RECORD_SIZE, static_cast<off_t>(done * RECORD_SIZE));
        if (got < 0) return lastError();
        const std::size_t records = static_cast<std::size_t>(got) / RECORD_SIZE;
        if (carryIds)
            for (std::size_t i = 0; i < records; ++i)
                if (isDeleted(in[i])) removed.push_back(static_cast<std::int32_t>(done + std::int64_t(i) + 1));
        std::size_t k = 0;
        if (const int e = runs.copyKept(in.data(), records, done, k); e != 0) return e;
        if (records > 0) {
            out.anyRead = true;
            out.lastRead = in[records - 1];
        }
        kept += static_cast<std::int32_t>(k);
        done += static_cast<std::int64_t>(records);
        if (progress) progress(done, total);
        if (records < want) break;  // the file ends early: it shrank behind our back
    }

    // The bytes behind the last whole record are no record, but they are
    // the user's: they go behind the kept records.
    if (done == wholeNow)
        if (const int e = copyTail(src, srcStat.st_size, tmpFd, kept); e != 0) return e;

    // The identities follow the records to their new numbers: the side
    // files are told, before the new file takes the name, which records it
    // loses.
    if (carryIds) {
        struct stat made;
        if (::fstat(tmpFd, &made) == 0)
            sides_->purging(*this, std::uint64_t(made.st_dev), std::uint64_t(made.st_ino), removed);
    }
    bool durable = true;
    if (const int e = replacement.commit(&durable); e != 0) return e;
    out.durable = durable;
    fd_.reset(replacement.releaseFd());
    records_ = kept;
    out.kept = kept;
    out.removed = static_cast<std::int32_t>(done - kept);
    return 0;
}

namespace {

// The bytes of `from` from its start to `size` into the replacement's file.
int copyContent(int from, std::int64_t size, int to) {
    std::vector<unsigned char> block(1 << 20);
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::int64_t(block.size())));
        const ssize_t got = fileops::preadAll(from, block.data(), want, static_cast<off_t>(at));
        if (got < 0) return lastError();
        if (got == 0) break;  // shortened meanwhile by a program that still has it open
        if (!fileops::pwriteAll(to, block.data(), static_cast<std::size_t>(got), static_cast<off_t>(at))) return lastError();
        at += got;
    }
    return 0;
}

}  // namespace

int copyOwnFile(const std::string& from, const std::string& to) {
    const int src = fileops::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (src < 0) return errno == ENOENT ? 0 : lastError();
    fileops::Fd owned(src);
    struct stat st;
    if (::fstat(src, &st) != 0) return lastError();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
    fileops::Replacement copy;
    if (const int e = copy.begin(to, fileops::LinkPolicy::ReplaceLink); e != 0) return e;
    if (const int e = copyContent(src, st.st_size, copy.fd()); e != 0) return e;
    return copy.commit();
}

int AddressFile::saveCopyAs(const std::string& to) {
    if (!fd_) return EBADF;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return lastError();
    // Other programs may still have the old file open: none of ours
    // changes it while it is copied.
    WriteLock lock(fd_.get(), lockWait_);
    if (!lock.held()) return lock.error();
    struct stat open;
    if (::fstat(fd_.get(), &open) != 0) return lastError();
    fileops::Replacement replacement;
    if (const int e = replacement.begin(to, fileops::LinkPolicy::ReplaceLink); e != 0) return e;
    // Nobody writes into the new file before it is whole.
    if (const int e = lockFile(replacement.fd(), std::chrono::milliseconds::zero()); e != 0) return e;
    if (const int e = copyContent(fd_.get(), open.st_size, replacement.fd()); e != 0) return e;
    // The name was free when the copy began; a file that took it meanwhile
    // is not replaced.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (const int e = replacement.commit(); e != 0) return e;
    sides_->copy(path_, to);
    journal_.reset();
    lock.release();
    fd_.reset(replacement.releaseFd());
    unlockFile(fd_.get());
    path_ = to;
    records_ = wholeRecords(open.st_size);
    return 0;
}

}  // namespace store
