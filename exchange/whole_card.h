// SPDX-License-Identifier: GPL-3.0-or-later
// A whole card given back: every property a kept card holds, written in
// the syntax of vCard 2.1, 3.0 or 4.0, the record's fields winning where
// they changed (by the rule of exchange/card_update.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/text_writer.h"
#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"
#include "store/address_record.h"

namespace exchange {

// The version a card's text names in its VERSION line (3.0 where it names
// none it knows).
VCardVersion versionOf(std::string_view vcard);

// One property as `to` writes it.  `line` is the logical line `p` was
// parsed from (its group and, where nothing changes, its head as
// written); `value` is the value as `from` writes it, UTF-8 and without
// quoted-printable.  The character set and the encoding go; 2.1's bare
// types, 3.0's TYPE=pref and 4.0's PREF are each written in the other's
// way; a photo or a key goes as 4.0's data URI or as the base64 value of
// the older versions; a text value is escaped as the version escapes it,
// 2.1's line breaks and other than ASCII letters in quoted-printable
// UTF-8.  3.0 and 4.0 lines are folded at 75 octets; 2.1's are not, as
// 2.1 keeps the blank a fold begins with.  3.0 and 2.1 know only whether a
// property is preferred: one is where its 4.0 rank is `mostPreferred`
// (the best rank among the card's properties of its name) or better.
void putProperty(TextWriter& w, std::string_view line, const Property& p, std::string_view value, VCardVersion from,
                 VCardVersion to, int mostPreferred = 1);

// The card in `to`'s syntax: BEGIN, VERSION, then each of its properties
// in their order, END.  The UID and REV are the given ones where given
// (`uid` not empty, `rev` above 0), else the card's.  A nested card
// (AGENT) is left out.  False, with nothing written, when the text holds
// no card.
bool convertCard(TextWriter& w, std::string_view vcard, VCardVersion to, std::string_view uid = {},
                 std::int64_t rev = 0);

// The card of a record for an export, in `version`: the kept card (what
// the import read, the sync or the window gave) with the record's changes
// (exchange::updateCard, against the record the card projects to), every
// other property as the card holds it; or, where no card is kept or the
// kept one cannot be read, the record's own card as the export writes it
// from the record alone.  `uid` and `rev` as the identity store gives them.
void writeWholeCard(TextWriter& w, std::string_view kept, const AddressRecord& record, std::string_view uid,
                    std::int64_t rev, VCardVersion version);
// The same where the record the kept card projects to is known (kept
// beside the card, or the record itself where the caller knows it did not
// change since the card was kept): the card is not read for it, which is
// most of an unchanged card's cost.
void writeWholeCard(TextWriter& w, std::string_view kept, const AddressRecord& projected, const AddressRecord& record,
                    std::string_view uid, std::int64_t rev, VCardVersion version);
std::string wholeCard(std::string_view kept, const AddressRecord& record, std::string_view uid, std::int64_t rev,
                      VCardVersion version);

}  // namespace exchange
