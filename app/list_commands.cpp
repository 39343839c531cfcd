// SPDX-License-Identifier: GPL-3.0-or-later
// The selected cards of the list: its context menu and keys (Insert, Enter,
// Delete, Ctrl+Z), marking many cards deleted or restoring them in one
// change, and the undo of the window's changes of this session.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/main_window.h"
#include "ops/import.h"
#include "exchange/card.h"
#include "exchange/vcard.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "settings/window_memory.h"
#include "store/write_lock.h"

namespace {

// The context menu's commands (no menu bar item has them).
constexpr UINT CM_LIST_NEW = 960;
constexpr UINT CM_LIST_EDIT = 961;
constexpr UINT CM_LIST_DELETE = 962;
constexpr UINT CM_LIST_UNDO = 963;
constexpr UINT CM_LIST_SHOW_DELETED = 964;
constexpr UINT CM_LIST_COPY = 965;
constexpr UINT CM_LIST_EXPORT = 966;
constexpr UINT CM_LIST_LABELS = 967;

// Kept in UTF-8 like the other texts built at run time here, so each use passes it through
// ansiFromUtf8 before MessageBox gets it.
const char* const CHANGE_TITLE = "Karten ändern";

// What the user is told when a change of cards was not written.
std::string changeFailure(int error, bool undo) {
    // The opening depends on whether a change or its undo failed, the ending on the code
    // writeCards returned. An errno that is none of the three store codes gets the last ending.
    std::string what = undo ? "Die Änderung kann nicht rückgängig gemacht werden: " : "Es wurde nichts geändert: ";
    if (error == store::RECORD_CHANGED)
        what += "eine der Karten wurde inzwischen von einem anderen Programm geändert.";
    else if (error == store::LOCK_BUSY)
        what += "die Datei wird gerade von einem anderen Programm geändert. Bitte noch einmal versuchen.";
    else if (error == store::FILE_REPLACED)
        what += "die Adressdatei wurde von einem anderen Programm ersetzt.";
    else
        what += "die Datei konnte nicht geschrieben werden.";
    return ansiFromUtf8(what);
}

// Copies the bytes into a movable global block, the kind SetClipboardData takes over, which is why
// the callers do not free it afterwards. On a null result they leave that format out.
HGLOBAL clipboardBlock(const void* bytes, std::size_t size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(size));
    if (h == nullptr) return nullptr;
    std::memcpy(GlobalLock(h), bytes, size);
    GlobalUnlock(h);
    return h;
}

}  // namespace

// Selection ranges are rows, inclusive at both ends, and a row without a record (number below 1)
// is dropped. Rows follow the list's sorting, so the numbers are sorted afterwards: rows 0 to 2
// holding records 7, 3, 5 give 3, 5, 7. The binary search in showChangedCards depends on that
// order.
std::vector<std::int32_t> TMyWindow::selectedRecords() {
    std::vector<std::int32_t> records;
    for (const auto& [first, last] : recordList->GetSelRanges())
        for (int row = first; row <= last; ++row)
            if (const std::int32_t n = listRows.recordAt(row); n >= 1) records.push_back(n);
    std::sort(records.begin(), records.end());
    return records;
}

void TMyWindow::listKeyDown() {
    TListView::KeyInfo& k = recordList->KeyDown;
    // Claimed in advance; only the last branch gives the key back. A new shortcut therefore needs
    // just its own branch before that one.
    k.taken = true;
    if (k.ctrl && k.key == 'F') {
        SetFocus(filterLine->HWindow);
        filterLine->SelectAll();
    } else if (k.ctrl && k.key == 'C') {
        copySelectedAsVCards();
    } else if (k.ctrl && k.key == 'Z') {
        undoLastChange();
    } else if (!k.ctrl && k.key == LVK_DELETE) {
        toggleSelectedDeleted();
    } else if (!k.ctrl && k.key == LVK_INSERT) {
        // Records count from 1, so 0 means no existing card. The menu's "Neu" sets the same before
        // it calls the editor.
        currentRecord = 0;
        editCurrentRecord();
    } else {
        k.taken = false;
    }
}

std::string TMyWindow::selectedAsVCards() {
    std::string cards;
    for (std::int32_t n : selectedRecords()) {
        AddressRecord r{};
        // A record that cannot be read in full is left out, so the text may hold fewer cards than
        // are selected. It is empty when none could be read, which both callers take as nothing to
        // hand over.
        if (dbFile.read(n, r) == RECORD_SIZE) exchange::appendVCard(cards, exchange::cardFromRecord(r), exchange::VCardVersion::V3);
    }
    return cards;
}

