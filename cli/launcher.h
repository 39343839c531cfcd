// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and starting the helper programs (the window, the
// synchronisation) from the command line.
#pragma once

#include <string>

namespace cli {

// Where a helper program is: in the build tree (marked by the file
// BUILD_TREE_MARKER beside the launcher) beside the launcher; installed, at
// the installed place relative to the launcher's directory, the launcher
// found by its real path, then through `argv0` and PATH; last at the place
// compiled in at build time.  Empty when none holds it.
std::string helperProgramPath(const std::string& name, const char* argv0);

// The file the build writes beside the programs it makes; never installed.
constexpr const char* BUILD_TREE_MARKER = ".kartolin-build-tree";

// Replaces this process by the window program with the same arguments.
// Returns only when that failed (with a German message on standard error):
// the exit status to end with.
int runWindowProgram(char** argv);
// The same for "kartolin sync", whose program alone loads the network's
// libraries.
int runSyncProgram(char** argv);

}  // namespace cli
