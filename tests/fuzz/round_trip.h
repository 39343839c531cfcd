// SPDX-License-Identifier: GPL-3.0-or-later
// What the vCard and CSV targets share: the records an import makes of the
// cards, and the check that records read back from their own export are the
// ones written.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/countries.h"
#include "base/ansi.h"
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

// The start of both targets: the first byte picks the character set the
// file is read in, the rest is the file, read by `read` (readVCards,
// readCsv); the records an import makes of its cards, each change on the
// way with its report line.  False when the reader refuses the file (it
// says why).
template <typename Read>
bool importedRecords(const std::uint8_t* data, std::size_t size, Read read, std::vector<AddressRecord>& records) {
    Input in(data, size);
    static const exchange::Charset sets[] = {exchange::Charset::Utf8, exchange::Charset::Windows1252,
                                             exchange::Charset::Latin1, exchange::Charset::Cp850};
    const exchange::Charset charset = sets[in.byte() % 4];
    const std::string bytes = in.rest();
    std::vector<exchange::Card> cards;
    std::string error;
    if (!read(bytes, charset, cards, error)) {
        FUZZ_CHECK(!error.empty(), "a refusal says why");
        return false;
    }
    std::vector<exchange::Change> changes;
    records = recordsOf(cards, changes);
    for (const exchange::Change& c : changes) FUZZ_CHECK(!exchange::reportLine(c).empty(), "a report line");
    return true;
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
