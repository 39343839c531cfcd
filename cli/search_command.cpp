// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin search: the window's search over an address file, every hit
// printed as the hit list's line behind its record number, or only their
// number.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "ops/card_search.h"
#include "ops/record_blocks.h"
#include "ops/search_options.h"
#include "search/phonetic.h"
#include "search/scan.h"

namespace cli {

using ops::BlockRead;
using ops::eachBlockAtOnce;
using ops::forEachBlock;
using ops::OptionParse;
using ops::SearchOptions;
using ops::takeSearchOption;
using ops::workerThreads;

namespace {

// A block's hits: their number, and their lines when they are listed.
struct BlockHits {
    std::int64_t count = 0;
    std::string text;
};

// With --similar: Name and Vorname are tested by how they sound, the other
// criteria as always (they pick the records first).
struct SimilarNames {
    std::optional<phonetic::SoundsLike> name, vorname;
    bool matches(const AddressRecord& r) const {
        return (!name || name->matches(fieldText(r.name))) && (!vorname || vorname->matches(fieldText(r.vorname)));
    }
};

// What a worker reuses from block to block.
struct HitLister {
    const SearchKeys* keys;
    bool includeDeleted;
    bool listed;
    const SimilarNames* similar;
    const ops::CardCriteria* cards;
    char line[HIT_LINE_SIZE];
    BlockHits* into = nullptr;

    static void hit(void* context, const AddressRecord& r, std::int32_t index) {
        auto* l = static_cast<HitLister*>(context);
        if (l->similar != nullptr || l->cards != nullptr) {
            if (l->similar != nullptr && !l->similar->matches(r)) return;
            if (l->cards != nullptr && !l->cards->matches(index + 1, r)) return;
            ++l->into->count;
        }
        if (!l->listed) return;
        buildHitLine(r, l->line);
        std::string& text = l->into->text;
        text += std::to_string(index + 1);
        text += '\t';
        text += shown(l->line);
        text += '\n';
    }
    void operator()(const BlockRead& block, BlockHits& out) {
        out.text.clear();
        into = &out;
        out.count = 0;
        const std::int64_t hits =
            scanRecords(block.records, block.count, block.first - 1, *keys, includeDeleted, hit, this);
        if (similar == nullptr && cards == nullptr) out.count = hits;
    }
};

}  // namespace

int runSearch(int argc, char** argv) {
    SearchOptions options;
    bool count = false;
    bool similar = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--count") {
            count = true;
            return std::nullopt;
        }
        if (arg == "--similar") {
            similar = true;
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

    SearchCriteria criteria = options.criteria;
    SimilarNames names;
    if (similar) {
        if (criteria.name[0] == '\0' && criteria.vorname[0] == '\0')
            return fail("search: --similar vergleicht Name und Vorname nach dem Klang: --name=T oder --vorname=T angeben");
        if (criteria.name[0] != '\0') names.name.emplace(fieldText(criteria.name));
        if (criteria.vorname[0] != '\0') names.vorname.emplace(fieldText(criteria.vorname));
        criteria.name[0] = criteria.vorname[0] = '\0';
    }
    SearchKeys keys;
    makeSearchKeys(criteria, keys);
    ops::CardCriteria cards;
    if (std::string error; !cards.open(options, files[0], file, error)) return fail(error);
    Output out(1);
    // The blocks are read and tested on several threads; the hits are
    // counted, or their lines written in the records' order.
    (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::int32_t records = file.recordCount();
    const auto makeWork = [&] { return HitLister{&keys, options.includeDeleted, !count, similar ? &names : nullptr,
                                                  cards.active() ? &cards : nullptr, {}, nullptr}; };
    std::int64_t hits = 0;
    const int readError =
        count ? eachBlockAtOnce<BlockHits>(file, records, workerThreads(records), makeWork,
                                           [&](const BlockRead&, BlockHits& h) { hits += h.count; })
              : forEachBlock<BlockHits>(file, records, workerThreads(records), makeWork,
                                        [&](const BlockRead&, BlockHits& h) {
                                            hits += h.count;
                                            out.put(h.text);
                                            return out.error() == 0;
                                        });
    if (readError != 0) return fail(syserr::Error{"kann nicht gelesen werden", files[0], readError});
    if (count) out.put(std::to_string(hits) + "\n");
    if (const int err = out.finish(); err != 0) return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return hits > 0 ? EXIT_DONE : EXIT_CHANGED;
}

}  // namespace cli
