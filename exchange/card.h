// An address card as the exchange formats carry it (UTF-8 text), and the
// way between it and the 304-byte record.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/address_record.h"

namespace exchange {

// Data of a card that has no field of its own in a record ("E-Mail",
// "Tel. (mobil)", "Firma" …); it goes into the remark while there is room.
struct Extra {
    std::string label;
    std::string value;
};

// A line of a remark in the form the import writes it ("E-Mail (privat):
// a@b.de"), as the property the export writes for it: EMAIL, ORG, BDAY,
// URL, TITLE, NICKNAME, TEL (another number than the record's own) or ADR
// (another address, its whole text as the street).
struct Labelled {
    std::string property;
    std::string types;  // vCard's TYPE values, lower case, comma-separated
    std::string value;
};

struct Card {
    // How the report names the card: "Karte 3" or "Zeile 4".
    std::string place;
    std::string fn;  // the display name, for the report
    std::string anrede, name, vorname, strasse, land, plz, ort, telefon;
    std::string bemerkung;  // line breaks as "\n"
    // The card's identity (vCard's UID, without "urn:uuid:"): the one the
    // file carried, or the record's from the identity store.
    std::string uid;
    // For the vCard export: the remark's labelled lines as properties, and
    // the parts of the address and the name the import keeps in the
    // remark; the NOTE is then the remark's first `noteLength` bytes.  The
    // import rebuilds the same remark from them.
    std::vector<Labelled> labelled;
    std::size_t noteLength = 0;
    std::string postfach, adresszusatz, region, namenszusatz;
    // The display name is a stand-in (the record has no name): not a name
    // for the import.
    bool fnStandsIn = false;
    std::vector<Extra> extras;
    // What the card carried that no record can hold (a photo, a key …),
    // named as the file names it.
    std::vector<std::string> dropped;
    // What the reader had to read otherwise than the file said (a character
    // set it does not know, a NUL …): the property and what happened.
    std::vector<std::pair<std::string, std::string>> notes;
    // Why the card cannot be read ("Zeile 17: keine vCard-Zeile"); such a
    // card is reported and not imported.
    std::string skipped;
    bool deleted = false;
};

// A reader of an exchange file's cards, one at a time.
class CardReader {
public:
    virtual ~CardReader() = default;
    // The next card, perhaps one with `skipped` set; false at the end of
    // the file or when it cannot be read on (a failed read).
    virtual bool next(Card& card) = 0;
};

// One line of the import's report: which card, which field, what changed.
struct Change {
    std::string card;
    std::string field;
    std::string what;
};
// The report line: Karte 3 "Jiří Novák": Vorname: "ř" als "r" geschrieben
std::string reportLine(const Change& c);
// The report line of a card that is not imported:
// Karte 3: nicht übernommen, Zeile 17: keine vCard-Zeile (ohne ":")
std::string skippedLine(const Card& c);
// Text for a report line: at most `limit` bytes (at a character boundary),
// "…" where it was cut, control characters as "?".
std::string shortened(std::string_view s, std::size_t limit = 80);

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
