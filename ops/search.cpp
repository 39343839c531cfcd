// SPDX-License-Identifier: GPL-3.0-or-later
// The search over an address file (see ops/search.h).
#include "ops/search.h"

#include <fcntl.h>

#include <algorithm>
#include <string>

#include "ops/address_files.h"
#include "ops/card_search.h"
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

// Blocks the calling thread reads alone, one after the other, when the
// file's start is not in the page cache (about 10 MB).  Workers that all
// start on a file the system has not begun to read lose time against one
// stream, whose read-ahead grows to its full size within these blocks;
// once it is under way, the workers keep more of the file coming than one
// reader would.
constexpr std::int32_t ALONE_BLOCKS = 16;

// The pass over a file whose start is read from the disk: the first blocks
// on the calling thread, the rest on the workers, every block taken in the
// file's order.  Returns 0 or the errno of a failed read.
template <typename MakeWork, typename Take>
int coldPass(const store::AddressFile& file, std::int32_t records, MakeWork makeWork, Take take) {
    const std::int32_t head = std::min(records, ALONE_BLOCKS * BLOCK_RECORDS);
    bool go = true, ended = false;
    const int e = forEachBlock<BlockHits>(file, head, 0, makeWork, [&](const BlockRead& b, BlockHits& h) {
        ended = b.shortRead;
        return go = take(b, h);
    });
    if (e != 0 || !go || ended || head >= records) return e;
    return forEachBlock<BlockHits>(file, records, workerThreads(records), makeWork, take, ALONE_BLOCKS);
}

}  // namespace

SearchResult searchAddresses(const SearchRequest& request, Report& report, const HitLines& lines) {
    SearchResult result;
    store::AddressFile file;
    if (!openForReading(file, request.path, report)) return result;
    // Said before the first read, so that the read-ahead starts at its full
    // size: the file is read once from its start.
    (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!looksLikeAddressRecords(file)) return report.fail(request.path + ": ist keine Adressdatei"), result;
    const SearchCriteria& criteria = request.selection.search.criteria;
    if (request.selection.similar && criteria.name[0] == '\0' && criteria.vorname[0] == '\0')
        return report.fail("search: --similar vergleicht Name und Vorname nach dem Klang: --name=T oder --vorname=T "
                           "angeben"),
               result;
    // --email and --firma are matched in the records' whole cards.
    CardCriteria cards;
    if (std::string error; !cards.open(request.selection.search, request.path, file, error))
        return report.fail(error), result;
    Picker picker(request.selection);
    if (cards.active()) picker.alsoMatching(&cards);
    // The blocks are read and tested on several threads (a file read from
    // the disk starts on one); the hits are counted, or their lines handed
    // on in the records' order.
    const std::int32_t records = file.recordCount();
    const auto makeWork = [&] { return HitLister{&picker, !request.countOnly, {}, nullptr}; };
    const auto list = [&](const BlockRead&, BlockHits& h) {
        result.hits += h.count;
        return lines(h.text);
    };
    const auto add = [&](const BlockRead&, BlockHits& h) {
        result.hits += h.count;
        return true;
    };
    const std::int64_t start = std::int64_t(std::min(records, ALONE_BLOCKS * BLOCK_RECORDS)) * RECORD_SIZE;
    const bool cold = !startIsCached(file.fd(), start);
    int readError = 0;
    if (cold && request.countOnly) readError = coldPass(file, records, makeWork, add);
    else if (cold) readError = coldPass(file, records, makeWork, list);
    else if (request.countOnly)
        readError = eachBlockAtOnce<BlockHits>(file, records, workerThreads(records), makeWork, add);
    else readError = forEachBlock<BlockHits>(file, records, workerThreads(records), makeWork, list);
    if (readError != 0) return report.fail(syserr::Error{"kann nicht gelesen werden", request.path, readError}), result;
    result.outcome = result.hits > 0 ? Outcome::Clean : Outcome::Remarks;
    return result;
}

}  // namespace ops
