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
    std::vector<AddressRecord> records;
    if (!fuzz::importedRecords(data, size, exchange::readCsv, records)) return 0;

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
