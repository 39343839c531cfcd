// The record store: the open address file, the record buffer and the
// operations that move records between them.
//
// Writes go straight to the file's descriptor (pwrite, then fsync), so a
// save that returns 0 is on disk.  The stream `dbFile` is flushed after each
// write, which drops whatever it had read ahead, so readers through the
// stream always see the bytes on disk.
//
// A file whose size is not a multiple of the record size keeps its
// incomplete tail: an append writes the new record where the tail began and
// the tail again behind it, so every record lies at its computed position
// and no byte of the file is lost.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/ansi.h"
#include "store/file_ops.h"
#include "store/store_internal.h"

namespace store {

bool isSameFile(int fd, const std::string& path) {
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace store

namespace {

const char* const OPEN_TITLE = "Öffnen"_ansi;
const char* const SAVE_TITLE = "Speichern";

// Windows-1252 letters compared without regard to case.
unsigned char foldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;  // Š
        case 0x8C: return 0x9C;  // Œ
        case 0x8E: return 0x9E;  // Ž
        case 0x9F: return 0xFF;  // Ÿ
        default: return c;
    }
}

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldCase(static_cast<unsigned char>(x)) == foldCase(static_cast<unsigned char>(y));
           });
}

// Gives the file name in `path` the extension "ADB": everything after the
// name's first "." is replaced, or ".ADB" is appended.
std::string forceExtension(const std::string& path) {
    auto slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.find('.', nameStart);
    if (dot == std::string::npos) return path + ".ADB";
    return path.substr(0, dot + 1) + "ADB";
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

// When `path` does not exist but its directory holds a file whose name
// differs from it only in case, the path of that file; otherwise `path`
// itself.  Files copied from the old system come in either case, and
// creating a new empty file beside the user's real one must not happen.
std::string existingSpelling(const std::string& path) {
    struct stat st;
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

std::string openFailureText(const std::string& path, int error) {
    // The path is the file system's; the message speaks Windows-1252.
    const char* reason;
    switch (error) {
        case EACCES:
        case EPERM: reason = "Es fehlt die Berechtigung, die Datei zu lesen und zu schreiben."_ansi; break;
        case EROFS: reason = "Der Datenträger ist schreibgeschützt."_ansi; break;
        case EISDIR:
        case ENODEV:
        case ENXIO: reason = "Das ist keine gewöhnliche Datei."_ansi; break;
        case ENOENT:
        case ENOTDIR: reason = "Das Verzeichnis existiert nicht."_ansi; break;
        case ENAMETOOLONG: reason = "Der Pfad ist zu lang."_ansi; break;
        case ENOSPC: reason = "Der Datenträger ist voll."_ansi; break;
        default: reason = "Die Datei kann nicht gelesen und geschrieben werden."_ansi; break;
    }
    return std::string("Die Datei konnte nicht geöffnet werden:"_ansi) + "\n\n" + ansiFromFileName(path) + "\n\n" + reason;
}

// Opens an address file for reading and writing in place, creating it
// empty when it does not exist; an existing file is never truncated.
// Null with errno set on failure.
std::FILE* openInPlace(const std::string& disk) {
    constexpr int FLAGS = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = fileops::open(disk.c_str(), FLAGS);
    if (fd < 0 && errno == ENOENT) {
        // A new file: its name is made durable too, so that a record saved
        // into it is not lost with its directory entry.
        fd = fileops::open(disk.c_str(), FLAGS | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) store::syncDirectory(fileops::directoryOf(disk));
    }
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "r+b");
    if (f == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool allZero(const AddressRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return std::all_of(p, p + sizeof r, [](unsigned char b) { return b == 0; });
}

}  // namespace

void TMyWindow::openAddressFile() {
    std::vector<char> path(FILE_PATH_SIZE, '\0');
    std::strcpy(path.data(), "*.ADB");
    auto* dialog = new TFileDialog(this, SD_FILEOPEN, path.data(), path.size());
    if (GetApplicationObject()->ExecDialog(dialog) != IDOK) return;

    std::string chosen = existingSpelling(forceExtension(path.data()));
    if (chosen.size() >= FILE_PATH_SIZE) {
        MessageBox(HWindow, openFailureText(chosen, ENAMETOOLONG).c_str(), OPEN_TITLE, MB_ICONSTOP);
        return;
    }
    std::FILE* opened = openInPlace(chosen);
    if (opened == nullptr) {
        MessageBox(HWindow, openFailureText(chosen, errno).c_str(), OPEN_TITLE, MB_ICONSTOP);
        return;
    }

    // Only now is the previous file given up.
    if (dbFile != nullptr) std::fclose(dbFile);
    dbFile = opened;
    std::memcpy(filePath, chosen.c_str(), chosen.size() + 1);
    showFileInTitle();

    std::fseek(dbFile, 0, SEEK_END);
    long size = std::ftell(dbFile);
    recordCount = size < 0 ? 0 : recordCountOf(std::min<std::int64_t>(size, std::int64_t(INT_MAX) * RECORD_SIZE));
    currentRecord = recordCount;

    HMENU menu = GetMenu(HWindow);
    for (int id : {CM_EDIT, CM_SAVEAS, CM_EXIT, CM_LAYOUT, CM_OPTIONS, CM_PRINT, CM_PURGE})
        EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | MF_ENABLED);
}

void TMyWindow::loadRecord(std::int32_t n) {
    if (n < 1 || dbFile == nullptr) return;
    std::fflush(dbFile);
    // A read that comes back short (the file shrank) leaves the rest of the
    // buffer as it was.
    AddressRecord read;
    ssize_t got = fileops::preadAll(fileno(dbFile), &read, sizeof read, recordPosition(n));
    if (got > 0) std::memcpy(&buffer, &read, static_cast<std::size_t>(got));
}

int TMyWindow::saveCurrentRecord(HWND owner) {
    if (allZero(buffer) &&
        MessageBox(owner, "Wollen Sie wirklich einen leeren Datensatz speichern?", SAVE_TITLE,
                   MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
        loadRecord(currentRecord);
        isNew = 0;
        return -1;
    }
    if (dbFile == nullptr) {
        isNew = 0;
        return -1;
    }

    // Saving with no record current (an empty file after the empty-record
    // question was refused) appends: record 0 has no place in the file.
    const bool append = isNew == 1 || currentRecord < 1;
    isNew = 0;
    std::fflush(dbFile);
    const int fd = fileno(dbFile);
    // A file that has lost its last name (another copy of the program
    // purged it) would keep the record nowhere: that save fails.
    struct stat now;
    const bool named = ::fstat(fd, &now) == 0 && now.st_nlink > 0;

    bool written = false;
    if (!named) {
        if (append) currentRecord = recordCount;  // nothing was appended
    } else if (append) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size / RECORD_SIZE < INT_MAX) {
            // The new record goes where the file's whole records end; an
            // incomplete tail found there is written again behind it.
            const std::int32_t whole = recordCountOf(st.st_size);
            const off_t at = recordPosition(whole + 1);
            const std::size_t tailLen = static_cast<std::size_t>(st.st_size - at);
            unsigned char block[2 * RECORD_SIZE];
            std::memcpy(block, &buffer, RECORD_SIZE);
            bool tailRead = tailLen == 0 ||
                            fileops::preadAll(fd, block + RECORD_SIZE, tailLen, at) == ssize_t(tailLen);
            recordCount = whole + 1;
            currentRecord = recordCount;
            written = tailRead && fileops::pwriteAll(fd, block, RECORD_SIZE + tailLen, at) &&
                      fileops::fsync(fd);
            if (!written) {
                // Undo: the file gets back its old length and its tail.
                if (tailRead && tailLen > 0) (void)::pwrite(fd, block + RECORD_SIZE, tailLen, at);
                (void)::ftruncate(fd, st.st_size);
                (void)::fsync(fd);
                recordCount = whole;
                currentRecord = recordCount;
            }
        }
    } else {
        const off_t at = recordPosition(currentRecord);
        AddressRecord old;
        ssize_t oldLen = fileops::preadAll(fd, &old, sizeof old, at);
        written = fileops::pwriteAll(fd, &buffer, RECORD_SIZE, at) && fileops::fsync(fd);
        if (!written && oldLen > 0) {
            // Undo: the record's old bytes go back in place.
            (void)::pwrite(fd, &old, static_cast<std::size_t>(oldLen), at);
            (void)::fsync(fd);
        }
    }
    std::fflush(dbFile);  // drops the stream's read-ahead

    if (!written) {
        MessageBox(owner, "Fehler beim Speichern!!!", SAVE_TITLE, MB_ICONSTOP);
        loadRecord(currentRecord);
        isNew = 0;
        return -1;
    }
    return 0;
}

void TMyWindow::startNewRecord() {
    isNew = 1;
    std::memset(&buffer, 0, sizeof buffer);
}

void TMyWindow::stepNext() {
    if (currentRecord >= recordCount) {
        MessageBeep(0);
        return;
    }
    ++currentRecord;
    loadRecord(currentRecord);
    // The buffer now holds a stored record: saving it must overwrite it, not
    // append a copy.
    isNew = 0;
}

void TMyWindow::stepPrevious() {
    if (currentRecord < 2) {
        MessageBeep(0);
        return;
    }
    if (isNew == 1)
        isNew = 0;
    else
        --currentRecord;
    loadRecord(currentRecord);
}
