// The whole-file commands: renaming the open address file and removing the
// records marked as deleted.
//
// The purge never gives up the address file before its replacement is in
// place: the kept records go into "KARTOL.$$$" beside the address file
// (same directory, so the replacement is one atomic rename), are synced,
// and only then is the new file swapped in and the directory synced.  A
// process that dies at any point leaves either the old file or the
// complete new one under the address file's name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/ansi.h"
#include "store/file_ops.h"
#include "store/store_internal.h"

namespace {

constexpr const char* TEMP_NAME = "KARTOL.$$$";
// Records moved per read: large blocks, not one call per record.
constexpr std::size_t RECORDS_PER_BLOCK = 8192;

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

bool unsupportedFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Renames `from` to `to` unless `to` exists.  Where the file system has no
// no-replace rename, a hard link and the removal of the old name do the same.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (fileops::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)) return true;
    if (!unsupportedFlag(errno)) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// What a finished copy leaves: the new file and its records.
struct PurgedFile {
    std::FILE* file = nullptr;
    std::int32_t kept = 0;
    bool anyRead = false;
    AddressRecord lastRead{};
    bool durable = true;  // false: in place, but the directory sync failed
};

// Copies the records of `source` that are not marked deleted into a new
// file and puts it in place of the address file `path`.  False when the
// address file is still the one it was.
bool replaceWithoutDeleted(std::FILE* source, std::int32_t recordCount, const char* path,
                           PurgedFile& out) {
    std::fflush(source);
    const int src = fileno(source);
    struct stat srcStat;
    if (::fstat(src, &srcStat) != 0) return false;

    // The replacement goes where the file really lies, behind any symbolic
    // link, and only if that is still the file this window has open.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr),
                                                     &std::free);
    if (!real || !store::isSameFile(src, real.get())) return false;
    const std::string dirPath = fileops::directoryOf(real.get());
    const std::string name = fileops::nameOf(real.get());
    if (name == TEMP_NAME) return false;  // the temporary name is taken by the address file itself

    Fd dir(fileops::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    // A stale temporary file (or a link planted under its name) is removed,
    // and the new one is created exclusively, never through a link.
    if (!fileops::unlinkat(dir.get(), TEMP_NAME) && errno != ENOENT) return false;
    Fd tmp(fileops::openat(dir.get(), TEMP_NAME, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (tmp.get() < 0) return false;

    // The kept records are written straight from the block read, as runs
    // of neighbours, without copying them once more.
    std::vector<AddressRecord> in(RECORDS_PER_BLOCK);
    std::vector<iovec> runs;
    runs.reserve(RECORDS_PER_BLOCK / 2 + 1);
    // Every whole record the file holds now: another copy of the program
    // may have appended since this window counted them.
    const std::int64_t total = std::max<std::int64_t>(recordCount, srcStat.st_size / RECORD_SIZE);
    std::int64_t done = 0;
    while (done < total) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(total - done, static_cast<std::int64_t>(RECORDS_PER_BLOCK)));
        ssize_t got = fileops::preadAll(src, in.data(), want * RECORD_SIZE, static_cast<off_t>(done * RECORD_SIZE));
        if (got < 0) return false;
        const std::size_t records = static_cast<std::size_t>(got) / RECORD_SIZE;
        std::size_t k = 0;
        runs.clear();
        for (std::size_t i = 0; i < records;) {
            if (isDeleted(in[i])) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < records && !isDeleted(in[end])) ++end;
            runs.push_back({&in[i], (end - i) * RECORD_SIZE});
            k += end - i;
            i = end;
        }
        if (!runs.empty() && !fileops::writevAll(tmp.get(), runs.data(), static_cast<int>(runs.size())))
            return false;
        if (records > 0) {
            out.anyRead = true;
            out.lastRead = in[records - 1];
        }
        out.kept += static_cast<std::int32_t>(k);
        done += static_cast<std::int64_t>(records);
        if (records < want) break;  // the file ends early: it shrank behind our back
    }

