// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin check: its argument, and the check's lines on standard output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "ops/check.h"

namespace cli {

int runCheck(int argc, char** argv) {
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [](std::string_view arg) -> std::optional<int> {
        return fail("check: unbekannte Option \"" + std::string(arg) + "\"");
    });
    if (stop) return *stop;
    if (files.size() != 1) return fail("check: genau eine Adressdatei angeben (Hilfe: kartolin --help)");
    PrintedReport report;
    const ops::CheckResult result = ops::checkAddressFile(files[0], report);
    if (result.outcome == ops::Outcome::Failed) return EXIT_ERROR;
    Output out(1);
    for (const std::string& line : ops::checkLines(files[0], result)) out.put(line + "\n");
    if (const int err = out.finish(); err != 0)
        return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return exitStatus(result.outcome);
}

}  // namespace cli
