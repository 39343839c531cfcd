// SPDX-License-Identifier: GPL-3.0-or-later
// Which records of an address file a request picks (see ops/selection.h).
#include "ops/selection.h"

#include <algorithm>

#include "ops/card_search.h"
#include "ops/record_blocks.h"

namespace ops {

// Picks records in two stages: a scan by search keys finds candidates, and the tests by sound,
// chosen number and whole card then run on those hits alone. With `similar`, the constructor
// blanks Name and Vorname in its copy of the criteria, so that the keys do not test their spelling
// too. Scanning only reads the picker, so the workers of forEachPicked share one; each copies its
// hits into the block's result, which the calling thread hands out in file order.
Picker::Picker(const Selection& selection) : includeDeleted_(selection.search.includeDeleted), only_(selection.only) {
    SearchCriteria criteria = selection.search.criteria;
    if (selection.similar) {
        if (criteria.name[0] != '\0') name_.emplace(fieldText(criteria.name));
        if (criteria.vorname[0] != '\0') vorname_.emplace(fieldText(criteria.vorname));
        criteria.name[0] = criteria.vorname[0] = '\0';
    }
    makeSearchKeys(criteria, keys_);
}

// One scan's hits through the tests the search's keys do not make.
struct Picker::Pass {
    const Picker& picker;
    ScanHit onHit;
    void* context;
    std::int64_t picked = 0;

    static void hit(void* self, const AddressRecord& r, std::int32_t index) {
        auto* p = static_cast<Pass*>(self);
        const Picker& k = p->picker;
        if (k.name_ && !k.name_->matches(fieldText(r.name))) return;
        if (k.vorname_ && !k.vorname_->matches(fieldText(r.vorname))) return;
        // Indexes count from 0 and the chosen numbers from 1: index 16 is looked up as 17. The
        // binary search relies on the list being ascending.
        if (!k.only_.empty() && !std::binary_search(k.only_.begin(), k.only_.end(), index + 1)) return;
        if (k.cards_ != nullptr && !k.cards_->matches(index + 1, r)) return;
        ++p->picked;
        if (p->onHit != nullptr) p->onHit(p->context, r, index);
    }
};

std::int64_t Picker::scan(const AddressRecord* records, std::int32_t count, std::int32_t firstIndex, ScanHit onHit,
                          void* context) const {
    // With no further test the keys decide alone, and the caller's callback goes straight to the
    // scan.
    if (!name_ && !vorname_ && only_.empty() && cards_ == nullptr)
        return scanRecords(records, count, firstIndex, keys_, includeDeleted_, onHit, context);
    Pass pass{*this, onHit, context};
    scanRecords(records, count, firstIndex, keys_, includeDeleted_, Pass::hit, &pass);
    // The scan's own count would include hits that Pass::hit turned away.
    return pass.picked;
}

namespace {

// A block's picked records, copied: the block's buffer is the worker's
// again when the calling thread takes them.
struct Picked {
    std::vector<std::int32_t> indexes;
    std::vector<AddressRecord> records;
};

struct PickWork {
    const Picker* picker;
    static void hit(void* into, const AddressRecord& r, std::int32_t index) {
        auto* p = static_cast<Picked*>(into);
        p->indexes.push_back(index);
        p->records.push_back(r);
    }
    void operator()(const BlockRead& block, Picked& out) {
        // The result is reused for later blocks; hits left in it would be handed out again.
        out.indexes.clear();
        out.records.clear();
        // The second block's first record is 2049, so its indexes start at 2048; forEachPicked
        // adds the 1 back.
        picker->scan(block.records, block.count, block.first - 1, hit, &out);
    }
};

}  // namespace

int forEachPicked(const store::AddressFile& file, const Picker& picker,
                  const std::function<bool(std::int32_t n, const AddressRecord& r)>& take) {
    const std::int32_t records = file.recordCount();
    return forEachBlock<Picked>(file, records, workerThreads(records), [&] { return PickWork{&picker}; },
                                [&](const BlockRead&, Picked& p) {
                                    for (std::size_t i = 0; i < p.indexes.size(); ++i)
                                        if (!take(p.indexes[i] + 1, p.records[i])) return false;
                                    return true;
                                });
}

}  // namespace ops
