// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin search: its arguments, and the hits' lines or their number on
// standard output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "ops/search.h"
#include "ops/search_options.h"

namespace cli {

int runSearch(int argc, char** argv) {
    ops::SearchRequest request;
    ops::SearchOptions& options = request.selection.search;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--count") {
            request.countOnly = true;
            return std::nullopt;
        }
        if (arg == "--similar") {
            request.selection.similar = true;
            return std::nullopt;
        }
        std::string error;
        switch (ops::takeSearchOption(arg, options, error)) {
            case ops::OptionParse::Taken: return std::nullopt;
            case ops::OptionParse::Failed: return fail("search: " + error);
            case ops::OptionParse::NotMine: break;
        }
        return fail("search: unbekannte Option \"" + std::string(arg) + "\"");
    });
    if (stop) return *stop;
    if (files.size() != 1) return fail("search: genau eine Adressdatei angeben (Hilfe: kartolin --help)");
    if (!options.any()) return fail("search: mindestens einen Suchtext angeben (--name=T … --telefon=T)");
    request.path = files[0];

    Output out(1);
    PrintedReport report;
    const ops::SearchResult result = ops::searchAddresses(request, report, [&](std::string_view lines) {
        out.put(lines);
        return out.error() == 0;
    });
    if (result.outcome == ops::Outcome::Failed) return EXIT_ERROR;
    if (request.countOnly) out.put(std::to_string(result.hits) + "\n");
    if (const int err = out.finish(); err != 0)
        return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return exitStatus(result.outcome);
}

}  // namespace cli
