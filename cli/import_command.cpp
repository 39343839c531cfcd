// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin import: its arguments, and the import's report and status.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "exchange/charset.h"
#include "ops/import.h"

namespace cli {

using Format = ops::ImportFormat;

int runImport(int argc, char** argv) {
    Format format = Format::Guess;
    exchange::Charset charset = exchange::Charset::Utf8;
    bool dryRun = false;
    bool noWait = false;
    bool appendAll = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--format=vcard") {
            format = Format::VCard;
        } else if (arg == "--format=csv") {
            format = Format::Csv;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--no-wait") {
            noWait = true;
        } else if (arg == "--append") {
            appendAll = true;
        } else if (arg.substr(0, 11) == "--encoding=") {
            if (!exchange::charsetByName(arg.substr(11), charset))
                return fail("import: unbekannter Zeichensatz \"" + std::string(arg.substr(11)) +
                            "\" (jeder Name, den iconv -l nennt, z. B. utf-8, windows-1252, iso-8859-15)");
        } else if (arg.substr(0, 9) == "--format=") {
            return fail("import: unbekanntes Format \"" + std::string(arg.substr(9)) + "\" (vcard oder csv)");
        } else {
            return fail("import: unbekannte Option \"" + std::string(arg) + "\"");
        }
        return std::nullopt;
    });
    if (stop) return *stop;
    if (files.size() != 2) return fail("import: eine Quelle und eine Adressdatei angeben (Hilfe: kartolin --help)");
    ops::ImportRequest request;
    request.format = format;
    request.charset = charset;
    request.dryRun = dryRun;
    request.noWait = noWait;
    request.appendAll = appendAll;
    request.source = files[0];
    request.target = files[1];
    PrintedReport report;
    return exitStatus(ops::importCards(request, report).outcome);
}

}  // namespace cli
