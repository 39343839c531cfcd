// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin export: its arguments, and the export's lines and status.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "exchange/charset.h"
#include "ops/export.h"

namespace cli {

using Format = ops::ExportFormat;

int runExport(int argc, char** argv) {
    Format format = Format::VCard4;
    bool withDeleted = false;
    bool ansiOut = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--format=vcard" || arg == "--format=vcard4") {
            format = Format::VCard4;
        } else if (arg == "--format=vcard3") {
            format = Format::VCard3;
        } else if (arg == "--format=vcard21") {
            format = Format::VCard21;
        } else if (arg == "--format=csv") {
            format = Format::Csv;
        } else if (arg == "--deleted") {
            withDeleted = true;
        } else if (arg.substr(0, 11) == "--encoding=") {
            exchange::Charset cs;
            if (!exchange::charsetByName(arg.substr(11), cs) ||
                (cs != exchange::Charset::Utf8 && cs != exchange::Charset::Windows1252))
                return fail("export: Zeichensatz \"" + std::string(arg.substr(11)) +
                            "\" wird nicht geschrieben (utf-8 oder windows-1252)");
            ansiOut = cs == exchange::Charset::Windows1252;
        } else if (arg.substr(0, 9) == "--format=") {
            return fail("export: unbekanntes Format \"" + std::string(arg.substr(9)) + "\" (vcard, vcard3, vcard21 oder csv)");
        } else {
            return fail("export: unbekannte Option \"" + std::string(arg) + "\"");
        }
        return std::nullopt;
    });
    if (stop) return *stop;
    if (files.empty() || files.size() > 2)
        return fail("export: eine Adressdatei und höchstens ein Ziel angeben (Hilfe: kartolin --help)");
    if (ansiOut && format != Format::Csv) return fail("export: vCards werden immer in UTF-8 geschrieben");
    ops::ExportRequest request;
    request.format = format;
    request.withDeleted = withDeleted;
    request.ansiOut = ansiOut;
    request.source = files[0];
    if (files.size() == 2) request.target = files[1];
    PrintedReport report;
    return exitStatus(ops::exportAddresses(request, report).outcome);
}

}  // namespace cli
