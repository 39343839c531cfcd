// SPDX-License-Identifier: GPL-3.0-or-later
// The window's memory between runs: "fenster.conf" beside win.ini.
#include "settings/window_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/config_folder.h"
#include "base/file_ops.h"

namespace {

// More than any memory the program writes; a larger file is read only up
// to here (a damaged or foreign file cannot make the start slow).
constexpr std::size_t MEMORY_LIMIT = 16 * 1024;
// Beyond any desktop: numbers outside are damage, not a place.
constexpr int PLACE_LIMIT = 100000;

const char* const HEADING = "# Kartolin: Fensterlage und zuletzt geöffnete Dateien\n";

bool parseInt(std::string_view s, int low, int high, int& out) {
    int v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// "x,y,width,height"
bool parsePlace(std::string_view s, WindowMemory& m) {
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = i < 3 ? s.find(',') : s.size();
        if (comma == std::string_view::npos) return false;
        const int low = i < 2 ? -PLACE_LIMIT : 1;
        if (!parseInt(s.substr(0, comma), low, PLACE_LIMIT, v[i])) return false;
        s.remove_prefix(std::min(s.size(), comma + 1));
    }
    m.placeKnown = true;
    m.x = v[0];
    m.y = v[1];
    m.width = v[2];
    m.height = v[3];
    return true;
}

void parseLine(std::string_view line, WindowMemory& m) {
    const std::size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "place") {
        parsePlace(value, m);
    } else if (key == "maximized") {
        if (value == "0" || value == "1") m.maximized = value == "1";
    } else if (key == "columns") {
        // "60,120,...": every width sensible, or none is taken.
        std::vector<int> widths;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            int w = 0;
            if (!parseInt(rest.substr(0, comma), 8, 4000, w) || widths.size() >= 32) return;
            widths.push_back(w);
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
        m.columnWidths = std::move(widths);
    } else if (key == "sort") {
        // "column,descending".
        const std::size_t comma = value.find(',');
        int column = 0, down = 0;
        if (comma == std::string_view::npos || !parseInt(value.substr(0, comma), -1, 31, column) ||
            !parseInt(value.substr(comma + 1), 0, 1, down))
            return;
        m.sortColumn = column;
        m.sortDescending = down == 1;
    } else if (key == "pane") {
        int w = 0;
        if (parseInt(value, 40, 4000, w)) m.paneWidth = w;
    } else if (key == "deleted") {
        if (value == "0" || value == "1") m.listDeleted = value == "1";
    } else if (key == "file") {
        // Only full paths are opened from the menu; the same file twice is
        // one entry.
        if (!value.empty() && value.front() == '/' && m.recentFiles.size() < RECENT_FILES &&
            std::find(m.recentFiles.begin(), m.recentFiles.end(), value) == m.recentFiles.end())
            m.recentFiles.emplace_back(value);
    }
}

// Makes `dir` and the folders above it that are missing, private to the
// user as the desktop's configuration folders are.
int makeDirectories(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = fileops::directoryOf(dir);
    if (parent != dir && parent != "." && parent != "/")
        if (int e = makeDirectories(parent); e != 0) return e;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::string windowMemoryPath() {
    const std::string folder = configFolder();
    return folder.empty() ? folder : folder + "/fenster.conf";
}

WindowMemory readWindowMemory(const std::string& path) {
    WindowMemory m;
    if (path.empty()) return m;
    // Only a plain file is read: a pipe or a device under the name would
    // hold up the start.
    fileops::Fd fd(fileops::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return m;
    std::string text(MEMORY_LIMIT, '\0');
    const ssize_t got = fileops::preadAll(fd.get(), text.data(), text.size(), 0);
    if (got <= 0) return m;
    text.resize(static_cast<std::size_t>(got));
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        // A last line cut off by the limit is not trusted.
        if (end == std::string_view::npos) {
            if (static_cast<std::size_t>(got) == MEMORY_LIMIT) break;
            end = rest.size();
        }
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        parseLine(line, m);
        rest.remove_prefix(std::min(rest.size(), end + 1));
    }
    return m;
}

int writeWindowMemory(const std::string& path, const WindowMemory& m) {
    if (path.empty()) return ENOENT;
    if (int e = makeDirectories(fileops::directoryOf(path)); e != 0) return e;
    std::string text = HEADING;
    if (m.placeKnown)
        text += "place=" + std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.width) + "," +
                std::to_string(m.height) + "\n";
    text += std::string("maximized=") + (m.maximized ? "1" : "0") + "\n";
    text += std::string("deleted=") + (m.listDeleted ? "1" : "0") + "\n";
    if (!m.columnWidths.empty()) {
        text += "columns=";
        for (std::size_t i = 0; i < m.columnWidths.size(); ++i)
            text += (i ? "," : "") + std::to_string(m.columnWidths[i]);
        text += "\n";
    }
    if (m.paneWidth > 0) text += "pane=" + std::to_string(m.paneWidth) + "\n";
    text += "sort=" + std::to_string(m.sortColumn) + "," + (m.sortDescending ? "1" : "0") + "\n";
    for (const std::string& f : m.recentFiles)
        // A name with a line break cannot be kept in a line.
        if (f.find('\n') == std::string::npos && f.find('\r') == std::string::npos) text += "file=" + f + "\n";
    fileops::Replacement file;
    if (int e = file.begin(path, fileops::LinkPolicy::FollowLink); e != 0) return e;
    if (!fileops::pwriteAll(file.fd(), text.data(), text.size(), 0)) return errno != 0 ? errno : EIO;
    return file.commit();
}

int updateWindowMemory(const std::string& path, const std::function<void(WindowMemory&)>& change) {
    if (path.empty()) return ENOENT;
    const std::string dir = fileops::directoryOf(path);
    if (int e = makeDirectories(dir); e != 0) return e;
    // The folder's lock orders the programs' read-change-write; each write
    // is whole by itself (a rename), so a reader never needs the lock.
    fileops::Fd lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0) return errno;
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    WindowMemory m = readWindowMemory(path);
    change(m);
    return writeWindowMemory(path, m);
}

void rememberRecentFile(WindowMemory& m, const std::string& path) {
    forgetRecentFile(m, path);
    m.recentFiles.insert(m.recentFiles.begin(), path);
    if (m.recentFiles.size() > RECENT_FILES) m.recentFiles.resize(RECENT_FILES);
}

void forgetRecentFile(WindowMemory& m, const std::string& path) {
    m.recentFiles.erase(std::remove(m.recentFiles.begin(), m.recentFiles.end(), path), m.recentFiles.end());
}
