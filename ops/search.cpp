// SPDX-License-Identifier: GPL-3.0-or-later
// The search over an address file (see ops/search.h).
#include "ops/search.h"

#include <fcntl.h>

#include <string>

#include "ops/address_files.h"
#include "ops/record_blocks.h"
#include "search/scan.h"

namespace ops {

namespace {

// A block's hits: their number, and their lines when they are listed.
struct BlockHits {
    std::int64_t count = 0;
    std::string text;
};

// What a worker reuses from block to block.
struct HitLister {
    const Picker* picker;
    bool listed;
    char line[HIT_LINE_SIZE];
    std::string* into = nullptr;

    static void hit(void* context, const AddressRecord& r, std::int32_t index) {
        auto* l = static_cast<HitLister*>(context);
        buildHitLine(r, l->line);
        std::string& text = *l->into;
        text += std::to_string(index + 1);
        text += '\t';
        text += shownAnsi(l->line);
        text += '\n';
    }
    void operator()(const BlockRead& block, BlockHits& out) {
        out.text.clear();
        into = &out.text;
        out.count = picker->scan(block.records, block.count, block.first - 1, listed ? hit : nullptr, this);
    }
};

}  // namespace

SearchResult searchAddresses(const SearchRequest& request, Report& report, const HitLines& lines) {
    SearchResult result;
    store::AddressFile file;
    if (!openForReading(file, request.path, report)) return result;
    if (!looksLikeAddressRecords(file)) return report.fail(request.path + ": ist keine Adressdatei"), result;
    const SearchCriteria& criteria = request.selection.search.criteria;
    if (request.selection.similar && criteria.name[0] == '\0' && criteria.vorname[0] == '\0')
        return report.fail("search: --similar vergleicht Name und Vorname nach dem Klang: --name=T oder --vorname=T "
                           "angeben"),
               result;
    const Picker picker(request.selection);
    // The blocks are read and tested on several threads; the hits are
    // counted, or their lines handed on in the records' order.
    (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::int32_t records = file.recordCount();
    const auto makeWork = [&] { return HitLister{&picker, !request.countOnly, {}, nullptr}; };
    const int readError =
        request.countOnly
            ? eachBlockAtOnce<BlockHits>(file, records, workerThreads(records), makeWork,
                                         [&](const BlockRead&, BlockHits& h) { result.hits += h.count; })
            : forEachBlock<BlockHits>(file, records, workerThreads(records), makeWork,
                                      [&](const BlockRead&, BlockHits& h) {
                                          result.hits += h.count;
                                          return lines(h.text);
                                      });
    if (readError != 0) return report.fail(syserr::Error{"kann nicht gelesen werden", request.path, readError}), result;
    result.outcome = result.hits > 0 ? Outcome::Clean : Outcome::Remarks;
    return result;
}

}  // namespace ops
