// Finding and starting the window program from the command line.
#pragma once

#include <string>

namespace cli {

// The window program beside this executable (the build tree) or, installed,
// in ../libexec/kartolin/ relative to its directory.  Empty when neither
// exists.
std::string windowProgramPath();

// Replaces this process by the window program with the same arguments.
// Returns only when that failed (with a German message on standard error):
// the exit status to end with.
int runWindowProgram(char** argv);

}  // namespace cli
