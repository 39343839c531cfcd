// SPDX-License-Identifier: GPL-3.0-or-later
// The search's criteria beyond the record: an e-mail address and a
// company, matched in each record's whole card (the one kept beside it in
// the identity store, and the labelled lines of its remark, which is the
// card of a record that has none kept).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/search_options.h"
#include "store/address_file.h"
#include "store/address_record.h"
#include "store/identity_store.h"

namespace ops {

class CardCriteria {
public:
    // Reads the identity store beside `file` where the options ask for a
    // card's property (without them nothing is read, and SQLite is not
    // loaded); false with a German `error` when it cannot be read.
    bool open(const SearchOptions& options, const std::string& path, const store::AddressFile& file,
              std::string& error);
    bool active() const { return active_; }
    // Whether record n (`r`) has an e-mail address and a company holding
    // the texts asked for (ASCII letters in either case).  From any number
    // of threads at once.
    bool matches(std::int32_t n, const AddressRecord& r) const;

private:
    bool active_ = false;
    std::string email_, firma_;  // upper case
    store::IdentityStore ids_;
    // Record n's kept card holds the e-mail address / the company asked for.
    static constexpr std::uint8_t EMAIL = 1, FIRMA = 2;
    std::vector<std::uint8_t> hits_;
};

}  // namespace ops
