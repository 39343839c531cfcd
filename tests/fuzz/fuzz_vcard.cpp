// SPDX-License-Identifier: GPL-3.0-or-later
// vCards from outside: whatever the reader takes, it takes without a crash,
// and the records it gives, written as vCard 4.0 and 3.0, read back to the
// same records with nothing to report.  The first byte picks the character
// set text is taken in when a card names none.
#include <cstring>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/vcard.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<AddressRecord> records;
    if (!fuzz::importedRecords(data, size, exchange::readVCards, records)) return 0;

    for (const exchange::VCardVersion version : {exchange::VCardVersion::V4, exchange::VCardVersion::V3}) {
        const std::string which = version == exchange::VCardVersion::V4 ? "4.0" : "3.0";
        std::string out;
        for (const AddressRecord& r : records) out += exchange::writeVCard(exchange::cardFromRecord(r), version);
        if (records.empty()) continue;
        FUZZ_CHECK(exchange::looksLikeVCard(out), which + ": the export looks like vCards");
        std::vector<exchange::Card> back;
        std::string backError;
        FUZZ_CHECK(exchange::readVCards(out, exchange::Charset::Utf8, back, backError), which + ": " + backError);
        std::vector<exchange::Change> backChanges;
        const std::vector<AddressRecord> again = fuzz::recordsOf(back, backChanges);
        fuzz::expectSameRecords(which, records, again, backChanges, false);
    }
    return 0;
}