void TMyWindow::dragSelectedOut() {
    const std::string cards = selectedAsVCards();
    if (cards.empty()) return;
    // The file the cards are dragged as lives in a folder of this window's
    // own until the window goes.
    if (dragFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
        // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
        // dragFolder is set only on success, and a later drag tries again after a failure.
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kartolin-karten-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dragFolder = pattern;
    }
    const std::string file = dragFolder + "/Karten.vcf";
    // Each drag reuses the same name, so O_TRUNC clears the cards of the one before. O_NOFOLLOW
    // makes the open fail if the name is a symbolic link, and 0600 leaves the addresses readable
    // to their owner only.
    const int fd = fileops::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = fileops::pwriteAll(fd, cards.data(), cards.size(), 0);
    ::close(fd);
    if (!written) return;
    recordList->DragOut = {file, "text/vcard", cards};
}

void TMyWindow::copySelectedAsVCards() {
    const std::string cards = selectedAsVCards();
    // The clipboard is opened only when there are cards to put there. Past this point it is open,
    // so every way out has to reach CloseClipboard.
    if (cards.empty() || !OpenClipboard(HWindow)) {
        MessageBeep(0);
        return;
    }
    EmptyClipboard();
    // The cards as address books take them, and as text for everything else
    // (that block with its NUL).
    if (HGLOBAL h = clipboardBlock(cards.data(), cards.size())) SetClipboardData(RegisterClipboardFormat("text/vcard"), h);
    // CF_TEXT carries the program's own character set, so the text is converted, while the
    // text/vcard block keeps the bytes as they were built.
    const std::string text = ansiFromUtf8(cards);
    if (HGLOBAL h = clipboardBlock(text.c_str(), text.size() + 1)) SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

void TMyWindow::listContextMenu() {
    // Taken once, before the menu opens: the greyed entries, the export and the labels all go by
    // this list. Delete and copy ask for the selection again when they run.
    const std::vector<std::int32_t> records = selectedRecords();
    // An empty selection does not count as all deleted, and neither does one with a record
    // listRows cannot supply. This only chooses the entry's wording; toggleSelectedDeleted decides
    // by the bytes it reads from the file.
    bool allDeleted = !records.empty();
    for (std::int32_t n : records) {
        const AddressRecord* r = listRows.record(n);
        if (r == nullptr || !isDeleted(*r)) {
            allDeleted = false;
            break;
        }
    }
    const UINT none = records.empty() ? MF_GRAYED : 0;
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, CM_LIST_NEW, "&Neu\tIns");
    // Editing and the further details work on the one current card, so both need exactly one
    // selected record, not just a selection.
    AppendMenu(menu, MF_STRING | (records.size() == 1 ? 0 : MF_GRAYED), CM_LIST_EDIT, "&Bearbeiten\tReturn");
    AppendMenu(menu, MF_STRING | (records.size() == 1 ? 0 : MF_GRAYED), CM_CARD_DETAILS, "&Weitere Angaben...");
    AppendMenu(menu, MF_STRING | none, CM_LIST_DELETE,
               allDeleted ? "&Wiederherstellen\tDel" : "Als &gelöscht markieren\tDel"_ansi);
    AppendMenu(menu, MF_STRING | none, CM_LIST_COPY, "Als &vCard kopieren\tCtrl+C");
    AppendMenu(menu, MF_STRING | none, CM_LIST_EXPORT, "&Exportieren...");
    AppendMenu(menu, MF_STRING | none, CM_LIST_LABELS, "E&tiketten drucken...");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | (undoSteps.empty() ? MF_GRAYED : 0), CM_LIST_UNDO, "&Rückgängig\tCtrl+Z"_ansi);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | (listDeleted ? MF_CHECKED : 0), CM_LIST_SHOW_DELETED,
               "Gelöschte &Karten anzeigen"_ansi);
    const UINT picked = TrackPopupMenu(menu, recordList->MenuPoint.x, recordList->MenuPoint.y, HWindow);
    DestroyMenu(menu);
    // The result is compared with the command ids, so a menu closed without a choice ends in the
    // default branch.
    switch (picked) {
        case CM_LIST_NEW:
            currentRecord = 0;
            editCurrentRecord();
            break;
        case CM_LIST_EDIT: editCurrentRecord(); break;
        case CM_CARD_DETAILS: CMCardDetails(); break;
        case CM_LIST_DELETE: toggleSelectedDeleted(); break;
        case CM_LIST_UNDO: undoLastChange(); break;
        case CM_LIST_COPY: copySelectedAsVCards(); break;
        case CM_LIST_EXPORT: exportCards(records); break;
        case CM_LIST_LABELS: printLabelsOf(records); break;
        case CM_LIST_SHOW_DELETED: toggleListDeleted(); break;
        default: break;
    }
}

