// SPDX-License-Identifier: GPL-3.0-or-later
// The window's memory between runs as the user meets it: the window where
// it was, the files opened last in "&Datei" above "&Beenden", each with its
// full path in the status line while the mouse or the keys rest on it.
// What is kept, and how, is settings/window_memory.h's.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "app/main_window.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "settings/window_memory.h"

namespace {

// The "&Datei" menu, the first of the bar.
constexpr int FILE_MENU = 0;

// "&1 ADRESSEN.ADB": the number is the mnemonic; an "&" of the name is
// shown as itself.
std::string recentItemText(std::size_t index, const std::string& path) {
    std::string name;
    for (char c : ansiFromFileName(fileops::nameOf(path))) {
        if (c == '&') name += '&';
        name += c;
    }
    return "&" + std::to_string(index + 1) + " " + name;
}

}  // namespace

// Changes the kept list of files and the list this window shows alike; with
// no memory to write (no home folder), this window's list still follows.
template <class Change>
static void changeRecentFiles(std::vector<std::string>& shown, Change change) {
    bool done = false;
    updateWindowMemory(windowMemoryPath(), [&](WindowMemory& m) {
        change(m);
        shown = m.recentFiles;
        done = true;
    });
    if (done) return;
    WindowMemory m;
    m.recentFiles = shown;
    change(m);
    shown = m.recentFiles;
}

void TMyWindow::restoreWindowMemory() {
    const WindowMemory memory = readWindowMemory(windowMemoryPath());
    recentFiles = memory.recentFiles;
    listDeleted = memory.listDeleted;
    // The list as the user left it: its columns' widths and its order.
    for (std::size_t c = 0; c < memory.columnWidths.size(); ++c)
        recordList->SetColumnWidth(static_cast<int>(c), memory.columnWidths[c]);
    if (memory.sortColumn >= 0 && memory.sortColumn < RecordRows::COLUMNS) {
        listRows.sortBy(memory.sortColumn, memory.sortDescending);
        recordList->SetSortIndicator(listRows.sortColumn() == RecordRows::UNSORTED ? RecordRows::NUMBER : memory.sortColumn,
                                     listRows.descending());
    }
    if (memory.paneWidth > 0) cardPane->SetWidth(memory.paneWidth);
    showRecentFiles();
    if (!memory.placeKnown) return;
    WINDOWPLACEMENT place;
    place.showCmd = memory.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    place.rcNormalPosition = {memory.x, memory.y, memory.x + memory.width, memory.y + memory.height};
    SetWindowPlacement(HWindow, &place);
}

void TMyWindow::keepWindowPlace() {
    WINDOWPLACEMENT place;
    if (HWindow == nullptr || !GetWindowPlacement(HWindow, &place)) return;
    std::vector<int> widths;
    for (int c = 0; c < RecordRows::COLUMNS; ++c) widths.push_back(recordList->GetColumnWidth(c));
    if (std::find(widths.begin(), widths.end(), -1) != widths.end()) widths.clear();
    const int sortColumn = listRows.sortColumn();
    const bool descending = listRows.descending();
    const int paneWidth = cardPane->GetWidth();
    updateWindowMemory(windowMemoryPath(), [&](WindowMemory& m) {
        m.columnWidths = widths;
        if (paneWidth > 0) m.paneWidth = paneWidth;
        m.sortColumn = sortColumn;
        m.sortDescending = descending;
        const RECT& r = place.rcNormalPosition;
        m.placeKnown = true;
        m.x = r.left;
        m.y = r.top;
        m.width = r.right - r.left;
        m.height = r.bottom - r.top;
        // A window closed while minimised opens again as it was before.
        if (place.showCmd != SW_SHOWMINIMIZED) m.maximized = place.showCmd == SW_SHOWMAXIMIZED;
    });
}

void TMyWindow::rememberOpenFile(const std::string& renamedFrom) {
    const std::string path = filePath;
    // What other windows opened meanwhile stays in the list, after this one.
    changeRecentFiles(recentFiles, [&](WindowMemory& m) {
        if (!renamedFrom.empty()) forgetRecentFile(m, renamedFrom);
        rememberRecentFile(m, path);
    });
    showRecentFiles();
}

void TMyWindow::showRecentFiles() {
    HMENU menu = GetSubMenu(GetMenu(HWindow), FILE_MENU);
    if (menu == nullptr) return;
    for (int id = CM_RECENT_FILE1; id <= CM_RECENT_FILE4; ++id) DeleteMenu(menu, static_cast<UINT>(id), MF_BYCOMMAND);
    if (recentLine) {
        // The line is the item just above "&Beenden".
        for (int at = 1; at < GetMenuItemCount(menu); ++at)
            if (GetMenuItemID(menu, at) == static_cast<UINT>(CM_EXIT) && GetMenuItemID(menu, at - 1) == 0) {
                DeleteMenu(menu, static_cast<UINT>(at - 1), MF_BYPOSITION);
                break;
            }
        recentLine = false;
    }
    const std::size_t shown = std::min(recentFiles.size(), static_cast<std::size_t>(CM_RECENT_FILE4 - CM_RECENT_FILE1 + 1));
    for (std::size_t i = 0; i < shown; ++i)
        InsertMenu(menu, CM_EXIT, MF_BYCOMMAND | MF_STRING, static_cast<UINT>(CM_RECENT_FILE1 + static_cast<int>(i)),
                   recentItemText(i, recentFiles[i]).c_str());
    if (shown > 0) recentLine = InsertMenu(menu, CM_EXIT, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr) != FALSE;
}

void TMyWindow::openRecentFile(std::size_t index) {
    if (index >= recentFiles.size()) return;
    const std::string path = recentFiles[index];
    // Opened as if chosen in "Datei öffnen"; a file that is gone is not
    // made anew unasked but offered for removal from the list.
    const std::string chosen = store::existingSpelling(store::forceExtension(path), path);
    struct stat st;
    if (::stat(chosen.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        const std::string text = "Die Datei " + ansiFromFileName(path) +
                                 " gibt es nicht mehr.\n\nAus der Liste der zuletzt geöffneten Dateien entfernen?"_ansi;
        if (MessageBox(HWindow, text.c_str(), "Öffnen"_ansi, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        changeRecentFiles(recentFiles, [&](WindowMemory& m) { forgetRecentFile(m, path); });
        showRecentFiles();
        return;
    }
    openChosenFile(path);
}

void TMyWindow::WMMenuSelect(UINT id) {
    const int item = static_cast<int>(id);
    if (item >= CM_RECENT_FILE1 && item <= CM_RECENT_FILE4 &&
        static_cast<std::size_t>(item - CM_RECENT_FILE1) < recentFiles.size()) {
        // The full path, which the item's short name leaves out.
        ShowWindow(statusLine->HWindow, SW_SHOW);
        statusLine->SetSimpleText(ansiFromFileName(recentFiles[static_cast<std::size_t>(item - CM_RECENT_FILE1)]).c_str());
        return;
    }
    statusLine->SetSimpleText(nullptr);
    if (!dbFile.isOpen()) ShowWindow(statusLine->HWindow, SW_HIDE);
}
