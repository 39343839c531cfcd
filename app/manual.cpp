// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page rendered by man for the help window.
#include "app/manual.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

extern char** environ;

namespace {

// The man program of the system: a fixed path, never looked up in PATH.
const char* const MAN_PROGRAM = "/usr/bin/man";
// More than the page ever gives; a bound, so a runaway renderer cannot
// fill the memory.
constexpr std::size_t TEXT_LIMIT = 2 * 1024 * 1024;
constexpr auto RENDER_TIME = std::chrono::seconds(10);

bool isPlainFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string programDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Runs man on `page`; its output, or empty.
std::string runMan(const std::string& page, int width) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Output to a pipe comes without the terminal's bold and underline;
    // the locale gives the page's umlauts and quotes as UTF-8.
    const std::string columns = "MANWIDTH=" + std::to_string(width);
    std::string envText[] = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", columns, "MANPAGER=cat", "PAGER=cat"};
    char* env[] = {envText[0].data(), envText[1].data(), envText[2].data(), envText[3].data(), envText[4].data(), nullptr};
    std::string argText[] = {"man", "-l", page};
    char* argv[] = {argText[0].data(), argText[1].data(), argText[2].data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, MAN_PROGRAM, &actions, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }
    std::string text;
    bool whole = false;
    const auto deadline = std::chrono::steady_clock::now() + RENDER_TIME;
    char chunk[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > TEXT_LIMIT) break;
    }
    ::close(out[0]);
    if (!whole) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

}  // namespace

std::vector<std::string> manualPagePlaces() {
    std::vector<std::string> places;
    const std::string dir = programDirectory();
    if (!dir.empty()) places.push_back(dir + "/" KARTOLIN_MANUAL_FROM_PROGRAM);
    places.push_back(KARTOLIN_MANUAL_INSTALLED);
    // In the build tree the page is made beside the programs (tests run
    // one folder below them).
    if (!dir.empty()) {
        for (const std::string& tree : {dir, dir + "/.."})
            if (isPlainFile(tree + "/.kartolin-build-tree")) places.push_back(tree + "/data/kartolin.1");
    }
    return places;
}

std::string manualHtmlFile() {
    std::vector<std::string> places;
    const std::string dir = programDirectory();
    if (!dir.empty()) places.push_back(dir + "/" KARTOLIN_HELP_FROM_PROGRAM);
    places.push_back(KARTOLIN_HELP_INSTALLED);
    if (!dir.empty())
        for (const std::string& tree : {dir, dir + "/.."})
            if (isPlainFile(tree + "/.kartolin-build-tree")) places.push_back(tree + "/data/kartolin.html");
    for (const std::string& place : places)
        if (isPlainFile(place)) return place;
    return {};
}

std::string renderManualPage(const std::vector<std::string>& pages, int width) {
    for (const std::string& page : pages) {
        if (page.empty() || page.front() != '/' || !isPlainFile(page)) continue;
        std::string text = runMan(page, width);
        if (!text.empty()) return text;
    }
    return {};
}

std::string builtInHelpText() {
    return "Kartolin – Hilfe\n"
           "\n"
           "Das Handbuch (die Handbuchseite kartolin) ist auf diesem Rechner nicht\n"
           "installiert oder kann nicht angezeigt werden.\n"
           "\n"
           "Tasten\n"
           "  F1        diese Hilfe\n"
           "  F2        Satz bearbeiten (Datenerfassung)\n"
           "  F3        Datei öffnen\n"
           "  Alt+F4    Beenden\n"
           "  F10, Alt  die Menüleiste; Pfeiltasten wählen, Esc verlässt sie\n"
           "\n"
           "Menüs\n"
           "  Datei       Öffnen, Speichern unter, Drucken, die zuletzt\n"
           "              geöffneten Dateien, Beenden\n"
           "  Satz        Bearbeiten: Datensätze ansehen, ändern, neu anlegen,\n"
           "              suchen und als gelöscht markieren\n"
           "  Optionen    Layout und Vorgaben für Druck und Suche\n"
           "  Datenbank   gelöschte Sätze endgültig entfernen\n"
           "  Extras      Exportieren, Importieren, Etiketten drucken,\n"
           "              Drucker einrichten\n"
           "\n"
           "Die Befehle ohne Fenster zeigt \"kartolin --help\".\n";
}
