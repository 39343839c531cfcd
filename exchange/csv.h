// SPDX-License-Identifier: GPL-3.0-or-later
// CSV (RFC 4180): address tables as spreadsheets and address books write
// and read them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/card.h"
#include "exchange/text_writer.h"
#include "exchange/charset.h"
#include "exchange/lines.h"

namespace exchange {

// The header line (the German field names, "Gelöscht" with `withDeleted`,
// then the columns of the remark's labelled lines: "Firma", "E-Mail",
// "Geburtstag", "Webseite", further numbers …, last the card's "UID") and
// one card's line, each ended by CR LF; UTF-8.  The import takes a row's
// UID as it takes a vCard's.  A labelled line that its column gives back to
// the import as it was leaves the "Bemerkung" cell; the import of the
// table puts together the same remark.
std::string csvHeader(bool withDeleted);
std::string csvLine(const Card& card, bool withDeleted);
// The card's line appended to `out` (the export's way: one text reused for
// every card, no allocation per field).
void appendCsvLine(std::string& out, const Card& card, bool withDeleted);
// The same through a writer that lives for many cards.
void writeCsvLine(TextWriter& out, const Card& card, bool withDeleted);
// The line of a record straight from its bytes: what the writer above
// writes for cardFromRecord's card, for a record without labelled remark
// lines (most of them); false, with nothing written, for any other.
bool writeCsvLine(TextWriter& out, const AddressRecord& record, std::string_view uid, bool withDeleted);

// A table of whole cards: the record's columns, the note, the card's
// common further data ("E-Mail 1" to "E-Mail 3", "Mobil", "Telefon
// (geschäftlich)", "Fax", "Firma", "Position", "Geburtstag", "Web", a second
// address as "Straße 2", "Plz 2", "Ort 2", "Land 2"), last "UID".  A record
// with a kept card (`kept`, the card's text) fills them from the card
// updated by the record, its note the card's NOTE; one without has them
// empty and its whole remark as the note, so that it comes back as it is.
// Read back, each line is the card it stands for and the record that
// card's.  What else the card holds (a photo, X- properties, a fourth
// e-mail address) has no column.
std::string csvCardHeader(bool withDeleted);
void writeCsvCardLine(TextWriter& out, std::string_view kept, const AddressRecord& record, std::string_view uid,
                      bool withDeleted);

// The lines of a table behind its header, one card at a time, the columns
// matched by their names (German or English, as the export and the common
// address books write them); comma, semicolon or tab as separator.  A
// cell's bytes that are not of `charset` are read as UTF-8 where they are
// valid, else as Windows-1252, and noted; a line that cannot be read (an
// unclosed quote, a line beyond the limits) comes back with `skipped` set.
class CsvReader : public CardReader {
public:
    CsvReader(LineReader& lines, Charset charset);
    ~CsvReader() override;
    // Reads the header; false with a German `error` when it names no
    // column the reader knows.
    bool start(std::string& error);
    bool next(Card& card) override;
    // Whether a line of a table of whole cards comes with the card's text
    // (Card::whole); other tables' lines have none.
    void keepWholeCards(bool keep);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every line of the bytes as a card (the reader above over bytes in
// memory); false with a German `error` when they are no address table.
bool readCsv(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error);

}  // namespace exchange
