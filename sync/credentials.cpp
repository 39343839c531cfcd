// SPDX-License-Identifier: GPL-3.0-or-later
// Where the synchronisation's password comes from.
#include "sync/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace davsync {

std::string defaultNetrcPath() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.netrc" : std::string();
}

std::string usableNetrc(const std::string& path, std::string& refusal) {
    refusal.clear();
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        refusal = path + " ist keine gewöhnliche Datei und wird nicht gelesen";
        return {};
    }
    if (st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refusal = path + " können auch andere lesen oder ändern; sie wird nicht gelesen (chmod 600 " + path + ")";
        return {};
    }
    return path;
}

bool askPassword(const std::string& prompt, std::string& password) {
    password.clear();
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios old;
    if (::tcgetattr(fd, &old) != 0) {
        ::close(fd);
        return false;
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::write(fd, prompt.data(), prompt.size()) < 0 || ::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        ::close(fd);
        return false;
    }
    char c;
    bool ended = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        password += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    return ended;
}

}  // namespace davsync
