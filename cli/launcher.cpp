// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the helper programs from the command line.
#include "cli/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/system_error.h"
#include "cli/common.h"
#include "ops/helper_programs.h"

namespace cli {

namespace {

int runProgram(const std::string& path, char** argv) {
    ::execv(path.c_str(), argv);
    return fail(syserr::Error{"kann nicht gestartet werden", path, errno}.message());
}

}  // namespace

int runWindowProgram(char** argv) {
    const std::string path = ops::helperProgramPath("kartolin-gui", argv[0]);
    if (path.empty()) return fail("Das Fensterprogramm kartolin-gui wurde nicht gefunden.");
    return runProgram(path, argv);
}

int runSyncProgram(char** argv) {
    const std::string path = ops::helperProgramPath("kartolin-sync", argv[0]);
    if (path.empty()) return fail("Das Abgleichprogramm kartolin-sync wurde nicht gefunden.");
    return runProgram(path, argv);
}

}  // namespace cli
