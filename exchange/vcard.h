// vCard: reading versions 2.1, 3.0 and 4.0 as address books write them,
// writing 4.0 (RFC 6350) and 3.0 (RFC 2426).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"

namespace exchange {

enum class VCardVersion { V3, V4 };

// One card: UTF-8, CRLF line ends, lines folded at 75 octets.
std::string writeVCard(const Card& card, VCardVersion version);
// The same appended to `out` (the export's way: one text reused for every
// card, no allocation per field).
void appendVCard(std::string& out, const Card& card, VCardVersion version);

// Whether the bytes look like vCards (the first line that is not blank
// opens a card).
bool looksLikeVCard(std::string_view bytes);

// Every card of the file in order.  Text is taken in the charset a
// property names, else in `charset`.  False with a German `error` when the
// file cannot be read as vCards.
bool readVCards(std::string_view bytes, Charset charset, std::vector<Card>& cards, std::string& error);

}  // namespace exchange
