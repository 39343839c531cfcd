// Finding and starting the window program from the command line.
#include "cli/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli {

namespace {

std::string selfDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        }
        buf.resize(buf.size() * 2);
    }
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Where the installed helper programs lie, seen from the launcher's
// directory.
#ifndef KARTOLIN_LIBEXEC_FROM_BIN
#define KARTOLIN_LIBEXEC_FROM_BIN "../libexec/kartolin"
#endif

int runProgram(const std::string& path, char** argv) {
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "kartolin: %s kann nicht gestartet werden (Fehler %d: %s).\n", path.c_str(), errno,
                 std::strerror(errno));
    return 2;
}

}  // namespace

std::string helperProgramPath(const std::string& name) {
    const std::string dir = selfDirectory();
    if (dir.empty()) return {};
    const std::string candidates[] = {dir + "/" + name, dir + "/" KARTOLIN_LIBEXEC_FROM_BIN "/" + name};
    for (const std::string& c : candidates)
        if (isExecutable(c)) return c;
    return {};
}

std::string windowProgramPath() { return helperProgramPath("kartolin-gui"); }

int runWindowProgram(char** argv) {
    const std::string path = windowProgramPath();
    if (path.empty()) {
        std::fputs("kartolin: Das Fensterprogramm kartolin-gui wurde nicht gefunden.\n", stderr);
        return 2;
    }
    return runProgram(path, argv);
}

int runSyncProgram(char** argv) {
    const std::string path = helperProgramPath("kartolin-sync");
    if (path.empty()) {
        std::fputs("kartolin: Das Abgleichprogramm kartolin-sync wurde nicht gefunden.\n", stderr);
        return 2;
    }
    return runProgram(path, argv);
}

}  // namespace cli
