// The record store and the whole-file commands as the user meets them:
// "Datei öffnen", loading, saving with its question, new, next and previous,
// "Speichern unter..." and the purge.  The file work is the address file's
// (store/address_file.h); here are the dialogs, the messages, the counts,
// the title and the menu.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/ansi.h"

namespace {

const char* const OPEN_TITLE = "Öffnen"_ansi;
const char* const SAVE_TITLE = "Speichern";
const char* const SAVE_FAILED = "Fehler beim Speichern!!!";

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

bool allZero(const AddressRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return std::all_of(p, p + sizeof r, [](unsigned char b) { return b == 0; });
}

}  // namespace

// ---- the record store -------------------------------------------------------

void TMyWindow::openAddressFile() {
    std::vector<char> path(FILE_PATH_SIZE, '\0');
    std::strcpy(path.data(), "*.ADB");
    auto* dialog = new TFileDialog(this, SD_FILEOPEN, path.data(), path.size());
    if (GetApplicationObject()->ExecDialog(dialog) != IDOK) return;
    openChosenFile(path.data());
}

void TMyWindow::openChosenFile(const std::string& path) {
    // Files copied from the old system come in either case: a new empty
    // file beside the user's real one must not be created, and a file that
    // exists as chosen is opened itself, not a neighbour that differs from
    // it only in case.
    const std::string chosen = store::existingSpelling(store::forceExtension(path), path);
    if (chosen.size() >= FILE_PATH_SIZE) {
        MessageBox(HWindow, openFailureText(chosen, ENAMETOOLONG).c_str(), OPEN_TITLE, MB_ICONSTOP);
        return;
    }
    // The file open before is given up only once the new one is open.
    if (int error = dbFile.open(chosen); error != 0) {
        MessageBox(HWindow, openFailureText(chosen, error).c_str(), OPEN_TITLE, MB_ICONSTOP);
        return;
    }
    std::memcpy(filePath, chosen.c_str(), chosen.size() + 1);
    showFileInTitle();
    recordCount = dbFile.recordCount();
    currentRecord = recordCount;

    HMENU menu = GetMenu(HWindow);
    for (int id : {CM_EDIT, CM_SAVEAS, CM_EXIT, CM_LAYOUT, CM_OPTIONS, CM_PRINT, CM_PURGE})
        EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | MF_ENABLED);
    showRecordList();
}

void TMyWindow::loadRecord(std::int32_t n) {
    if (n < 1 || !dbFile.isOpen()) return;
    // A read that comes back short (the file shrank) leaves the rest of the
    // buffer as it was; one that fails leaves all of it, and says so.
    if (dbFile.read(n, buffer) < 0) {
        bufferUnread = true;
        MessageBox(HWindow, "Der Datensatz konnte nicht gelesen werden!", "Lesen", MB_ICONSTOP);
        showCurrentRecord();
        return;
    }
    bufferUnread = false;
    showCurrentRecord();
}

int TMyWindow::saveCurrentRecord(HWND owner) {
    if (allZero(buffer) &&
        MessageBox(owner, "Wollen Sie wirklich einen leeren Datensatz speichern?", SAVE_TITLE,
                   MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
        loadRecord(currentRecord);
        isNew = 0;
        return -1;
    }
    if (!dbFile.isOpen()) {
        isNew = 0;
        return -1;
    }

    // Saving with no record current (an empty file after the empty-record
    // question was refused) appends: record 0 has no place in the file.
    const bool append = isNew == 1 || currentRecord < 1;
    isNew = 0;
    int error;
    if (append) {
        error = dbFile.append(buffer);
        // The counts follow the file, which another program may have grown.
        recordCount = dbFile.recordCount();
        currentRecord = recordCount;
    } else if (bufferUnread) {
        // The buffer holds some other record's bytes: they are not written
        // over this one.
        MessageBox(owner, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        return -1;
    } else {
        error = dbFile.overwrite(currentRecord, buffer);
    }
    if (error != 0) {
        MessageBox(owner, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        loadRecord(currentRecord);
        isNew = 0;
        return -1;
    }
    showSavedRecord(currentRecord);
    return 0;
}

void TMyWindow::startNewRecord() {
    isNew = 1;
    std::memset(&buffer, 0, sizeof buffer);
    bufferUnread = false;
    showCurrentRecord();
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

// ---- the whole file ---------------------------------------------------------

void TMyWindow::renameAddressFile() {
    const std::string oldPath = filePath;
    auto* dialog = new TFileDialog(this, SD_FILESAVE, filePath, FILE_PATH_SIZE);
    if (GetApplicationObject()->ExecDialog(dialog) != IDOK) {
        std::memcpy(filePath, oldPath.c_str(), oldPath.size() + 1);
        return;
    }
    // The open file keeps being read and written under its new name.
    if (dbFile.isOpen() && dbFile.rename(filePath) == 0) {
        showFileInTitle();
        updateStatusLine();
        return;
    }
    std::memcpy(filePath, oldPath.c_str(), oldPath.size() + 1);
    MessageBox(HWindow, "Datei konnte nicht unter dem neuen Namen gespeichert werden!",
               "Fehler bei Speichern unter", MB_ICONSTOP);
}

void TMyWindow::purgeDeletedRecords() {
    if (!dbFile.isOpen()) return;
    // The progress window stands while the records are copied; no message
    // is processed meanwhile.
    TWindowsObject* progress = nullptr;
    if (TApplication* app = GetApplicationObject()) progress = app->MakeWindow(new TDialog(this, 306));

    store::AddressFile::PurgeResult purged;
    const int error = dbFile.purge(nullptr, purged);

    if (progress != nullptr) progress->ShutDownWindow();

    if (error != 0) {
        MessageBox(HWindow, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        return;
    }
    if (purged.anyRead) {
        buffer = purged.lastRead;
        bufferUnread = false;
    }
    recordCount = purged.kept;
    currentRecord = recordCount;
    showRecordList();
    // In place, but its name may not have reached the disk.
    if (!purged.durable) MessageBox(HWindow, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
}