int TMyWindow::writeCards(const std::vector<std::int32_t>& records, const std::vector<AddressRecord>& from,
                          const std::vector<AddressRecord>& to) {
    // One change of the file, all or nothing, also across a crash.
    std::vector<store::AddressFile::Overwrite> overwrites;
    overwrites.reserve(records.size());
    // The three vectors run in parallel: to[i] is written over records[i] provided it still holds
    // from[i]. Note that Overwrite takes the new bytes before the expected ones.
    for (std::size_t i = 0; i < records.size(); ++i) overwrites.push_back({records[i], to[i], from[i]});
    return dbFile.change(-1, 0, overwrites);
}

void TMyWindow::toggleSelectedDeleted() {
    if (!dbFile.isOpen()) return;
    const std::vector<std::int32_t> selected = selectedRecords();
    if (selected.empty()) {
        MessageBeep(0);
        return;
    }
    CardChange change;
    for (std::int32_t n : selected) {
        AddressRecord r{};
        // Skipping before either push keeps records and before in step. An unreadable card also
        // has no say in whether the selection is deleted or restored.
        if (dbFile.read(n, r) != RECORD_SIZE) continue;
        change.records.push_back(n);
        change.before.push_back(r);
    }
    const bool allDeleted = std::all_of(change.before.begin(), change.before.end(), isDeleted);
    // Only the cards whose mark changes are written.
    CardChange written;
    for (std::size_t i = 0; i < change.records.size(); ++i) {
        // With record 3 deleted and 5 not, allDeleted is false: 3 already has the mark and is
        // skipped, 5 gets it. With both deleted, neither is skipped and both marks are cleared.
        if (isDeleted(change.before[i]) == !allDeleted) continue;
        AddressRecord after = change.before[i];
        after.geloescht = allDeleted ? 0 : 1;
        written.records.push_back(change.records[i]);
        written.before.push_back(change.before[i]);
        written.after.push_back(after);
    }
    // Empty only when no selected record could be read, because any readable selection has at
    // least one mark to change.
    if (written.records.empty()) return;
    if (const int e = writeCards(written.records, written.before, written.after); e != 0) {
        MessageBox(HWindow, changeFailure(e, false).c_str(), ansiFromUtf8(CHANGE_TITLE).c_str(), MB_ICONSTOP);
        showFileChanges();
        return;
    }
    // Copied before the move below empties written; showChangedCards still needs the numbers. The
    // step is remembered only here, after the write succeeded.
    const std::vector<std::int32_t> records = written.records;
    undoSteps.push_back(std::move(written));
    showChangedCards(records);
}

void TMyWindow::rememberSave(bool appended, const AddressRecord* before) {
    // The step's after bytes come from shown, so shown must already hold what the save wrote, and
    // shownKnown must be set. Otherwise a later undo would compare the record with the wrong
    // bytes.
    if (!shownKnown || currentRecord < 1) return;
    CardChange step;
    step.records = {currentRecord};
    step.after = {shown};
    if (appended) {
        // A new card has no earlier bytes, so its before is the saved card with the mark set.
        // Undoing the step then writes that over the record like any other overwrite.
        AddressRecord marked = shown;
        marked.geloescht = 1;
        step.before = {marked};
    } else if (before != nullptr) {
        step.before = {*before};
    } else {
        return;
    }
    undoSteps.push_back(std::move(step));
}

void TMyWindow::rememberImport(const std::string& target, const ops::ImportUndo& done) {
    // undoLastChange takes an import back from filePath, so an import into any other file must not
    // become a step.
    if (!done.done || !dbFile.isOpen() || target != filePath) return;
    CardChange step;
    // The record vectors stay empty; a set import pointer is what tells undoLastChange to take
    // this kind of step back differently.
    step.import = std::make_shared<const ops::ImportUndo>(done);
    undoSteps.push_back(std::move(step));
}

