// SPDX-License-Identifier: GPL-3.0-or-later
// The profile: the user's win.ini in the desktop's configuration directory.
//
// Without a [windows] device= entry, the desktop's default printer stands
// in for it as "queue,CUPS,queue", the way the old system kept its win.ini in
// step with the printer settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "base/config_folder.h"
#include "base/cups_queue.h"
#include "base/file_ops.h"
#include "platform/layer.h"
#include "platform/winapi.h"

namespace {

std::string profilePath() {
    const std::string folder = configFolder();
    return folder.empty() ? folder : folder + "/win.ini";
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The profile's text: only a plain file is read, and only up to a bound, as
// the old profile functions read at most that much.  A FIFO, a device or a
// folder under the profile's name reads as no profile.
constexpr std::size_t PROFILE_LIMIT = 16 * 1024;

std::optional<std::string> readProfileText(const std::string& path) {
    const fileops::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return std::nullopt;
    const int fd = file.get();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text(PROFILE_LIMIT, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// The first value of `key` in `section`, as it stands after the '=' (blanks
// and tabs at the end of the line are not part of it).
std::optional<std::string> readEntry(std::string_view section, std::string_view key) {
    std::string path = profilePath();
    if (path.empty()) return std::nullopt;
    std::optional<std::string> text = readProfileText(path);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view l = trimmed(line);
        if (l.empty() || l.front() == ';') continue;
        if (l.front() == '[') {
            std::size_t close = l.find(']');
            inSection = close != std::string_view::npos && equalNoCase(trimmed(l.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (equalNoCase(trimmed(std::string_view(line).substr(0, eq)), key)) {
            std::string_view value = std::string_view(line).substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> desktopDefaultPrinter() {
    const std::string name = cupsqueue::defaultQueue();
    if (name.empty()) return std::nullopt;
    std::string queue = ansiFromQ(QString::fromStdString(name));
    return queue + ",CUPS," + queue;
}

}  // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::string_view sec = section ? section : "", k = key ? key : "";
    std::optional<std::string> value = readEntry(sec, k);
    // The file is the desktop's: UTF-8 as a rule, given to the program in
    // its own character set; a file in Windows-1252 is taken as it stands.
    if (value) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = utf8(QByteArray::fromStdString(*value));
        if (!utf8.hasError()) value = ansiFromQ(text);
    }
    if (!value && equalNoCase(sec, "windows") && equalNoCase(k, "device")) value = desktopDefaultPrinter();
    std::string v = value ? *value : std::string(defaultValue ? defaultValue : "");
    std::size_t n = std::min(v.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    const std::string path = profilePath();
    if (path.empty() || !section || !key || !value) return FALSE;
    const std::string sec = section, k = key;
    // The file is UTF-8, like the rest of the desktop's configuration.
    const std::string entry = k + "=" + utf8FromAnsi(value);
    std::string old = readProfileText(path).value_or(std::string());
    std::istringstream in(old);
    std::string out, line;
    bool inSection = false, sectionSeen = false, written = false;
    while (std::getline(in, line)) {
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.pop_back();
        const std::string_view l = trimmed(bare);
        if (!l.empty() && l.front() == '[') {
            // The entry goes at the end of its section, when it had none.
            if (inSection && !written) {
                out += entry + "\n";
                written = true;
            }
            const std::size_t close = l.find(']');
            inSection = close != std::string_view::npos && equalNoCase(trimmed(l.substr(1, close - 1)), sec);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && !l.empty() && l.front() != ';') {
            const std::size_t eq = bare.find('=');
            if (eq != std::string::npos && equalNoCase(trimmed(std::string_view(bare).substr(0, eq)), k)) {
                // The first such entry is the one read; later ones go.
                if (!written) out += entry + "\n";
                written = true;
                continue;
            }
        }
        out += line + "\n";
    }
    if (!written) {
        if (!sectionSeen) out += (out.empty() ? "[" : "\n[") + sec + "]\n";
        out += entry + "\n";
    }
    // The directory is made where missing; the new file takes the old one's
    // place only when it is whole and on the disk.
    const std::size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    ::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    fileops::Replacement file;
    if (file.begin(path, fileops::LinkPolicy::FollowLink) != 0) return FALSE;
    // A new profile is the user's alone, like its folder.
    struct stat st;
    if (::stat(file.target().c_str(), &st) != 0 && !fileops::fchmod(file.fd(), 0600)) return FALSE;
    return fileops::pwriteAll(file.fd(), out.data(), out.size(), 0) && file.commit() == 0 ? TRUE : FALSE;
}
