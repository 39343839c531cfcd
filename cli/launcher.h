// Finding and starting the window program from the command line.
#pragma once

#include <string>

namespace cli {

// A helper program (the window, the synchronisation) beside this
// executable (the build tree) or, installed, in ../libexec/kartolin/
// relative to its directory.  Empty when neither exists.
std::string helperProgramPath(const std::string& name);
std::string windowProgramPath();

// Replaces this process by the window program with the same arguments.
// Returns only when that failed (with a German message on standard error):
// the exit status to end with.
int runWindowProgram(char** argv);
// The same for "kartolin sync", whose program alone loads the network's
// libraries.
int runSyncProgram(char** argv);

}  // namespace cli
