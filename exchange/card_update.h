// SPDX-License-Identifier: GPL-3.0-or-later
// One rule between a record and its whole card.  The record's nine fields
// are the card's projection: N and FN give Name, Vorname and Anrede, the
// chosen ADR Straße, Plz, Ort and Land, the chosen TEL Telefon, NOTE and
// the labelled lines of the card's other data the remark (what the import
// makes of a card).  When the record changes, only the properties whose
// projection changed are written anew in the card, from the record's
// values; every other line (a photo, further addresses, numbers and
// e-mail addresses, X- properties, groups, categories) stays byte for byte.
// The sync writes a record back into the server's card so, the export
// gives back a kept card so, the window keeps a card in step so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/address_record.h"

namespace exchange {

// The record a card's text projects to (empty fields when the text is no
// card).  The text is UTF-8 where it names no character set.
AddressRecord recordOfCard(std::string_view vcard);

struct CardUpdate {
    std::string card;  // the card with the record's changes
    // The record read back from `card`: what card and record both hold
    // from now on.  It differs from the record where the card's other data
    // shows through (a line of the remark for an e-mail address the user
    // took out of it comes back; the card's other number becomes the
    // telephone number when the record's is emptied).
    AddressRecord agreed;
    // A card's value that an edit could not be placed into and that the
    // record's value replaced: the field's name ("Bemerkung") and the
    // card's old value.
    struct Lost {
        std::string field;
        std::string was;
    };
    std::vector<Lost> lost;
    std::string error;  // why there is no update, in German
};

// Why updateCard refuses a text that is no single card.
inline constexpr const char* UNREADABLE_CARD = "die Karte ist keine lesbare vCard";

// The card `vcard` updated from `record`, where `projected` is the record
// the card was projected to (recordOfCard's, or the one kept beside it):
// each field of `record` that differs from `projected` replaces the
// properties it stands for.  A field is compared with what the record held
// of the card's value (transliterated, cut to the field): where the user
// edited it, the edit goes into the card's text, keeping the characters it
// did not touch (the display name is built from the card's full name and
// the changed part); where an edit cannot be placed so, the record's value
// is written and the card's old one goes into `lost`.  False with
// `error` when the text is no single card.
bool updateCard(std::string_view vcard, const AddressRecord& projected, const AddressRecord& record,
                CardUpdate& result);

}  // namespace exchange