    // The new file gets the old one's owner (where allowed) and permissions.
    if (srcStat.st_uid != ::geteuid() || srcStat.st_gid != ::getegid())
        (void)::fchown(tmp.get(), srcStat.st_uid, srcStat.st_gid);
    if (!fileops::fchmod(tmp.get(), srcStat.st_mode & 07777)) return false;
    if (!fileops::fsync(tmp.get())) return false;

    // Swap the two names in one step, so that the old records stay at hand
    // under the temporary name until the directory is synced.
    bool exchanged = fileops::renameat(dir.get(), TEMP_NAME, dir.get(), name.c_str(), RENAME_EXCHANGE);
    if (!exchanged) {
        if (!unsupportedFlag(errno)) return false;
        if (!fileops::renameat(dir.get(), TEMP_NAME, dir.get(), name.c_str(), 0)) return false;
    }
    if (!fileops::fsync(dir.get())) {
        if (exchanged) {
            // Back to the old file; the new one is given up.
            if (::renameat2(dir.get(), TEMP_NAME, dir.get(), name.c_str(), RENAME_EXCHANGE) == 0)
                return false;
        }
        // The new file is in place and cannot be taken back; its directory
        // entry may not have reached the disk yet.
        out.durable = false;
    }
    if (exchanged) (void)fileops::unlinkat(dir.get(), TEMP_NAME);  // the old records

    out.file = ::fdopen(tmp.get(), "r+b");
    if (out.file != nullptr)
        tmp.release();
    else
        out.file = std::fopen(real.get(), "r+b");
    return true;
}

}  // namespace

void TMyWindow::renameAddressFile() {
    const std::string oldPath = filePath;
    auto* dialog = new TFileDialog(this, SD_FILESAVE, filePath, FILE_PATH_SIZE);
    if (GetApplicationObject()->ExecDialog(dialog) != IDOK) {
        std::memcpy(filePath, oldPath.c_str(), oldPath.size() + 1);
        return;
    }
    const std::string& from = oldPath;
    const std::string to = filePath;
    // The open file keeps being read and written under its new name.
    bool renamed = dbFile != nullptr && store::isSameFile(fileno(dbFile), from) && renameNoReplace(from, to);
    if (renamed) {
        store::syncDirectory(fileops::directoryOf(to));
        if (fileops::directoryOf(to) != fileops::directoryOf(from)) store::syncDirectory(fileops::directoryOf(from));
        showFileInTitle();
        return;
    }
    std::memcpy(filePath, oldPath.c_str(), oldPath.size() + 1);
    MessageBox(HWindow, "Datei konnte nicht unter dem neuen Namen gespeichert werden!",
               "Fehler bei Speichern unter", MB_ICONSTOP);
}

void TMyWindow::purgeDeletedRecords() {
    if (dbFile == nullptr) return;
    TWindowsObject* progress = nullptr;
    if (TApplication* app = GetApplicationObject()) progress = app->MakeWindow(new TDialog(this, 306));

    PurgedFile purged;
    const bool replaced = replaceWithoutDeleted(dbFile, recordCount, filePath, purged);

    if (progress != nullptr) progress->ShutDownWindow();

    if (!replaced) {
        MessageBox(HWindow, "Fehler beim Speichern!!!", "Speichern", MB_ICONSTOP);
        return;
    }
    std::fclose(dbFile);
    dbFile = purged.file;
    if (purged.anyRead) buffer = purged.lastRead;
    if (dbFile == nullptr) {
        recordCount = currentRecord = 0;
        MessageBox(HWindow, "Fehler beim Speichern!!!", "Speichern", MB_ICONSTOP);
        return;
    }
    std::fseek(dbFile, 0, SEEK_END);
    recordCount = purged.kept;
    currentRecord = recordCount;
    if (!purged.durable) MessageBox(HWindow, "Fehler beim Speichern!!!", "Speichern", MB_ICONSTOP);
}
