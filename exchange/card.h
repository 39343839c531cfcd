// An address card as the exchange formats carry it (UTF-8 text), and the
// way between it and the 304-byte record.
#pragma once

#include <string>
#include <vector>

#include "store/address_record.h"

namespace exchange {

// Data of a card that has no field of its own in a record ("E-Mail",
// "Tel. (mobil)", "Firma" …); it goes into the remark while there is room.
struct Extra {
    std::string label;
    std::string value;
};

struct Card {
    // How the report names the card: "Karte 3" or "Zeile 4".
    std::string place;
    std::string fn;  // the display name, for the report
    std::string anrede, name, vorname, strasse, land, plz, ort, telefon;
    std::string bemerkung;  // line breaks as "\n"
    std::vector<Extra> extras;
    // What the card carried that no record can hold (a photo, a key …),
    // named as the file names it.
    std::vector<std::string> dropped;
    bool deleted = false;
};

// One line of the import's report: which card, which field, what changed.
struct Change {
    std::string card;
    std::string field;
    std::string what;
};
// The report line: Karte 3 "Jiří Novák": Vorname: "ř" als "r" geschrieben
std::string reportLine(const Change& c);

// The record for a card; every change a record forces on it (another
// character, a value cut, data without room) is added to `changes`.  The
// bytes behind each field's NUL are zero.
AddressRecord recordFromCard(const Card& card, std::vector<Change>& changes);

// A record as a card for the export: its text as UTF-8, the remark's CR LF
// as "\n", a known country code as the country's name.
Card cardFromRecord(const AddressRecord& r);
// The same into `card`, whose strings keep their room (one card for a
// whole export).
void cardFromRecord(const AddressRecord& r, Card& card);

// How the report names a card: its display name, else "Vorname Name".
std::string displayName(const Card& c);

}  // namespace exchange
