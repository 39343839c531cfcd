// SPDX-License-Identifier: GPL-3.0-or-later
// Which records of an address file a request picks: the search's criteria
// (by the window's search rules, or Name and Vorname by how they sound),
// the deleted ones or not, and the records a user chose.  The search and
// the labels pick their records so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ops/search_options.h"
#include "search/phonetic.h"
#include "search/scan.h"
#include "store/address_file.h"

namespace ops {

class CardCriteria;

struct Selection {
    SearchOptions search;  // no criterion: every record
    // Name and Vorname are tested by how they sound, the other criteria as
    // always (they pick the records first).
    bool similar = false;
    // When not empty, only these records (numbers from 1, ascending).
    std::vector<std::int32_t> only;
};

// The selection made ready for the test of many records; used by several
// threads at once, it changes nothing.
class Picker {
public:
    explicit Picker(const Selection& selection);
    // The records must also match these criteria of their whole cards
    // (`cards` outlives the picker; null: none).
    void alsoMatching(const CardCriteria* cards) { cards_ = cards; }
    // Tests `count` records that lie in memory, the first of them record
    // `firstIndex` (0-based) of its file; calls `onHit` for each picked one
    // in order with its 0-based index.  The number picked.
    std::int64_t scan(const AddressRecord* records, std::int32_t count, std::int32_t firstIndex, ScanHit onHit,
                      void* context) const;

private:
    struct Pass;
    SearchKeys keys_;
    bool includeDeleted_;
    std::optional<phonetic::SoundsLike> name_, vorname_;
    std::vector<std::int32_t> only_;
    const CardCriteria* cards_ = nullptr;
};

// The picked records of `file` in the file's order, handed to `take` (with
// their numbers from 1) on the calling thread while the blocks are read
// and tested on several threads; `take` returns false to stop.  0, or the
// errno of a read that failed.
int forEachPicked(const store::AddressFile& file, const Picker& picker,
                  const std::function<bool(std::int32_t n, const AddressRecord& r)>& take);

}  // namespace ops
