// SPDX-License-Identifier: GPL-3.0-or-later
// Where the synchronisation's password comes from.
#include "sync/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file_ops.h"

namespace davsync {

// Picks the netrc file the synchronisation may use and asks for a password or a confirmation on
// the terminal. defaultNetrcPath() only builds a path, empty without a usable $HOME; usableNetrc()
// checks a given path on disk. The two questions open /dev/tty rather than standard input, so
// redirected input does not answer them, and both read through readLine().
std::string defaultNetrcPath() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.netrc" : std::string();
}

std::string usableNetrc(const std::string& path, syserr::Error& refusal) {
    refusal = {};
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        refusal = syserr::Error::because(path + " ist keine gewöhnliche Datei und wird nicht gelesen");
        return {};
    }
    // The mask covers the group and other bits: 0600 leaves 0 and passes, 0644 leaves 0044 and is
    // refused. stat() follows symbolic links, so owner and mode are those of the target.
    if (st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refusal = syserr::Error::because(path + " können auch andere lesen oder ändern; sie wird nicht gelesen (chmod 600 " +
                                         path + ")");
        return {};
    }
    return path;
}

namespace {

// A line from the terminal, without its end; false when it ended first.
bool readLine(int fd, std::string& line) {
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') return true;
        line += c;
    }
    return false;
}

}  // namespace

bool askYes(const std::string& question) {
    const fileops::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return false;
    std::string answer;
    const bool asked = ::write(tty.get(), question.data(), question.size()) >= 0 && readLine(tty.get(), answer);
    // Only these four spellings count; an empty line, "JA" or input that ended early is a no.
    return asked && (answer == "j" || answer == "J" || answer == "ja" || answer == "Ja");
}

bool askPassword(const std::string& prompt, std::string& password) {
    password.clear();
    const fileops::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return false;
    const int fd = tty.get();
    termios old;
    if (::tcgetattr(fd, &old) != 0) return false;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the newline of the Enter key, so later output starts on a new line.
    quiet.c_lflag |= ECHONL;
    // The echo goes off before the question is shown: what is typed after
    // it is not thrown away.
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0 || ::write(fd, prompt.data(), prompt.size()) < 0) {
        ::tcsetattr(fd, TCSAFLUSH, &old);
        return false;
    }
    // Kept in a variable so that the echo comes back whether or not the line was complete.
    const bool ended = readLine(fd, password);
    ::tcsetattr(fd, TCSADRAIN, &old);
    return ended;
}

}  // namespace davsync
