// SPDX-License-Identifier: GPL-3.0-or-later
// vCards from outside: whatever the reader takes, it takes without a crash,
// and the records it gives, written as vCard 4.0 and 3.0, read back to the
// same records with nothing to report.  The whole card the reader keeps of
// each projects to its record, and its export in 2.1, 3.0 and 4.0 reads
// back to the same record.  The first byte picks the character set text is
// taken in when a card names none.
#include <cstring>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/card_update.h"
#include "exchange/vcard.h"
#include "exchange/whole_card.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<AddressRecord> records;
    std::vector<exchange::Card> cards;
    const auto read = [&](std::string_view bytes, const exchange::Charset& charset, std::vector<exchange::Card>& out,
                          std::string& error) {
        const bool ok = exchange::readWholeVCards(bytes, charset, out, error);
        for (const exchange::Card& c : out)
            if (c.skipped.empty()) cards.push_back(c);
        return ok;
    };
    if (!fuzz::importedRecords(data, size, read, records)) return 0;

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

    FUZZ_CHECK(cards.size() == records.size(), "a kept card for each record");
    for (std::size_t i = 0; i < cards.size() && i < records.size(); ++i) {
        const AddressRecord projected = exchange::recordOfCard(cards[i].whole);
        FUZZ_CHECK(std::memcmp(&records[i], &projected, sizeof projected) == 0,
                   "the kept card projects to its record: " + cards[i].whole);
        for (const auto version : {exchange::VCardVersion::V21, exchange::VCardVersion::V3, exchange::VCardVersion::V4}) {
            const std::string out = exchange::wholeCard(cards[i].whole, records[i], cards[i].uid, 0, version);
            std::vector<exchange::Card> back;
            std::string backError;
            FUZZ_CHECK(exchange::readVCards(out, exchange::Charset::Utf8, back, backError) && back.size() == 1,
                       "the whole card reads back: " + out);
            std::vector<exchange::Change> backChanges;
            const std::vector<AddressRecord> again = fuzz::recordsOf(back, backChanges);
            FUZZ_CHECK(again.size() == 1 && std::memcmp(&again[0], &records[i], sizeof records[i]) == 0,
                       "the whole card's export reads back as its record: " + out);
        }
    }
    return 0;
}
