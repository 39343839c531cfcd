// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a record back into the server's own card, by the rule between a
// record and its card (exchange/card_update.h): only the properties
// Kartolin holds (N, FN, ADR, TEL, NOTE) change, and only those whose
// value the record changes; every other line (a photo, further addresses,
// numbers and e-mail addresses, X- properties, groups, categories) stays
// byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/vcard.h"
#include "store/address_record.h"

namespace davsync {

// What Kartolin reads of a card: its record (empty fields when the text is
// no card).
AddressRecord recordOfVCard(std::string_view vcard);

// The server's card `vcard` with the record's values, and `agreed`, the
// record Kartolin reads of the result: the one both sides hold from now
// on.  It differs from `record` where the card's other data shows through
// (a line of the remark for an e-mail address the user took out of it
// comes back, the card's other number becomes the telephone number when
// the record's is emptied).  False with a German `error` when the text is
// no single card.
//
// A field is compared with what the record held of the server's value
// (transliterated, cut to the field): where that did not change, the
// server's value stays as it is; where the user edited it, the edit goes
// into the server's text, keeping the characters it did not touch (the
// display name is built from the server's full name and the changed part).
// Where an edit cannot be placed so, the record's value is written and the
// server's old one is put into `lost` ("Bemerkung auf dem Server war …"),
// for the report.
bool patchVCard(std::string_view vcard, const AddressRecord& record, std::string& out, AddressRecord& agreed,
                std::string& error, std::vector<std::string>* lost = nullptr);

// The card's UID, empty when it has none.
std::string uidOfVCard(std::string_view vcard);

// A new card for the server: the record in the server's version, with the
// UID it is known by.
std::string newVCard(const AddressRecord& record, const std::string& uid, exchange::VCardVersion version);

}  // namespace davsync
