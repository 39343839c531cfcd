// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs besides "KARTOL.CFG": its place and
// size, whether it was maximised, and the files opened last.  A small text
// file in the desktop's configuration directory; no window, no Qt.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct WindowMemory {
    // The window's place and size when not maximised, in desktop pixels.
    bool placeKnown = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    // Whether the list of cards shows the cards marked deleted.
    bool listDeleted = true;
    // The list's column widths in pixels (none kept: the program's own),
    // and the column it is sorted by (-1: the file's order).
    std::vector<int> columnWidths;
    int sortColumn = -1;
    bool sortDescending = false;
    // The detail pane's width beside the list in pixels (0: the program's own).
    int paneWidth = 0;
    // Full paths, the one opened last first; at most RECENT_FILES.
    std::vector<std::string> recentFiles;
};

inline constexpr std::size_t RECENT_FILES = 4;

// "fenster.conf" in the configuration folder (configFolder()); empty when
// there is none.
std::string windowMemoryPath();

// Reads the file at `path`.  A missing, unreadable or damaged file, or any
// line of it that makes no sense, gives the starting values for what it
// would have set: the reading never fails.
WindowMemory readWindowMemory(const std::string& path);
// Writes `memory` as a new file that takes the place of the one at `path`
// only when it is whole (its directory made where missing).  Returns 0 or
// the errno of the failure; the old file is then as it was.
int writeWindowMemory(const std::string& path, const WindowMemory& memory);
// Reads the file, lets `change` alter what it says and writes it back, while
// every other program of ours that does the same waits: two windows closing
// at once each keep their change to what the other wrote.  0 or an errno.
int updateWindowMemory(const std::string& path, const std::function<void(WindowMemory&)>& change);

// Puts `path` first in the list of files opened last (moving it there when
// it is in the list already) and keeps the first RECENT_FILES.
void rememberRecentFile(WindowMemory& memory, const std::string& path);
void forgetRecentFile(WindowMemory& memory, const std::string& path);
