// SPDX-License-Identifier: GPL-3.0-or-later
// The record store and the whole-file commands as the user meets them:
// "Datei öffnen", loading, saving with its question, new, next and previous,
// "Speichern unter..." and the purge.  The file work is the address file's
// (store/address_file.h); here are the dialogs, the messages, the counts,
// the title and the menu.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/changed_record_dialog.h"
#include "app/record_dialog.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "exchange/kept_card.h"
#include "store/identity_store.h"
#include "store/journal.h"

namespace {

const char* const OPEN_TITLE = "Öffnen"_ansi;
const char* const SAVE_TITLE = "Speichern";
const char* const SAVE_FAILED = "Fehler beim Speichern!!!";
const char* const PURGE_TITLE = "Gelöschte entfernen"_ansi;

// Another program of ours holds the file's lock longer than a writer waits
// (an import, a purge).
std::string waitText(const char* what) {
    return std::string("Die Datei wird gerade von einem anderen Programm geändert."_ansi) + "\n\n" + what +
           "\n\nNoch einmal versuchen?";
}
const char* const SAVE_WAITS = "Der Datensatz kann erst gespeichert werden, wenn es damit fertig ist. Ihre Eingabe bleibt erhalten."_ansi;
const char* const PURGE_WAITS = "Die gelöschten Sätze können erst entfernt werden, wenn es damit fertig ist."_ansi;
const char* const RENAME_WAITS = "Die Datei kann erst umbenannt werden, wenn es damit fertig ist."_ansi;
const char* const FILE_REPLACED_TEXT =
    "Die Adressdatei wurde von einem anderen Programm ersetzt (etwa beim Entfernen gelöschter Sätze) und ist neu geöffnet worden."_ansi;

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

std::string germanNumber(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ".");
    return n < 0 ? "-" + digits : digits;
}

// ---- the record store -------------------------------------------------------

