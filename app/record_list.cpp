// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's client area: the list of every card of the open file
// and the status line below it.  The list asks for the texts of the rows it
// draws; they come from the file in blocks (RecordRows), so the window's
// memory does not grow with the file.  The current record's row is the
// selected one; picking a row makes its record current.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "app/record_dialog.h"
#include "base/ansi.h"

namespace {

constexpr UINT LIST_SCAN_TIMER = 1;
constexpr UINT FILE_WATCH_TIMER = 2;
// How often the file is looked at for another program's changes.
constexpr UINT FILE_WATCH_MS = 400;
// Deleted marks read at an open (all of a small file's), and then per step
// of the pass that counts them while the user works.
constexpr std::int32_t FIRST_SCAN_RECORDS = 16384;
constexpr std::int32_t SCAN_STEP_RECORDS = 4096;
// A sort that takes longer than this shows how far it has come.
constexpr std::chrono::milliseconds QUIET_SORT{500};

struct ListColumn {
    const char* heading;
    int width;
};
constexpr ListColumn LIST_COLUMNS[RecordRows::COLUMNS] = {
    {"Nr.", 8}, {"Name", 14}, {"Vorname", 10}, {"Straße", 17}, {"Land", 3},
    {"PLZ", 5}, {"Ort", 13},  {"Telefon", 11}, {"Bemerkung", 20},
};

struct FileState {
    std::int64_t size = -1;
    std::int64_t time = 0;
};

FileState fileState(const store::AddressFile& file) {
    struct stat st;
    if (!file.isOpen() || ::fstat(file.fd(), &st) != 0) return {};
    return {st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

TMyWindow::FileUnderName TMyWindow::fileUnderItsName() const {
    struct stat open, named;
    if (!dbFile.isOpen() || ::fstat(dbFile.fd(), &open) != 0) return FileUnderName::Same;
    if (::stat(dbFile.path().c_str(), &named) != 0)
        // A name that cannot be looked at for another reason (a folder
        // without permission) is no sign that the file is gone.
        return errno == ENOENT || errno == ENOTDIR ? FileUnderName::Gone : FileUnderName::Same;
    if (!S_ISREG(named.st_mode)) return FileUnderName::Gone;
    // A purge or a restore puts a new file under the name.
    if (open.st_nlink == 0 || open.st_ino != named.st_ino || open.st_dev != named.st_dev) return FileUnderName::Replaced;
    return FileUnderName::Same;
}

std::string TMyWindow::fileGoneText() const {
    return "Die Adressdatei " + ansiFromFileName(filePath) +
           " wurde von einem anderen Programm entfernt. Die Karten sind noch geöffnet: mit „Speichern unter…“ sichern."_ansi;
}

TWindowsObject* TMyWindow::ownerObject(HWND owner) {
    if (recordDialog != nullptr && owner != nullptr && recordDialog->HWindow == owner) return recordDialog;
    return this;
}

void TMyWindow::SetupWindow() {
    TWindow::SetupWindow();
    for (int c = 0; c < RecordRows::COLUMNS; ++c)
        recordList->InsertColumn(c, ansiFromUtf8(LIST_COLUMNS[c].heading).c_str(), LIST_COLUMNS[c].width);
    recordList->SetAccessibleName("Adressen");
    statusLine->SetParts({12, 12, 10, 0});
    DragAcceptFiles(HWindow, TRUE);
    filterLine->SetPlaceholder("Filter: Name, Ort, Telefon …"_ansi);
    startHint->SetText("Datei öffnen (F3) oder neue Datei anlegen"_ansi);
    cardPane->SetButton("&Weitere Angaben...", CM_CARD_DETAILS);
    // Before a file is open the client area stays empty.
    ShowWindow(filterLine->HWindow, SW_HIDE);
    ShowWindow(recordList->HWindow, SW_HIDE);
    ShowWindow(cardPane->HWindow, SW_HIDE);
    ShowWindow(statusLine->HWindow, SW_HIDE);
    restoreWindowMemory();
}

void TMyWindow::showRecordList() {
    // The window's changes were made to the cards as listed until now:
    // another file, another one under the name, or a purge (which numbers
    // the cards anew) leaves nothing of them to take back.
    undoSteps.clear();
    auto sortProgress = [this, started = std::chrono::steady_clock::now()](int percent) {
        if (std::chrono::steady_clock::now() - started < QUIET_SORT) return;
        const std::string text = "Sortieren … "_ansi + std::to_string(percent) + " %";
        statusLine->SetText(0, text.c_str());
        UpdateWindow(statusLine->HWindow);
    };
    listRows.reset(&dbFile, recordCount, listDeleted, sortProgress);
    // A small file's marks are known at once; a large one's are counted in
    // steps while the user already works.
    const bool counted = listRows.scanStep(FIRST_SCAN_RECORDS, sortProgress);
    const FileState now = fileState(dbFile);
    listedSize = now.size;
    listedTime = now.time;
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    ShowWindow(startHint->HWindow, SW_HIDE);
    ShowWindow(filterLine->HWindow, SW_SHOW);
    ShowWindow(recordList->HWindow, SW_SHOW);
    ShowWindow(cardPane->HWindow, SW_SHOW);
    ShowWindow(statusLine->HWindow, SW_SHOW);
    EnableMenuItem(GetMenu(HWindow), static_cast<UINT>(CM_CARD_DETAILS), MF_BYCOMMAND | MF_ENABLED);
    SetFocus(recordList->HWindow);
    refilter();
    if (HWindow != nullptr) {
        if (!counted) SetTimer(HWindow, LIST_SCAN_TIMER, 1);
        SetTimer(HWindow, FILE_WATCH_TIMER, FILE_WATCH_MS);
        // Reading the current card waits until the list is drawn: with
        // cards, an open takes no longer than without.
        cardPane->Clear();
        paneRecord = 0;
        paneWaits = SetTimer(HWindow, CARD_PANE_TIMER, 1) != 0;
    }
    showCurrentRecord();
}

void TMyWindow::showCurrentRecord() {
    if (recordList->GetItemCount() != listRows.rowCount()) recordList->SetItemCount(listRows.rowCount());
    recordList->SetEmptyText(!filterText.empty() ? "Keine Karte enthält alle diese Wörter."_ansi
                                                 : "Die Datei ist leer. Neue Karte: F2");
    recordList->SetSelIndex(isNew == 1 ? -1 : listRows.rowOf(currentRecord));
    updateStatusLine();
    showCardPane();
}

void TMyWindow::showSavedRecord(std::int32_t n) {
    // An append lands behind whatever other programs appended meanwhile.
    if (n - 1 > listRows.recordCount()) listRows.recordsAdded(n - 1);
    listRows.recordWritten(n);
    const FileState now = fileState(dbFile);
    // When only this write changed the file, there is nothing else to
    // follow; otherwise the next look at the file finds the rest.
    if (now.size == listedSize || now.size == listedSize + RECORD_SIZE) {
        listedSize = now.size;
        listedTime = now.time;
    }
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    showCurrentRecord();
    refilter();
}

void TMyWindow::followFileUnderItsName() {
    // The user's place is the record shown, looked for by its bytes: the
    // purge has renumbered the records.
    const AddressRecord was = shown;
    const bool known = shownKnown && isNew != 1;
    if (dbFile.reopen() != 0) return;  // the old file stays; the next look tries again
    tellInterruptedChange(HWindow);
    recordCount = dbFile.recordCount();
    const std::int32_t found = known ? dbFile.find(was) : 0;
    if (found > 0)
        currentRecord = found;
    else if (isNew != 1)
        currentRecord = std::min(currentRecord, recordCount);
    listRows.reset(&dbFile, recordCount, listDeleted);
    if (!listRows.scanStep(FIRST_SCAN_RECORDS) && HWindow != nullptr) SetTimer(HWindow, LIST_SCAN_TIMER, 1);
    const FileState now = fileState(dbFile);
    listedSize = now.size;
    listedTime = now.time;
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    showCurrentRecord();
    refilter();
}

void TMyWindow::showFileChanges() {
    if (!dbFile.isOpen()) return;
    switch (fileUnderItsName()) {
        case FileUnderName::Replaced:
            followFileUnderItsName();
            return;
        case FileUnderName::Gone:
            // The cards are still in the open file, and only there: the
            // user is told once how to keep them.
            if (!fileGoneSaid) {
                fileGoneSaid = true;
                HWND owner = recordDialog != nullptr && recordDialog->HWindow != nullptr ? recordDialog->HWindow : HWindow;
                MessageBox(owner, fileGoneText().c_str(), "Kartolin", MB_ICONSTOP);
            }
            break;
        case FileUnderName::Same: fileGoneSaid = false; break;
    }
    const FileState now = fileState(dbFile);
    if (now.size < 0 || (now.size == listedSize && now.time == listedTime)) return;
    const std::int32_t records = recordCountOf(now.size);
    if (now.size > listedSize && records >= listRows.recordCount()) {
        // Records appended: they take their places; what was drawn is read
        // again in case others changed too.
        listRows.recordsAdded(records);
        listRows.forget();
    } else {
        // Shortened or changed in place: every row afresh.
        listRows.reset(&dbFile, records, listDeleted);
        if (!listRows.scanStep(FIRST_SCAN_RECORDS) && HWindow != nullptr) SetTimer(HWindow, LIST_SCAN_TIMER, 1);
    }
    listedSize = now.size;
    listedTime = now.time;
    recordCount = records;
    if (currentRecord > recordCount) currentRecord = recordCount;
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    followShownRecord();
    showCurrentRecord();
    refilter();
}

void TMyWindow::followShownRecord() {
    if (recordDialog == nullptr || storing || isNew == 1 || currentRecord < 1 || !shownKnown || bufferUnread) return;
    AddressRecord now;
    if (dbFile.read(currentRecord, now) != RECORD_SIZE || std::memcmp(&now, &seenOnDisk, sizeof now) == 0) return;
    seenOnDisk = now;
    recordDialog->takeOtherProgramsChange(now);
    // A save still asks: `shown` stays the version the user began with.
    shownChangedElsewhere = std::memcmp(&now, &shown, sizeof now) != 0;
}

void TMyWindow::showOptionsInList() {
    if (!dbFile.isOpen()) return;
    listRows.setListDeleted(listDeleted);
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    showCurrentRecord();
}

void TMyWindow::updateStatusLine() {
    if (!dbFile.isOpen()) return;
    const std::int32_t records = listRows.recordCount();
    std::string count = germanNumber(records) + (records == 1 ? " Satz" : " Sätze"_ansi);
    // While the filter narrows the list: how many of the cards it shows.
    if (!filterText.empty()) {
        const std::string of = " von " + germanNumber(listRows.unfilteredCount()) + " Karten";
        if (!filterShown)
            count = "Suche läuft … "_ansi + (filterFirstShown > 0 ? "bisher " + germanNumber(std::int64_t(filterFirstShown)) : "") + of;
        else
            count = germanNumber(listRows.rowCount()) + of;
    }
    std::string deleted = listRows.scanned() ? germanNumber(listRows.deletedCount()) + " gelöscht"_ansi
                                             : std::string("… gelöscht"_ansi);
    std::string current;
    if (isNew == 1)
        current = "NEU";
    else if (currentRecord >= 1)
        current = "Satz " + germanNumber(currentRecord);
    else
        current = "kein Satz";
    statusLine->SetText(0, count.c_str());
    statusLine->SetText(1, deleted.c_str());
    statusLine->SetText(2, current.c_str());
    if (shownChangedElsewhere)
        statusLine->SetText(3, "Die angezeigte Karte wurde von einem anderen Programm geändert."_ansi);
    else
        statusLine->SetText(3, ansiFromFileName(filePath).c_str());
}

void TMyWindow::WMTimer(UINT timerId) {
    if (timerId == LIST_SCAN_TIMER) {
        const std::int32_t rowsBefore = listRows.rowCount();
        if (listRows.scanStep(SCAN_STEP_RECORDS)) KillTimer(HWindow, LIST_SCAN_TIMER);
        if (listRows.rowCount() != rowsBefore) {
            recordList->SetItemCount(listRows.rowCount());
            recordList->RedrawItems();
            showCurrentRecord();
        } else {
            updateStatusLine();
        }
    } else if (timerId == FILE_WATCH_TIMER) {
        showFileChanges();
    } else if (timerId == LIST_FILTER_TIMER) {
        showFilterHits();
    } else if (timerId == CARD_PANE_TIMER) {
        KillTimer(HWindow, CARD_PANE_TIMER);
        paneWaits = false;
        showCardPane();
    }
}

void TMyWindow::recordListNotify(WORD code) {
    switch (code) {
        case LVN_GETDISPINFO: {
            TListView::DispInfo& d = recordList->Disp;
            const std::int32_t n = listRows.recordAt(d.item);
            const AddressRecord* r = listRows.record(n);
            if (r == nullptr) return;
            for (int c = 0; c < RecordRows::COLUMNS; ++c)
                d.text.push_back(RecordRows::text(*r, n, static_cast<RecordRows::Column>(c)));
            d.grayed = isDeleted(*r);
            break;
        }
        case LVN_ITEMCHANGED:
        case LVN_ITEMACTIVATE: {
            const std::int32_t n = listRows.recordAt(recordList->GetSelIndex());
            if (n < 1) return;
            // The picked record becomes current (the edit command reads it).
            currentRecord = n;
            isNew = 0;
            paneWaits = false;
            if (code == LVN_ITEMACTIVATE)
                editCurrentRecord();
            else
                loadRecord(n);
            break;
        }
        case LVN_COLUMNCLICK: sortRecordList(recordList->ClickedColumn); break;
        case LVN_KEYDOWN: listKeyDown(); break;
        case LVN_CONTEXTMENU: listContextMenu(); break;
        case LVN_BEGINDRAG: dragSelectedOut(); break;
        case LVN_ODFINDITEM:
            recordList->Find.result = listRows.findRow(recordList->Find.text, recordList->Find.start);
            break;
        default: break;
    }
}

void TMyWindow::sortRecordList(int column) {
    if (column < 0 || column >= RecordRows::COLUMNS) return;
    // The same heading again reverses the order.
    const bool descending = listRows.sortColumn() == column ? !listRows.descending()
                            : column == RecordRows::NUMBER && listRows.sortColumn() == RecordRows::UNSORTED;
    const auto started = std::chrono::steady_clock::now();
    listRows.sortBy(column, descending, [this, started](int percent) {
        if (std::chrono::steady_clock::now() - started < QUIET_SORT) return;
        const std::string text = "Sortieren … "_ansi + std::to_string(percent) + " %";
        statusLine->SetText(0, text.c_str());
        UpdateWindow(statusLine->HWindow);
    });
    recordList->SetSortIndicator(listRows.sortColumn() == RecordRows::UNSORTED ? RecordRows::NUMBER : column,
                                 listRows.descending());
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    showCurrentRecord();
}