void TMyWindow::forgetImport() {
    // Looks at the last step only. If another change was remembered after the import, nothing is
    // removed.
    if (!undoSteps.empty() && undoSteps.back().import) undoSteps.pop_back();
}

namespace {

// Takes an import back as the import dialog's "Rückgängig" does; what it
// says goes into a message box when it refuses.
bool undoImportStep(HWND owner, const std::string& target, const ops::ImportUndo& done) {
    ops::KeptReport said;
    // Only Failed counts as a refusal; with any other outcome no message appears, whatever the
    // report holds.
    if (ops::undoImport(target, done, said) != ops::Outcome::Failed) return true;
    const std::string text = "Der Import kann nicht rückgängig gemacht werden:\n\n" + said.text();
    MessageBox(owner, ansiFromUtf8(text).c_str(), ansiFromUtf8(CHANGE_TITLE).c_str(), MB_ICONSTOP);
    return false;
}

}  // namespace

void TMyWindow::undoLastChange() {
    if (undoSteps.empty() || !dbFile.isOpen()) {
        MessageBeep(0);
        return;
    }
    const CardChange step = std::move(undoSteps.back());
    undoSteps.pop_back();
    if (step.import) {
        undoImportStep(HWindow, filePath, *step.import);
        showFileChanges();
        return;
    }
    // The arguments are swapped compared with the original change: each record must still hold
    // after and gets before back. For a card marked deleted, the file must show the mark as 1 and
    // returns to 0. If any record differs, none is written.
    if (const int e = writeCards(step.records, step.after, step.before); e != 0) {
        // A step that cannot be taken back now cannot be later either,
        // unless the lock was only busy.
        if (e == store::LOCK_BUSY) undoSteps.push_back(step);
        MessageBox(HWindow, changeFailure(e, true).c_str(), ansiFromUtf8(CHANGE_TITLE).c_str(), MB_ICONSTOP);
        showFileChanges();
        return;
    }
    // The undo is not remembered as a step itself, so the next Ctrl+Z goes one change further
    // back.
    showChangedCards(step.records);
}

void TMyWindow::showChangedCards(const std::vector<std::int32_t>& records) {
    if (records.empty()) return;
    // All but the last record only have their rows updated; the last goes through showSavedRecord.
    // For 3, 5, 9 that means 3 and 5 here and 9 below.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) listRows.recordWritten(records[i]);
    showSavedRecord(records.back());
    // The buffer holds the current card as it is now, so that a save
    // compares with these bytes.
    if (isNew != 1 && std::binary_search(records.begin(), records.end(), currentRecord)) loadRecord(currentRecord);
    // A card just marked deleted may have lost its row when deleted cards are hidden, so this runs
    // after the rows have been updated.
    keepCurrentListed();
}

void TMyWindow::keepCurrentListed() {
    if (isNew == 1 || currentRecord < 1 || listRows.rowOf(currentRecord) >= 0) return;
    // The nearest card that is still listed, after it first.
    constexpr std::int32_t NEAR = 4096;
    std::int32_t found = 0;
    // Looks outwards in both directions, the following card first at each distance. From record 10
    // with 11 hidden and 9 listed, it finds 9; with both listed, 11. The limit keeps the search
    // short in a large file.
    for (std::int32_t d = 1; d <= NEAR && found == 0; ++d) {
        if (currentRecord + d <= listRows.recordCount() && listRows.rowOf(currentRecord + d) >= 0)
            found = currentRecord + d;
        else if (currentRecord - d >= 1 && listRows.rowOf(currentRecord - d) >= 0)
            found = currentRecord - d;
    }
    // Nothing listed nearby: the first row is taken instead. With no rows at all, found stays 0
    // and the current card remains as it is.
    if (found == 0 && listRows.rowCount() > 0) found = listRows.recordAt(0);
    if (found == 0) return;
    currentRecord = found;
    loadRecord(currentRecord);
}

void TMyWindow::toggleListDeleted() {
    listDeleted = !listDeleted;
    // Stored at the moment of switching, not at the end of the run. The callback sets this one
    // field and leaves the rest of the window memory as it was handed over.
    updateWindowMemory(windowMemoryPath(), [this](WindowMemory& m) { m.listDeleted = listDeleted; });
    // Must come before keepCurrentListed, which asks listRows whether the current card still has a
    // row under the new setting.
    showOptionsInList();
    keepCurrentListed();
}
