// SPDX-License-Identifier: GPL-3.0-or-later
// What the vCard and CSV targets share: the records an import makes of the
// cards, and the check that records read back from their own export are the
// ones written.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/countries.h"
#include "platform/ansi.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline std::vector<AddressRecord> recordsOf(const std::vector<exchange::Card>& cards,
                                            std::vector<exchange::Change>& changes) {
    std::vector<AddressRecord> records;
    for (const exchange::Card& c : cards) {
        // A card the reader could not read is reported, never imported.
        FUZZ_CHECK(!exchange::skippedLine(c).empty(), "a skipped card's report line");
        if (c.skipped.empty()) records.push_back(exchange::recordFromCard(c, changes));
    }
    return records;
}

// `again` read back from the export of `written`, nothing reported on the
// way.  The one change reading may make: a country the field holds by a
// name or code the table knows ("Deu", "AT") comes back as the table's
// code, as the import takes every country.
inline void expectSameRecords(const std::string& which, const std::vector<AddressRecord>& written,
                              const std::vector<AddressRecord>& again,
                              const std::vector<exchange::Change>& changes, bool deletedMarkKept) {
    FUZZ_CHECK(changes.empty(), which + ": " + exchange::reportLine(changes.front()));
    FUZZ_CHECK(again.size() == written.size(), which + ": as many cards as records");
    for (std::size_t i = 0; i < written.size(); ++i) {
        AddressRecord want = written[i];
        if (!deletedMarkKept) want.geloescht = 0;
        const std::string_view code = exchange::countryCode(utf8FromAnsi(fieldText(want.land)));
        if (!code.empty()) {
            std::memset(want.land, 0, sizeof want.land);
            std::memcpy(want.land, code.data(), std::min(code.size(), sizeof want.land - 1));
        }
        FUZZ_CHECK(std::memcmp(&want, &again[i], sizeof want) == 0,
                   which + ": record " + std::to_string(i + 1) + " comes back the same:\n  " +
                       escaped(&want, sizeof want) + "\n  " + escaped(&again[i], sizeof again[i]));
    }
}

}  // namespace fuzz
