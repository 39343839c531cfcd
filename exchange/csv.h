// CSV (RFC 4180): address tables as spreadsheets and address books write
// and read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/card.h"

namespace exchange {

// The header line (the German field names, "Gelöscht" with `withDeleted`)
// and one card's line, each ended by CR LF; UTF-8.
std::string csvHeader(bool withDeleted);
std::string csvLine(const Card& card, bool withDeleted);
// The card's line appended to `out` (the export's way: one text reused for
// every card, no allocation per field).
void appendCsvLine(std::string& out, const Card& card, bool withDeleted);

// Whether the UTF-8 text's first line is a header naming at least one
// column the reader knows.
bool looksLikeCsv(std::string_view utf8);

// Every line behind the header as a card, the columns matched by their
// names (German or English, as the export and the common address books
// write them); comma, semicolon or tab as separator.  False with a German
// `error` when the text is no address table.
bool readCsv(std::string_view utf8, std::vector<Card>& cards, std::string& error);

}  // namespace exchange
