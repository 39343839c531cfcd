// SPDX-License-Identifier: GPL-3.0-or-later
// An address card as the exchange formats carry it (UTF-8 text), and the
// way between it and the 304-byte record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/address_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace exchange {

// Data of a card that has no field of its own in a record ("E-Mail",
// "Tel. (mobil)", "Firma" …); it goes into the remark while there is room.
struct Extra {
    std::string label;
    std::string value;
};

// A line of a remark in the form the import writes it ("E-Mail (privat):
// a@b.de"), as the property the vCard export writes for it: EMAIL, ORG,
// BDAY, URL, TITLE, NICKNAME, TEL (another number than the record's own)
// or ADR (another address, its whole text as the street).
struct Labelled {
    std::string property;
    std::string types;  // vCard's TYPE values, lower case, comma-separated
    std::string value;
};

// The kinds of the remark's labelled lines, in the order the vCard import
// puts them back: the name's suffix, the card's properties in their order,
// the parts of the address, the further addresses, the further numbers.
enum class RemarkKind { Suffix, Card, Postfach, Adresszusatz, Region, Address, Phone };

// A labelled line of a remark that an export may write as a field of its
// own; views into the card's remark.
struct RemarkLine {
    RemarkKind kind = RemarkKind::Card;
    // EMAIL, ORG, BDAY, URL, TITLE, NICKNAME, TEL, ADR; empty for the
    // name's suffix and the parts of the address.
    std::string_view property;
    std::string_view label;  // "E-Mail (privat)"
    std::string_view value;  // "a@b.de"
};

// An export's way with those lines: where the import of its output puts
// each line when it rebuilds the remark, and what the export does with the
// lines it takes out of the note.
class RemarkLines {
public:
    virtual ~RemarkLines() = default;
    // The line's place among the lines that import appends to the note
    // (they rise in place from the note to the remark's end); negative for
    // a line the export keeps in the note.
    virtual int rank(const RemarkLine& line) const = 0;
    // Whether several lines may share the place (a vCard has any number of
    // EMAIL; a table's cell holds one value).
    virtual bool shared(int rank) const = 0;
    // Whether lines of different places may stand in any order (each place
    // once): the export then says their order, as a table does in a column
    // of its own.
    virtual bool anyOrder() const { return false; }
    virtual void take(const RemarkLine& line) = 0;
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
    // When the card's contents last changed (vCard's REV), in seconds since
    // 1970, UTC: the one the file carried, or the time the identity store
    // first saw the record's contents; 0 when unknown.
    std::int64_t rev = 0;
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
    // The whole card as read, every property with its group and
    // parameters, in vCard 4.0 and UTF-8, where the reader was asked to
    // keep it (VCardReader::keepWholeCards); the record is its projection.
    std::string whole;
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
// What happens to a card's data that the record has no room for: lost
// (said in the report), or kept in the whole card beside the record.
enum class Beyond { Lost, Kept };
// The same; with Beyond::Kept the data without a field or without room in
// the remark is not reported, as the whole card keeps it.
AddressRecord recordFromCard(const Card& card, std::vector<Change>& changes, Beyond beyond);

// The remark's last labelled lines that an export writes as fields of its
// own, so that the import of its output puts together the same remark from
// the note and them: as many as keep `lines`' order, and none where the
// note before them would be empty but for line breaks, or where the record
// has no person's name (its company would become its name).  Calls `take`
// for each, in the remark's order, and returns the note's length (the
// whole remark's where none is taken).
std::size_t takeRemarkLines(const Card& c, RemarkLines& lines);

// A record as a card for the export: its text as UTF-8, the remark's CR LF
// as "\n", a known country code as the country's name.
Card cardFromRecord(const AddressRecord& r);
// The same into `card`, whose strings keep their room (one card for a
// whole export).
void cardFromRecord(const AddressRecord& r, Card& card);

// For the exports' way straight from a record, without a card: a field's
// Windows-1252 bytes up to its NUL; the remark's the same with each CR LF
// as "\n" (a lone CR stays), in `buffer` where it had any; the country's
// UTF-8 text, a known code as the country's name, in `buffer`.  Each is
// the text cardFromRecord gives the card's field, but for the character set.
template <std::size_t N>
std::string_view fieldBytes(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}
std::string_view remarkBytes(const AddressRecord& r, char (&buffer)[sizeof AddressRecord::bemerkung]);
std::string_view countryText(const AddressRecord& r, char (&buffer)[3 * sizeof AddressRecord::land]);

// Whether the text is ASCII without any of `specials` (the bytes a vCard
// escapes, those that make a CSV field quoted), so that a writer may copy
// it as it stands.  The text must be readable in whole pieces of sixteen
// bytes up to its end rounded up: a record's field is (the record goes on
// behind it, see the static_assert), and so is remarkBytes' buffer.
template <char... specials>
inline bool isPlainAscii(std::string_view text) {
#if defined(__SSE2__)
    static_assert(offsetof(AddressRecord, bemerkung) + sizeof AddressRecord::bemerkung <= sizeof(AddressRecord) &&
                  sizeof AddressRecord::bemerkung % 16 == 0);
    for (std::size_t at = 0; at < text.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(specials)))), ...);
        auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(hit, v)));
        if (text.size() - at < 16) mask &= (1u << (text.size() - at)) - 1;
        if (mask != 0) return false;
    }
    return true;
#else
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || ((c == specials) || ...)) return false;
    return true;
#endif
}

// Whether the text holds any of the bytes: one tight loop over it, where
// find_first_of looks each of its bytes up in the set anew.
template <char... bytes>
inline bool holdsAnyOf(std::string_view text) {
    for (const char c : text)
        if (((c == bytes) || ...)) return true;
    return false;
}

// Whether the remark holds a line cardFromRecord might take out as a
// labelled one ("E-Mail (privat): …"): one with ": ".
inline bool mayHoldLabelledLines(std::string_view remark) { return remark.find(": ") != std::string_view::npos; }

// The e-mail address of one line of a remark as the import writes it
// ("E-Mail (privat): a@b.de"), or empty when the line is no such line.
// The label is ASCII, so the line may be UTF-8 or the record's
// Windows-1252.
std::string_view remarkEmail(std::string_view line);

// How the report names a card: its display name, else "Vorname Name".
std::string displayName(const Card& c);

}  // namespace exchange
