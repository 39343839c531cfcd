// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin search: the window's search over an address file, every hit
// printed as the hit list's line behind its record number, or only their
// number.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/search_options.h"
#include "search/scan.h"

namespace cli {

namespace {

struct HitPrinter {
    Output* out;
    char line[HIT_LINE_SIZE];
    std::string text;
};

void printHit(void* context, const AddressRecord& r, std::int32_t index) {
    auto* p = static_cast<HitPrinter*>(context);
    buildHitLine(r, p->line);
    p->text = std::to_string(index + 1);
    p->text += '\t';
    p->text += shown(p->line);
    p->text += '\n';
    p->out->put(p->text);
}

}  // namespace

int runSearch(int argc, char** argv) {
    SearchOptions options;
    bool count = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--count") {
            count = true;
            return std::nullopt;
        }
        std::string error;
        switch (takeSearchOption(arg, options, error)) {
            case OptionParse::Taken: return std::nullopt;
            case OptionParse::Failed: return fail("search: " + error);
            case OptionParse::NotMine: break;
        }
        return fail("search: unbekannte Option \"" + std::string(arg) + "\"");
    });
    if (stop) return *stop;
    if (files.size() != 1) return fail("search: genau eine Adressdatei angeben (Hilfe: kartolin --help)");
    if (!options.any()) return fail("search: mindestens ein Suchtext angeben (--name=T … --telefon=T)");

    store::AddressFile file;
    if (!openAddressFileForReading(file, files[0])) return EXIT_ERROR;
    if (!looksLikeAddressRecords(file)) return fail(files[0] + ": ist keine Adressdatei");

    SearchKeys keys;
    makeSearchKeys(options.criteria, keys);
    Output out(1);
    HitPrinter printer{&out, {}, {}};
    const std::int64_t hits = scanAddressFd(file.fd(), file.recordCount(), keys, options.includeDeleted,
                                            count ? nullptr : printHit, &printer);
    if (hits < 0) return fail(syserr::Error{"kann nicht gelesen werden", files[0], errno});
    if (count) out.put(std::to_string(hits) + "\n");
    if (const int err = out.finish(); err != 0) return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return hits > 0 ? EXIT_DONE : EXIT_CHANGED;
}

}  // namespace cli
