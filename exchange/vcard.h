// SPDX-License-Identifier: GPL-3.0-or-later
// vCard: reading versions 2.1, 3.0 and 4.0 as address books write them,
// writing 4.0 (RFC 6350) and 3.0 (RFC 2426).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/text_writer.h"
#include "exchange/lines.h"
#include "exchange/vcard_lines.h"

namespace exchange {

enum class VCardVersion { V3, V4, V21 };

// One card: UTF-8, CRLF line ends, lines folded at 75 octets.  These
// writers know 3.0 and 4.0; 2.1 is written by writeWholeCard
// (exchange/whole_card.h).
std::string writeVCard(const Card& card, VCardVersion version);
// The same appended to `out` (the export's way: one text reused for every
// card, no allocation per field).
void appendVCard(std::string& out, const Card& card, VCardVersion version);
// The same through a writer that lives for many cards.
void writeVCard(TextWriter& out, const Card& card, VCardVersion version);
// The card of a record with the identity `uid`, straight from its bytes:
// what the writer above writes for cardFromRecord's card, for a record
// with a name and no labelled remark lines (most of them); false, with
// nothing written, for any other.
bool writeVCard(TextWriter& out, const AddressRecord& record, std::string_view uid, std::int64_t rev,
                VCardVersion version);
// A REV value (3.0's "2026-12-20T15:18:51Z", 4.0's "20261220T151851Z", a
// date alone, an offset from UTC) in seconds since 1970, UTC; 0 for a
// value that is no such time.
std::int64_t revTime(std::string_view value);

// Whether the bytes look like vCards (the first line that is not blank
// opens a card).
bool looksLikeVCard(std::string_view bytes);

// The cards of a vCard file, one at a time.  Text is taken in the charset a
// property names, else in `charset`; a name iconv does not know, or bytes
// that are not of the set named, are read as UTF-8 where they are valid
// UTF-8, else as Windows-1252, and noted.  A line without a colon is
// passed by and noted with its number.  A card that cannot be read (a line
// or a card beyond the limits, no END:VCARD) comes back with `skipped` set
// and the reader goes on behind it.
class VCardReader : public CardReader {
public:
    VCardReader(LineReader& lines, Charset charset) : in_(lines), lines_(lines), charset_(std::move(charset)) {}
    bool next(Card& card) override;
    // Whether each card comes with its whole text (Card::whole).
    void keepWholeCards(bool keep) { keepWhole_ = keep; }

    struct Reading;  // the state of the card being read

private:
    bool charsetOf(const std::string& name, Charset& out);
    void takeLine(Reading& r, const Line& line, Property& p);
    std::string decoded(Card& c, Property& p, bool report);

    LineReader& in_;
    ContentLines lines_;
    Charset charset_;
    int cardNumber_ = 0;
    std::uint64_t runFrom_ = 0;  // where the source stood at the last card's start
    std::vector<std::pair<std::string, std::optional<Charset>>> charsets_;
    bool keepWhole_ = false;
};

// Every card of the bytes in order (the reader above over bytes in memory).
// False with a German `error` when there is no card at all or the reading
// failed; cards that cannot be read are among `cards` with `skipped` set.
bool readVCards(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error);
// The same, each card with its whole text (Card::whole).
bool readWholeVCards(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error);

}  // namespace exchange
