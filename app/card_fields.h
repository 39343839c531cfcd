// SPDX-License-Identifier: GPL-3.0-or-later
// A card's further data as the window shows and edits them: the e-mail
// addresses, numbers, addresses, web addresses, birthday, company,
// position, nickname, categories, note and photo of the card kept beside a
// record (store/identity_store.h), in the program's character set.  An
// edit writes back only the lines the user changed, added or removed;
// every other line of the card (groups, parameters, X- properties) stays
// byte for byte.  No window here: the detail pane and "Weitere Angaben"
// (app/card_pane.cpp, app/card_dialog.cpp) are built on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/address_file.h"
#include "store/address_record.h"

namespace cards {

enum class Field { Email, Phone, Address, Web, Birthday, Company, Position, Nickname, Categories, Note };

// One property of the card.  Texts are Windows-1252.
struct Entry {
    Field field = Field::Email;
    // The kind of an e-mail address, number, address: "privat",
    // "dienstlich", "mobil", "Fax", "Pager" or empty.
    std::string kind;
    // An address as "Straße, PLZ Ort, Land" (its parts as the card holds
    // them); a note's lines end in CR LF.
    std::string value;
    int line = -1;  // the card's line it was read from; -1 for a new one
    // An address's seven parts as the card held them (as `value` shows
    // them), so that a change keeps the Postfach, the Adresszusatz and the
    // Region the line shows but does not name.
    std::vector<std::string> parts;
};

struct CardFields {
    std::vector<Entry> entries;  // in the card's order
    // The photo as the card carries it (base64) and its image type
    // ("jpeg", "png"); a photo given only as an address on the web has
    // its address in photoUri.
    std::string photo, photoType, photoUri;
    int photoLine = -1;
    bool v21 = false, v4 = false;  // the card's version: 2.1, 4.0 or else 3.0
};

// The card's fields; false when the text is no card.
bool readCard(std::string_view vcard, CardFields& out);
// `vcard` with the fields of `before` (read from it) changed to `after`:
// lines of entries that are unchanged stay as they are, changed ones are
// written anew in the card's version (their group kept), removed ones go,
// new ones come before its end.
std::string editedCard(std::string_view vcard, const CardFields& before, const CardFields& after);
// A card for a record that has none: the record as the vCard export
// writes it (vCard 4.0).
std::string cardOfRecord(const AddressRecord& r);

// The label the window gives an entry: "Telefon mobil", "E-Mail
// dienstlich", "Fax", "Adresse privat", "Geburtstag" …
std::string entryLabel(const Entry& e);
// The entry kinds offered for a field with several values, and the field
// and kind of such a label (false for a label of no such kind).
std::vector<std::string> entryKinds();
bool kindOfLabel(std::string_view label, Field& field, std::string& kind);

// A birthday as German text reads it: "19. Juli 1955" ("19. Juli" without
// a year); a value that is no date comes back as it is.
std::string birthdayText(std::string_view bday);
// A typed birthday ("19.07.1955", "19.7.", "1955-07-19") as the card
// writes it ("1955-07-19", "--0719"); false when it is no date.
bool birthdayValue(std::string_view typed, std::string& value);

// What the detail pane shows of a record and its card (null: none).
enum class LineKind { Text, Phone, Mail, Web };
struct PaneLine {
    std::string group, label, value;  // Windows-1252
    LineKind kind = LineKind::Text;
};
std::vector<PaneLine> paneLines(const AddressRecord& r, const CardFields* card);

// Record n's card as it stands with the record's bytes `r` now (a record
// another program changed since is applied to the card), read without
// bringing the whole store in step where the store knows the record at
// its place.  0 with an empty text when it has none (or there is no
// store); an errno with `why` (German) when the store cannot be read.
int keptCard(const store::AddressFile& file, std::int32_t n, const AddressRecord& r, std::string& text, std::string& why);

}  // namespace cards
