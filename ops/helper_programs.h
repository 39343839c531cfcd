// SPDX-License-Identifier: GPL-3.0-or-later
// Where the helper programs (the window, the synchronisation) are, for the
// command line that starts them and the window that starts the sync.
#pragma once

#include <string>

namespace ops {

// Where a helper program is: in the build tree (marked by the file
// BUILD_TREE_MARKER beside the launcher) beside the launcher; installed, at
// the installed place relative to the launcher's directory, the launcher
// found by its real path, then through `argv0` and PATH; last at the place
// compiled in at build time.  Empty when none holds it.
std::string helperProgramPath(const std::string& name, const char* argv0);

// The file the build writes beside the programs it makes; never installed.
constexpr const char* BUILD_TREE_MARKER = ".kartolin-build-tree";

}  // namespace ops
