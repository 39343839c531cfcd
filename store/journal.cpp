// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_ops.h"
#include "base/system_error.h"
#include "store/write_lock.h"

namespace store {

namespace {

bool journalling() {
    const fileops::Seam* s = fileops::seam();
    return s == nullptr || !s->withoutJournal;
}

constexpr char MAGIC[8] = {'K', 'A', 'R', 'T', 'J', 'N', 'L', '1'};
// More old bytes than any change puts down (a record, or an incomplete
// tail and a record): a longer journal is not one of ours.
constexpr std::uint64_t MAX_OLD_BYTES = 1 << 20;

struct Header {
    char magic[8];
    std::uint64_t inode;   // the address file's, when the journal was written
    std::int64_t oldSize;  // the file's length before the change
    std::int64_t at;       // where the old bytes lie
    std::uint64_t oldLen;  // how many follow the header
    std::uint64_t newLen;  // 0, or the bytes the change writes at `at` ...
    std::int64_t newSize;  // ... and the length it leaves
    std::uint64_t newHash;
    std::uint64_t hash;  // over everything before it and the old bytes
};
static_assert(sizeof(Header) == 72);

// A journal of a change of many records: the header, then each range as
// its place, its length and its old bytes.
constexpr char MAGIC_MANY[8] = {'K', 'A', 'R', 'T', 'J', 'N', 'L', '2'};
// More old bytes than any change of many records puts down.
constexpr std::uint64_t MAX_MANY_BYTES = std::uint64_t(256) << 20;
struct ManyHeader {
    char magic[8];
    std::uint64_t inode;
    std::int64_t oldSize;
    std::uint64_t ranges;
    std::uint64_t payload;  // the bytes behind the header
    std::int64_t newSize;   // the length the change leaves (a cut-back: shorter)
    std::uint64_t reserved[2];
    std::uint64_t hash;  // over everything before it and the payload
};
static_assert(sizeof(ManyHeader) == sizeof(Header), "a zeroed header zeroes either");
struct RangeHead {
    std::int64_t at;
    std::uint64_t len;
};

// What a valid journal gives back: the old bytes at their places, the old
// length.
struct Playback {
    std::int64_t oldSize = 0;
    std::vector<std::pair<std::int64_t, std::vector<unsigned char>>> ranges;
};

// FNV-1a: a torn or stray journal is told from a whole one, nothing more.
std::uint64_t hashOf(const void* data, std::size_t size, std::uint64_t h = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

using fileops::lastError;

// The journal under its name, when it is the address file's owner's (see
// journal.h): open with `flags`, or -1 with errno set (ENOENT: there is
// none) or with `foreign` set (what is there is not the owner's).  The
// open never follows a link, never blocks on a pipe, and must find the
// file the look found.
int openOwners(const std::string& jpath, int fileFd, int flags, bool& foreign) {
    foreign = false;
    struct stat js, fs, opened;
    if (::lstat(jpath.c_str(), &js) != 0) return -1;
    if (::fstat(fileFd, &fs) != 0) return -1;
    if (!fileops::isOwnersFile(js, fs)) {
        foreign = true;
        return -1;
    }
    fileops::Fd fd(fileops::open(jpath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd) return -1;
    if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != js.st_ino || opened.st_dev != js.st_dev ||
        !fileops::isOwnersFile(opened, fs)) {
        foreign = true;
        return -1;
    }
    return fd.release();
}

enum class Found { None, Valid, Whole, Damaged };

// A change that ended zeroes the header: a journal that holds nothing.
bool isZeroed(const Header& h) {
    static const Header zero{};
    return std::memcmp(&h, &zero, sizeof h) == 0;
}

// Judges a journal of many records (its header read as `h`).
Found judgeMany(int fd, const struct stat& js, const struct stat& fs, const ManyHeader& h, Playback& out) {
    if (h.payload > MAX_MANY_BYTES || h.payload != std::uint64_t(js.st_size) - sizeof h || h.oldSize < 0)
        return Found::Damaged;
    std::vector<unsigned char> payload(h.payload);
    if (fileops::preadAll(fd, payload.data(), payload.size(), sizeof h) != ssize_t(payload.size())) return Found::Damaged;
    if (hashOf(payload.data(), payload.size(), hashOf(&h, offsetof(ManyHeader, hash))) != h.hash) return Found::Damaged;
    out.oldSize = h.oldSize;
    std::size_t p = 0;
    for (std::uint64_t k = 0; k < h.ranges; ++k) {
        RangeHead r;
        if (payload.size() - p < sizeof r) return Found::Damaged;
        std::memcpy(&r, payload.data() + p, sizeof r);
        p += sizeof r;
        if (r.at < 0 || r.len > payload.size() - p || h.oldSize < r.at + std::int64_t(r.len)) return Found::Damaged;
        out.ranges.emplace_back(r.at, std::vector<unsigned char>(payload.begin() + std::ptrdiff_t(p),
                                                                 payload.begin() + std::ptrdiff_t(p + r.len)));
        p += r.len;
    }
    if (p != payload.size()) return Found::Damaged;
    // Shorter than the change leaves it or was before: one this file has
    // left behind.
    if (h.inode != std::uint64_t(fs.st_ino) || fs.st_size < std::min(h.oldSize, h.newSize)) return Found::Damaged;
    return Found::Valid;
}

// Reads and judges the journal open as `fd` against the address file.
Found judge(int fd, int fileFd, Playback& out) {
    struct stat js, fs;
    Header h;
    if (::fstat(fd, &js) != 0 || js.st_size == 0) return Found::None;
    if (::fstat(fileFd, &fs) != 0) return Found::None;
    if (std::uint64_t(js.st_size) < sizeof h || fileops::preadAll(fd, &h, sizeof h, 0) != ssize_t(sizeof h))
        return Found::Damaged;
    if (isZeroed(h)) return Found::None;
    if (std::memcmp(h.magic, MAGIC_MANY, sizeof MAGIC_MANY) == 0) {
        ManyHeader many;
        std::memcpy(&many, &h, sizeof many);
        return judgeMany(fd, js, fs, many, out);
    }
    if (std::memcmp(h.magic, MAGIC, sizeof MAGIC) != 0 || h.oldLen > MAX_OLD_BYTES ||
        h.oldLen > std::uint64_t(js.st_size) - sizeof h || h.at < 0 || h.oldSize < h.at + std::int64_t(h.oldLen))
        return Found::Damaged;
    std::vector<unsigned char> old(h.oldLen);
    if (fileops::preadAll(fd, old.data(), old.size(), sizeof h) != ssize_t(old.size())) return Found::Damaged;
    if (hashOf(old.data(), old.size(), hashOf(&h, offsetof(Header, hash))) != h.hash) return Found::Damaged;
    // Another file's (a copy, a file put in this one's place), or one this
    // file has left behind (it is shorter than before the change, which no
    // interrupted change can make it).
    if (h.inode != std::uint64_t(fs.st_ino) || fs.st_size < h.oldSize) return Found::Damaged;
    if (h.newLen > 0 && h.newLen <= MAX_OLD_BYTES && fs.st_size == h.newSize) {
        std::vector<unsigned char> now(h.newLen);
        if (fileops::preadAll(fileFd, now.data(), now.size(), h.at) == ssize_t(now.size()) &&
            hashOf(now.data(), now.size()) == h.newHash)
            return Found::Whole;
    }
    out.oldSize = h.oldSize;
    out.ranges.emplace_back(h.at, std::move(old));
    return Found::Valid;
}

// Empties the journal durably and removes it: an empty journal that comes
// back after a crash is no journal.
void clear(int fd, const std::string& jpath) {
    (void)fileops::ftruncate(fd, 0);
    (void)fileops::fsync(fd);
    (void)fileops::unlinkat(AT_FDCWD, jpath.c_str());
}

// Renames the journal out of the way, never over another file.
int setAside(const std::string& jpath, std::string& name) {
    for (int n = 0; n < 100; ++n) {
        const std::string to = jpath + ".defekt" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (fileops::renameat(AT_FDCWD, jpath.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)) {
            (void)fileops::syncDirectory(fileops::directoryOf(jpath));
            name = to;
            return 0;
        }
        if (errno != EEXIST) return lastError();
    }
    return EEXIST;
}

}  // namespace

std::string interruptedText(Interrupted what, const std::string& name) {
    switch (what) {
    case Interrupted::None: return {};
    case Interrupted::RolledBack: return "Eine unterbrochene Änderung wurde zurückgenommen.";
    case Interrupted::Pending:
        return "Eine unterbrochene Änderung liegt vor; sie wird zurückgenommen, sobald die Datei zum Schreiben "
               "geöffnet wird.";
    case Interrupted::SetAside:
        return name.empty()
                   ? "Neben der Datei liegt ein beschädigtes oder fremdes Änderungsprotokoll; es wird nicht angewandt."
                   : "Ein beschädigtes oder fremdes Änderungsprotokoll wurde nicht angewandt und als \"" +
                         syserr::shown(fileops::nameOf(name)) + "\" aufbewahrt.";
    case Interrupted::NotOwners:
        return "Das Änderungsprotokoll \"" + syserr::shown(fileops::nameOf(name)) +
               "\" gehört nicht dem Besitzer der Adressdatei; nicht verwendet.";
    }
    return {};
}

std::string journalPathFor(const std::string& addressFile) { return addressFile + "-journal"; }

Journal::~Journal() = default;

// The journal under its name, open as fd_: the one this program used for
// its last change when that is still there (another program may have
// removed it meanwhile), else the one under the name now, or a new one.
int Journal::openNamed() {
    const std::string jpath = journalPathFor(path_);
    if (fd_) {
        struct stat open, named;
        if (::fstat(fd_.get(), &open) == 0 && open.st_nlink > 0 && ::lstat(jpath.c_str(), &named) == 0 &&
            open.st_ino == named.st_ino && open.st_dev == named.st_dev)
            return 0;
        fd_.reset();
    }
    folderSynced_ = false;
    struct stat fs;
    if (::fstat(fileFd_, &fs) != 0) return lastError();
    // What lies there now is zeroed or empty: the caller played back what
    // it held.  A new one is made exclusively, so that nothing another user
    // put under the name in the meantime is written through.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool foreign = false;
        fd_.reset(openOwners(jpath, fileFd_, O_RDWR, foreign));
        // Another program's zeroing of it may not be on the disk yet.
        if (fd_) zeroDurable_ = false;
        if (fd_) return 0;
        if (foreign) return FOREIGN_JOURNAL;
        if (errno != ENOENT) return lastError();
        fd_.reset(fileops::open(jpath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                                fs.st_mode & 0666));
        if (fd_) {
            // The file's owner's, also when another user (root, a member of
            // the file's group) makes the change.
            if ((fs.st_uid != ::geteuid() || fs.st_gid != ::getegid()) && ::fchown(fd_.get(), fs.st_uid, fs.st_gid) != 0)
                (void)::fchown(fd_.get(), uid_t(-1), fs.st_gid);
            return 0;
        }
        if (errno != EEXIST) return lastError();
    }
    return EEXIST;
}

// A journal that is not whole (a write of it failed) or cannot be zeroed
// goes: emptied and synced first, so that what is left after a crash in
// between is no journal either.  Returns `error`.
int Journal::abandon(int error) {
    (void)fileops::ftruncate(fd_.get(), 0);
    (void)fileops::fsync(fd_.get());
    (void)fileops::unlinkat(AT_FDCWD, journalPathFor(path_).c_str());
    fd_.reset();
    return error;
}

int Journal::begin(std::int64_t oldSize, off_t at, const void* oldBytes, std::size_t oldLen, const void* newBytes,
                   std::size_t newLen, std::int64_t newSize) {
    if (!journalling()) return 0;
    struct stat fs;
    if (::fstat(fileFd_, &fs) != 0) return lastError();
    if (const int e = openNamed(); e != 0) return e;
    const std::string jpath = journalPathFor(path_);
    Header h{};
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.inode = fs.st_ino;
    h.oldSize = oldSize;
    h.at = at;
    h.oldLen = oldLen;
    if (newBytes != nullptr) {
        h.newLen = newLen;
        h.newSize = newSize;
        h.newHash = hashOf(newBytes, newLen);
    }
    h.hash = hashOf(oldBytes, oldLen, hashOf(&h, offsetof(Header, hash)));
    std::vector<unsigned char> bytes(sizeof h + oldLen);
    std::memcpy(bytes.data(), &h, sizeof h);
    if (oldLen > 0) std::memcpy(bytes.data() + sizeof h, oldBytes, oldLen);
    syncEnd_ = newBytes == nullptr;
    // Rewritten in place, the journal needs only its data synced; a journal
    // new to this program is synced whole and its name with the folder.
    if (fileops::pwriteAll(fd_.get(), bytes.data(), bytes.size(), 0) &&
        (folderSynced_ ? fileops::fdatasync(fd_.get()) : fileops::fsync(fd_.get()) && fileops::syncDirectory(fileops::directoryOf(jpath)))) {
        folderSynced_ = true;
        return 0;
    }
    const int e = lastError();
    // The file was not touched: a journal half written must not be taken
    // for a damaged one.
    return abandon(e);
}

int Journal::beginMany(std::int64_t oldSize, std::int64_t newSize, const std::vector<OldBytes>& ranges) {
    if (!journalling()) return 0;
    struct stat fs;
    if (::fstat(fileFd_, &fs) != 0) return lastError();
    if (const int e = openNamed(); e != 0) return e;
    const std::string jpath = journalPathFor(path_);
    ManyHeader h{};
    std::memcpy(h.magic, MAGIC_MANY, sizeof MAGIC_MANY);
    h.inode = fs.st_ino;
    h.oldSize = oldSize;
    h.newSize = newSize;
    h.ranges = ranges.size();
    std::vector<unsigned char> bytes(sizeof h);
    for (const OldBytes& r : ranges) {
        const RangeHead head{std::int64_t(r.at), r.len};
        const auto* p = reinterpret_cast<const unsigned char*>(&head);
        bytes.insert(bytes.end(), p, p + sizeof head);
        const auto* b = static_cast<const unsigned char*>(r.bytes);
        bytes.insert(bytes.end(), b, b + r.len);
    }
    h.payload = bytes.size() - sizeof h;
    if (h.payload > MAX_MANY_BYTES) return EFBIG;
    h.hash = hashOf(bytes.data() + sizeof h, h.payload, hashOf(&h, offsetof(ManyHeader, hash)));
    std::memcpy(bytes.data(), &h, sizeof h);
    syncEnd_ = true;
    // The ranges first, synced behind a zeroed header, then the header in
    // one sector and synced: a journal torn by a power loss is one whose
    // header is still zero, which is no journal (the file is untouched
    // until both are down).  Cut to its length first: a longer journal
    // rewritten in place would keep a tail that makes it no journal.
    // A save's journal is zeroed without a sync (its hash tells a whole
    // save): that zero must be on the disk before the ranges change what
    // its header describes.
    static const ManyHeader zero{};
    if (fileops::pwriteAll(fd_.get(), &zero, sizeof zero, 0) && (zeroDurable_ || fileops::fdatasync(fd_.get())) &&
        fileops::ftruncate(fd_.get(), off_t(bytes.size())) &&
        fileops::pwriteAll(fd_.get(), bytes.data() + sizeof h, bytes.size() - sizeof h, sizeof h) &&
        (folderSynced_ ? fileops::fdatasync(fd_.get()) : fileops::fsync(fd_.get()) && fileops::syncDirectory(fileops::directoryOf(jpath))) &&
        fileops::pwriteAll(fd_.get(), bytes.data(), sizeof h, 0) && fileops::fdatasync(fd_.get())) {
        folderSynced_ = true;
        return 0;
    }
    const int e = lastError();
    return abandon(e);
}

void Journal::end() {
    if (!fd_) return;
    static const Header zero{};
    if (fileops::pwriteAll(fd_.get(), &zero, sizeof zero, 0) && (!syncEnd_ || fileops::fdatasync(fd_.get()))) {
        zeroDurable_ = syncEnd_;
        return;
    }
    // Where it cannot be zeroed, it must not stay: an import's journal
    // would take the import back.
    (void)abandon(0);
}

int Journal::recover(int fileFd, const std::string& path, Interrupted& what, std::string& setAsideName) {
    what = Interrupted::None;
    const std::string jpath = journalPathFor(path);
    bool foreign = false;
    const int fd = openOwners(jpath, fileFd, O_RDWR, foreign);
    if (fd < 0) {
        if (!foreign) return errno == ENOENT ? 0 : lastError();
        what = Interrupted::NotOwners;
        setAsideName = jpath;
        return 0;
    }
    fileops::Fd owned(fd);
    struct stat js;
    if (::fstat(fd, &js) == 0 && js.st_size == 0) {
        // Made by a change that ended before it wrote it.
        owned.reset();
        (void)fileops::unlinkat(AT_FDCWD, jpath.c_str());
        return 0;
    }
    Playback back;
    int e = 0;
    switch (judge(fd, fileFd, back)) {
    case Found::None: break;
    case Found::Whole: clear(fd, jpath); break;
    case Found::Damaged:
        e = setAside(jpath, setAsideName);
        if (e == 0) what = Interrupted::SetAside;
        break;
    case Found::Valid: {
        bool ok = true;
        for (const auto& [at, old] : back.ranges)
            ok = ok && (old.empty() || fileops::pwriteAll(fileFd, old.data(), old.size(), at));
        if (!ok || !fileops::ftruncate(fileFd, back.oldSize) || !fileops::fsync(fileFd)) {
            e = lastError();
            break;
        }
        clear(fd, jpath);
        what = Interrupted::RolledBack;
        break;
    }
    }
    return e;
}

Interrupted Journal::inspect(int fileFd, const std::string& path) {
    bool foreign = false;
    const int fd = openOwners(journalPathFor(path), fileFd, O_RDONLY, foreign);
    if (fd < 0) return foreign ? Interrupted::NotOwners : Interrupted::None;
    const fileops::Fd owned(fd);
    Playback back;
    const Found found = judge(fd, fileFd, back);
    if (found == Found::Valid) return Interrupted::Pending;
    if (found == Found::Damaged) return Interrupted::SetAside;
    return Interrupted::None;
}

bool Journal::notOwners(int fileFd, const std::string& path) {
    struct stat js, fs;
    return ::lstat(journalPathFor(path).c_str(), &js) == 0 && ::fstat(fileFd, &fs) == 0 &&
           !fileops::isOwnersFile(js, fs);
}

void Journal::retire(const std::string& path) {
    const std::string jpath = journalPathFor(path);
    struct stat js, fs;
    if (::lstat(jpath.c_str(), &js) != 0 || ::stat(path.c_str(), &fs) != 0 || !fileops::isOwnersFile(js, fs)) return;
    if (js.st_size > 0) {
        const int fd = fileops::open(jpath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return;
        const fileops::Fd owned(fd);
        const bool emptied = fileops::ftruncate(fd, 0) && fileops::fsync(fd);
        if (!emptied) return;
    }
    (void)fileops::unlinkat(AT_FDCWD, jpath.c_str());
}

bool Journal::holdsNothing(const std::string& path) {
    // Only a look: it changes nothing, so it is none of the seam's calls.
    const int fd = ::open(journalPathFor(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const fileops::Fd owned(fd);
    struct stat js, fs;
    Header h{};
    // Another user's zeroed journal is not nothing: it is to be reported.
    const bool nothing = ::fstat(fd, &js) == 0 && ::stat(path.c_str(), &fs) == 0 && fileops::isOwnersFile(js, fs) &&
                         fileops::preadAll(fd, &h, sizeof h, 0) == ssize_t(sizeof h) && isZeroed(h);
    return nothing;
}

void Journal::removeZeroed(const std::string& path) {
    const std::string jpath = journalPathFor(path);
    struct stat js, fs;
    if (::lstat(jpath.c_str(), &js) == 0 && ::stat(path.c_str(), &fs) == 0 && fileops::isOwnersFile(js, fs) &&
        (js.st_size == 0 || holdsNothing(path)))
        (void)fileops::unlinkat(AT_FDCWD, jpath.c_str());
}

}  // namespace store
