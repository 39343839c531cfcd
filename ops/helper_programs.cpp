// SPDX-License-Identifier: GPL-3.0-or-later
// Where the helper programs are (see ops/helper_programs.h).
#include "ops/helper_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace ops {

namespace {


// Where the installed helper programs lie, seen from the launcher's
// directory, and where the installation put them.
#ifndef KARTOLIN_LIBEXEC_FROM_BIN
#define KARTOLIN_LIBEXEC_FROM_BIN "../libexec/kartolin"
#endif
#ifndef KARTOLIN_LIBEXEC_INSTALLED
#define KARTOLIN_LIBEXEC_INSTALLED "/usr/local/libexec/kartolin"
#endif

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string directoryOfPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The directories the launcher may lie in, best first: its executable's
// real path (where the system tells it), the real path of argv[0], and of
// the program of that name on PATH.  A hard link elsewhere can name a
// directory without the helpers; the next candidates follow.
std::vector<std::string> launcherDirectories(const char* argv0) {
    std::vector<std::string> dirs;
    auto add = [&](const std::string& executable) {
        if (executable.empty()) return;
        const std::string dir = directoryOfPath(executable);
        for (const std::string& d : dirs)
            if (d == dir) return;
        dirs.push_back(dir);
    };
    add(realPath("/proc/self/exe"));
    const std::string_view name = argv0 ? argv0 : "";
    if (name.find('/') != std::string_view::npos) {
        add(realPath(std::string(name)));
    } else if (!name.empty()) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            const std::string candidate = (entry.empty() ? std::string(".") : std::string(entry)) + "/" + std::string(name);
            if (isExecutableFile(candidate)) {
                add(realPath(candidate));
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return dirs;
}


}  // namespace

std::string helperProgramPath(const std::string& name, const char* argv0) {
    const std::vector<std::string> dirs = launcherDirectories(argv0);
    // Beside the launcher only in the build tree: elsewhere a stray copy
    // there must not win over the installed program.
    for (const std::string& dir : dirs)
        if (::access((dir + "/" + BUILD_TREE_MARKER).c_str(), F_OK) == 0 && isExecutableFile(dir + "/" + name))
            return dir + "/" + name;
    for (const std::string& dir : dirs) {
        const std::string installed = dir + "/" KARTOLIN_LIBEXEC_FROM_BIN "/" + name;
        if (isExecutableFile(installed)) return realPath(installed);
    }
    const std::string compiledIn = KARTOLIN_LIBEXEC_INSTALLED "/" + name;
    return isExecutableFile(compiledIn) ? compiledIn : std::string();
}

}  // namespace ops
