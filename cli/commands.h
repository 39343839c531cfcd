// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's commands on address files.
#pragma once

#include <string>
#include <string_view>

namespace cli {

struct Command {
    const char* name;
    // Runs with the arguments behind the command's name; returns the exit
    // status.
    int (*run)(int argc, char** argv);
};

// The command of that name, or null.
const Command* findCommand(std::string_view name);

// The text of "kartolin --help".
const char* helpText();

}  // namespace cli

namespace cli {

// The commands behind their names; each returns the exit status.
int runExport(int argc, char** argv);
int runImport(int argc, char** argv);
int runCheck(int argc, char** argv);
int runSearch(int argc, char** argv);
int runDuplicates(int argc, char** argv);

}  // namespace cli