void TMyWindow::openAddressFile() {
    std::vector<char> path(FILE_PATH_SIZE, '\0');
    std::strcpy(path.data(), "*.ADB");
    auto* dialog = new TFileDialog(this, SD_FILEOPEN, path.data(), path.size());
    if (GetApplicationObject()->ExecDialog(dialog) != IDOK) return;
    // A name mistyped in the dialog must not turn into an empty file
    // unasked.
    const std::string chosen = store::existingSpelling(store::forceExtension(path.data()), path.data());
    struct stat st;
    if (chosen.size() < FILE_PATH_SIZE && ::lstat(chosen.c_str(), &st) != 0 && errno == ENOENT) {
        const std::string dir = fileops::directoryOf(chosen);
        // Only where it can be made: in a folder that exists (not one
        // removed under the program's feet).
        char cwd[8];
        const bool reachable = dir.rfind('/', 0) == 0 || ::getcwd(cwd, sizeof cwd) != nullptr || errno == ERANGE;
        if (reachable && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0) {
            const std::string text = "Die Datei " + ansiFromFileName(chosen) + " existiert nicht. Neu anlegen?";
            if (MessageBox(HWindow, text.c_str(), OPEN_TITLE, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        }
    }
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
    tellInterruptedChange(HWindow);
    std::memcpy(filePath, chosen.c_str(), chosen.size() + 1);
    showFileInTitle();
    rememberOpenFile();
    recordCount = dbFile.recordCount();
    currentRecord = recordCount;

    HMENU menu = GetMenu(HWindow);
    for (int id : {CM_EDIT, CM_SAVEAS, CM_EXIT, CM_LAYOUT, CM_OPTIONS, CM_PRINT, CM_PURGE, CM_EXPORT, CM_IMPORT, CM_LABELS, CM_SYNC,
                   CM_DUPLICATES, CM_PRINT_PREVIEW})
        EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | MF_ENABLED);
    showRecordList();
}

void TMyWindow::loadRecord(std::int32_t n) {
    if (n < 1 || !dbFile.isOpen()) return;
    // A read that comes back short (the file shrank) leaves the rest of the
    // buffer as it was; one that fails leaves all of it, and says so.
    const ssize_t got = dbFile.read(n, buffer);
    if (got < 0) {
        bufferUnread = true;
        shownKnown = false;
        MessageBox(HWindow, "Der Datensatz konnte nicht gelesen werden!", "Lesen", MB_ICONSTOP);
        showCurrentRecord();
        return;
    }
    bufferUnread = false;
    shownKnown = got == RECORD_SIZE;
    if (shownKnown) shown = seenOnDisk = buffer;
    shownChangedElsewhere = false;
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
    const std::uint16_t wasNew = isNew;
    isNew = 0;
    inputKept = false;
    if (!append && bufferUnread) {
        // The buffer holds some other record's bytes: they are not written
        // over this one.
        MessageBox(owner, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        return -1;
    }
    const AddressRecord before = shown;
    const bool beforeKnown = shownKnown && !append;
    switch (storeBuffer(owner, append)) {
        case Stored::Saved:
            rememberSave(append, beforeKnown ? &before : nullptr);
            showSavedRecord(currentRecord);
            return 0;
        case Stored::TookTheirs:
            // The buffer holds the other program's record now.
            showFileChanges();
            showCurrentRecord();
            return -1;
        case Stored::InputKept:
            // Nothing written; what the user typed stays for another try.
            isNew = wasNew;
            inputKept = true;
            return -1;
        case Stored::Failed: break;
    }
    MessageBox(owner, (SAVE_FAILED + saveRefusal).c_str(), SAVE_TITLE, MB_ICONSTOP);
    // The counts are as before the save; the buffer keeps what the user
    // typed (a new record stays new), so that a save once the disk has room
    // again stores it.
    if (append) currentRecord = recordCount;
    isNew = wasNew;
    inputKept = true;
    showCurrentRecord();
    return -1;
}

namespace {

// The saved record's kept card follows it: the properties of the fields
// the user changed are written anew, the others stay.  Under the file's
// lock, so that no other program's change comes between; where the lock
// is not had at once, or the store cannot be read, the card stays as it
// was and every later reader (the export, the sync) brings it in step by
// the same rule.
void keepCardInStep(store::AddressFile& file, std::int32_t n, const AddressRecord* before, const AddressRecord& now) {
    if (::access(store::IdentityStore::pathFor(file.path()).c_str(), F_OK) != 0) return;
    store::AddressFile::Hold hold(file, std::chrono::milliseconds::zero());
    if (hold.error() != 0) return;
    store::IdentityStore ids;
    if (ids.open(file.path()) != 0 || ids.reconcile(file, false) != 0) return;
    std::string kept;
    std::uint64_t hash = 0;
    if (const std::string uid = ids.uid(n); uid.empty() || ids.cardOf(uid, kept, hash) != 0 || kept.empty()) {
        ids.rollback();
        return;
    }
    const std::string card = exchange::cardInStep(kept, hash, now, before);
    if (card.empty() || ids.setCard(n, now, card) != 0) {
        ids.rollback();
        return;
    }
    ids.commit();
}

}  // namespace

TMyWindow::Stored TMyWindow::storeBuffer(HWND owner, bool append) {
    // The question below runs a modal loop, in which the watch of the file
    // must not change the input being saved.
    struct Saving {
        bool& flag;
        explicit Saving(bool& f) : flag(f) { flag = true; }
        ~Saving() { flag = false; }
    } saving(storing);
    saveRefusal.clear();
    for (;;) {
        const int error = append ? dbFile.append(buffer)
                                 : dbFile.overwrite(currentRecord, buffer, shownKnown ? &shown : nullptr);
        switch (error) {
            case 0:
                // Another program's change, cut off while this window had
                // the file open, was taken back by this write.
                tellInterruptedChange(owner);
                if (append) {
                    // The counts follow the file, which another program may
                    // have grown.
                    recordCount = dbFile.recordCount();
                    currentRecord = recordCount;
                }
                if (!append) keepCardInStep(dbFile, currentRecord, shownKnown ? &shown : nullptr, buffer);
                shown = buffer;
                shownKnown = true;
                seenOnDisk = buffer;
                shownChangedElsewhere = false;
                return Stored::Saved;
            case store::LOCK_BUSY:
                if (MessageBox(owner, waitText(SAVE_WAITS).c_str(), SAVE_TITLE, MB_RETRYCANCEL | MB_ICONQUESTION) ==
                    IDRETRY)
                    continue;
                return Stored::InputKept;
            case store::FILE_REPLACED: {
                // A file that another program removed takes no card: the
                // input stays for "Speichern unter...".
                if (fileUnderItsName() == FileUnderName::Gone) {
                    MessageBox(owner, fileGoneText().c_str(), SAVE_TITLE, MB_ICONSTOP);
                    fileGoneSaid = true;
                    return Stored::InputKept;
                }
                if (!followReplacedFile(owner)) return Stored::Failed;
                std::string text = FILE_REPLACED_TEXT;
                if (!append) {
                    // The record is looked for by its bytes: the other program
                    // may have renumbered the records.
                    const std::int32_t n = shownKnown ? dbFile.find(shown) : 0;
                    if (n > 0) {
                        currentRecord = n;
                        text += "\n\nIhre Eingabe wird in den Datensatz " + std::to_string(n) + " gespeichert.";
                    } else {
                        append = true;
                        text += std::string("\n\nDer Datensatz ist darin nicht mehr enthalten; Ihre Eingabe wird als neue Karte gespeichert."_ansi);
                    }
                }
                MessageBox(owner, text.c_str(), SAVE_TITLE, MB_ICONINFORMATION);
                continue;
            }
            case store::RECORD_CHANGED: {
                AddressRecord theirs;
                if (dbFile.read(currentRecord, theirs) != RECORD_SIZE) return Stored::Failed;
                // The other program saved exactly what the user has: nothing
                // of either is lost, and there is nothing to choose.
                if (std::memcmp(&theirs, &buffer, sizeof theirs) == 0) {
                    shown = seenOnDisk = theirs;
                    shownKnown = true;
                    shownChangedElsewhere = false;
                    return Stored::Saved;
                }
                switch (askChangedRecord(ownerObject(owner), theirs, buffer)) {
                    case ChangedRecordAnswer::KeepMine:
                        // Over exactly what the user was shown: a further
                        // change meanwhile asks again.
                        shown = theirs;
                        continue;
                    case ChangedRecordAnswer::TakeTheirs:
                        buffer = theirs;
                        shown = seenOnDisk = theirs;
                        shownKnown = true;
                        shownChangedElsewhere = false;
                        return Stored::TookTheirs;
                    case ChangedRecordAnswer::NewCard:
                        append = true;
                        continue;
                    case ChangedRecordAnswer::Back: return Stored::InputKept;
                }
                return Stored::InputKept;
            }
            case store::FOREIGN_JOURNAL:
                // Said at the file's opening too, but a save refused later
                // (another user planted it since) must say why as well.
                saveRefusal = "\n\n" + ansiFromUtf8(store::interruptedText(store::Interrupted::NotOwners,
                                                                          store::journalPathFor(dbFile.path())));
                return Stored::Failed;
            default: return Stored::Failed;
        }
    }
}

bool TMyWindow::followReplacedFile(HWND owner) {
    if (dbFile.reopen() != 0) {
        MessageBox(owner, fileGoneText().c_str(), SAVE_TITLE, MB_ICONSTOP);
        fileGoneSaid = true;
        return false;
    }
    tellInterruptedChange(owner);
    recordCount = dbFile.recordCount();
    currentRecord = std::min(currentRecord, recordCount);
    if (currentRecord < 1 && recordCount > 0) currentRecord = 1;
    showRecordList();
    return true;
}

void TMyWindow::tellInterruptedChange(HWND owner) {
    if (const std::string said = dbFile.takeInterruptedNote(); !said.empty())
        MessageBox(owner, ansiFromUtf8(said).c_str(), OPEN_TITLE, MB_ICONINFORMATION);
}

void TMyWindow::startNewRecord() {
    isNew = 1;
    shownChangedElsewhere = false;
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
    // The open file keeps being read and written under its new name.  A
    // file another program removed or renamed away is copied there whole:
    // its cards are then only in this window.
    const bool gone = dbFile.isOpen() && fileUnderItsName() == FileUnderName::Gone;
    int error = !dbFile.isOpen() ? EBADF : gone ? dbFile.saveCopyAs(filePath) : dbFile.rename(filePath);
    while (error == store::LOCK_BUSY &&
           MessageBox(HWindow, waitText(RENAME_WAITS).c_str(), "Fehler bei Speichern unter", MB_RETRYCANCEL | MB_ICONQUESTION) ==
               IDRETRY)
        error = gone ? dbFile.saveCopyAs(filePath) : dbFile.rename(filePath);
    if (error == 0) {
        fileGoneSaid = false;
        showFileInTitle();
        rememberOpenFile(oldPath);
        updateStatusLine();
        return;
    }
    std::memcpy(filePath, oldPath.c_str(), oldPath.size() + 1);
    if (error == store::LOCK_BUSY) return;  // the user chose not to wait
    MessageBox(HWindow, "Datei konnte nicht unter dem neuen Namen gespeichert werden!",
               "Fehler bei Speichern unter", MB_ICONSTOP);
}

void TMyWindow::purgeDeletedRecords() {
    if (!dbFile.isOpen()) return;
    // The cards go for good: the user is told how many first.
    const std::int32_t marked = dbFile.countDeleted();
    if (marked == 0) {
        MessageBox(HWindow, "Keine Karte ist als gelöscht markiert: es gibt nichts zu entfernen."_ansi, PURGE_TITLE,
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (marked > 0) {
        const std::string text =
            (marked == 1 ? std::string("1 Karte ist als gelöscht markiert und wird"_ansi)
                         : germanNumber(marked) + " Karten sind als gelöscht markiert und werden"_ansi) +
            " endgültig aus der Datei entfernt.\n\nGelöschte Sätze jetzt entfernen?"_ansi;
        if (MessageBox(HWindow, text.c_str(), PURGE_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
    }
    store::AddressFile::PurgeResult purged;
    int error;
    for (;;) {
        // The progress window stands while the records are copied; no
        // message is processed meanwhile.
        TWindowsObject* progress = nullptr;
        if (TApplication* app = GetApplicationObject()) progress = app->MakeWindow(new TDialog(this, 306));
        error = dbFile.purge(nullptr, purged);
        if (progress != nullptr) progress->ShutDownWindow();

        if (error == store::LOCK_BUSY &&
            MessageBox(HWindow, waitText(PURGE_WAITS).c_str(), SAVE_TITLE, MB_RETRYCANCEL | MB_ICONQUESTION) == IDRETRY)
            continue;
        // Another program purged or renamed the file: the file now under
        // the name is purged.
        if (error == store::FILE_REPLACED && followReplacedFile(HWindow)) {
            MessageBox(HWindow, FILE_REPLACED_TEXT, SAVE_TITLE, MB_ICONINFORMATION);
            continue;
        }
        break;
    }

    if (error == store::LOCK_BUSY) return;  // the user chose not to wait
    if (error != 0) {
        if (error != store::FILE_REPLACED) MessageBox(HWindow, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        return;
    }
    tellInterruptedChange(HWindow);
    if (purged.anyRead) {
        buffer = purged.lastRead;
        bufferUnread = false;
    }
    // The buffer holds the last record read, not necessarily a kept one.
    shownKnown = false;
    recordCount = purged.kept;
    currentRecord = recordCount;
    showRecordList();
    // In place, but its name may not have reached the disk.
    if (!purged.durable) {
        MessageBox(HWindow, SAVE_FAILED, SAVE_TITLE, MB_ICONSTOP);
        return;
    }
    const std::string done = purged.removed == 1 ? std::string("1 Karte wurde entfernt.")
                                                 : germanNumber(purged.removed) + " Karten wurden entfernt.";
    MessageBox(HWindow, done.c_str(), PURGE_TITLE, MB_OK | MB_ICONINFORMATION);
}
