// SPDX-License-Identifier: GPL-3.0-or-later
// A record's kept card brought in step with the record: where the record
// changed since the card was given with it (the window, the old program,
// a bulk change), the properties of the changed fields are written anew
// from the record (updateCard), all others stay.  The export, the sync
// and the window's save take a kept card so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/address_record.h"

namespace exchange {

// The card `kept` (given with the record whose recordHash is `keptHash`)
// for `record` now.  `before`, when known, is the record as it was before
// its last change: where the card was given with it, it is the card's
// projection (else the card's own projection, recordOfCard, stands in).
// Empty when `kept` is empty or no card that can be read.
std::string cardInStep(std::string_view kept, std::uint64_t keptHash, const AddressRecord& record,
                       const AddressRecord* before = nullptr);

}  // namespace exchange
