// SPDX-License-Identifier: GPL-3.0-or-later
// A record's kept card brought in step with the record (see
// exchange/kept_card.h).
#include "exchange/kept_card.h"

#include "exchange/card_update.h"
#include "store/identity_store.h"

namespace exchange {

std::string cardInStep(std::string_view kept, std::uint64_t keptHash, const AddressRecord& record,
                       const AddressRecord* before) {
    if (kept.empty()) return {};
    if (keptHash == store::recordHash(record)) return std::string(kept);
    const AddressRecord projected =
        before != nullptr && keptHash == store::recordHash(*before) ? *before : recordOfCard(kept);
    CardUpdate update;
    if (!updateCard(kept, projected, record, update)) return {};
    return std::move(update.card);
}

}  // namespace exchange
