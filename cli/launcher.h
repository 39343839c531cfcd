// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the helper programs (the window, the synchronisation) from the
// command line; ops/helper_programs.h finds them.
#pragma once

namespace cli {

// Replaces this process by the window program with the same arguments.
// Returns only when that failed (with a German message on standard error):
// the exit status to end with.
int runWindowProgram(char** argv);
// The same for "kartolin sync", whose program alone loads the network's
// libraries.
int runSyncProgram(char** argv);

}  // namespace cli
