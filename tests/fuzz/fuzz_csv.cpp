// SPDX-License-Identifier: GPL-3.0-or-later
// Address tables from outside: whatever the reader takes, it takes without
// a crash, and the records it gives, written as the export writes them (in
// UTF-8 and in Windows-1252, with the deleted column), read back to the same
// records with nothing to report.  The first byte picks the character set
// the table is read in.
#include <cstring>
#include <string>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static const exchange::Charset sets[] = {exchange::Charset::Utf8, exchange::Charset::Windows1252,
                                             exchange::Charset::Latin1, exchange::Charset::Cp850};
    const exchange::Charset charset = sets[in.byte() % 4];
    const std::string bytes = in.rest();

    std::vector<exchange::Card> cards;
    std::string error;
    if (!exchange::readCsv(bytes, charset, cards, error)) {
        FUZZ_CHECK(!error.empty(), "a refusal says why");
        return 0;
    }
    std::vector<exchange::Change> changes;
    const std::vector<AddressRecord> records = fuzz::recordsOf(cards, changes);
    for (const exchange::Change& c : changes) FUZZ_CHECK(!exchange::reportLine(c).empty(), "a report line");

    std::string out = exchange::csvHeader(true);
    for (const AddressRecord& r : records) out += exchange::csvLine(exchange::cardFromRecord(r), true);
    for (const bool ansi : {false, true}) {
        const std::string which = ansi ? "windows-1252" : "utf-8";
        const std::string backBytes = ansi ? exchange::windows1252FromUtf8(out) : out;
        std::vector<exchange::Card> back;
        std::string backError;
        FUZZ_CHECK(exchange::readCsv(backBytes, ansi ? exchange::Charset::Windows1252 : exchange::Charset::Utf8, back,
                                     backError),
                   which + ": " + backError);
        std::vector<exchange::Change> backChanges;
        const std::vector<AddressRecord> again = fuzz::recordsOf(back, backChanges);
        fuzz::expectSameRecords(which, records, again, backChanges, true);
    }
    return 0;
}
