// SPDX-License-Identifier: GPL-3.0-or-later
// What the two command lines (kartolin's commands and the window program's
// "labels") share: their exit statuses, the report printed on standard
// error, and the walk over their arguments.  The use cases themselves
// never print and never end the process; a command line hands them a
// PrintedReport and turns their outcome into its status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/output.h"
#include "ops/report.h"

namespace ops {

// Exit statuses of the commands.
constexpr int EXIT_DONE = 0;     // done; nothing changed on the way
constexpr int EXIT_CHANGED = 1;  // done with changes, no hits, an unsound file
constexpr int EXIT_ERROR = 2;    // bad input or a failure; nothing written

// The exit status a use case's outcome gives.
int exitStatus(Outcome outcome);

// "kartolin: " + text + "\n" on standard error.  The line is shown safely
// (syserr::shown): a name in it with a line break or bytes that are not
// UTF-8 cannot break it or steer the terminal.
void printMessage(const std::string& text);

// The lines of a use case as a command line shows them: the import's report
// on its cards on standard error as they stand, every other line as
// printMessage prints it, at once (a wait for a lock is seen while it
// lasts).
class PrintedReport final : public Report {
public:
    PrintedReport() : cards_(2) {}
    void put(const Line& line) override;

private:
    Output cards_;
};

// Walks a command's arguments in order: the operands (file names, "-" alone,
// and everything after "--") go into `files`; each option is handed to
// `option`, which returns nothing to go on or the exit status to end with.
template <typename Option>
std::optional<int> takeArguments(int argc, char** argv, std::vector<std::string>& files, Option&& option) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-')
            files.emplace_back(arg);
        else if (arg == "--")
            optionsEnd = true;
        else if (std::optional<int> status = option(arg))
            return status;
    }
    return std::nullopt;
}

}  // namespace ops
