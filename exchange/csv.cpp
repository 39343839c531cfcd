// SPDX-License-Identifier: GPL-3.0-or-later
// CSV (RFC 4180): address tables as spreadsheets and address books write
// and read them.
#include "exchange/csv.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "exchange/charset.h"
#include "exchange/lines.h"
#include "exchange/text_writer.h"
#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"
#include "exchange/whole_card.h"

namespace exchange {

namespace {

// The characters that make a field quoted.
constexpr auto QUOTED = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {',', ';', '\t', '\r', '\n', '"'}) t[c] = true;
    return t;
}();

// A field, quoted where its text needs it; with `crlf` a line break inside
// it is written CR LF, as the line ends are.
void putField(TextWriter& w, std::string_view s, bool crlf = false) {
    bool quote = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    for (const char c : s) quote |= QUOTED[static_cast<unsigned char>(c)];
    if (!quote) {
        w.put(s);
        return;
    }
    char* p = w.room(2 * s.size() + 2);
    *p++ = '"';
    for (const char c : s) {
        if (c == '"') *p++ = '"';
        if (c == '\n' && crlf) *p++ = '\r';
        *p++ = c;
    }
    *p++ = '"';
    w.advance(p);
}

// The same for a record's Windows-1252 text, made UTF-8 on the way.
void putAnsiField(TextWriter& w, std::string_view ansi, bool crlf = false) {
    // Most fields are plain ASCII text: copied as they stand.
    if (isPlainAscii<',', ';', '\t', '\r', '\n', '"'>(ansi) && (ansi.empty() || (ansi.front() != ' ' && ansi.back() != ' '))) {
        std::memcpy(w.room(ansi.size()), ansi.data(), ansi.size());
        w.advance(w.at() + ansi.size());
        return;
    }
    bool quote = !ansi.empty() && (ansi.front() == ' ' || ansi.back() == ' ');
    for (const char c : ansi) quote |= QUOTED[static_cast<unsigned char>(c)];
    char* p = w.room(3 * ansi.size() + 2);
    if (quote) *p++ = '"';
    for (const char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            const Utf8Bytes& u = UTF8_OF_ANSI[b];
            std::memcpy(p, u.bytes, 3);
            p += u.length;
            continue;
        }
        if (quote && c == '"') *p++ = '"';
        if (quote && c == '\n' && crlf) *p++ = '\r';
        *p++ = c;
    }
    if (quote) *p++ = '"';
    w.advance(p);
}

enum class Column {
    Other, Anrede, Name, Vorname, Strasse, Land, Plz, Ort, Telefon, Bemerkung, Fn, Nachname, Geloescht,
    Email, Firma, Geburtstag, Web, Mobil, Order, Uid
};

// A header's name in the form it is compared in: lower case, umlauts and ß
// written out, without blanks, dashes, dots and underscores.
std::string comparable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '-' || c == '_' || c == '.' || c == '\t' || c == '/' || c == ':') continue;
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[++i]);
            switch (d) {
                case 0x84: case 0xA4: out += "ae"; break;
                case 0x96: case 0xB6: out += "oe"; break;
                case 0x9C: case 0xBC: out += "ue"; break;
                case 0x9F: out += "ss"; break;
                default: out += static_cast<char>(c); out += static_cast<char>(d);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string_view groupOf(std::string_view header);

struct Known {
    const char* name;  // comparable form
    Column column;
};
constexpr Known knownColumns[] = {
    {"anrede", Column::Anrede}, {"salutation", Column::Anrede}, {"title", Column::Anrede},
    {"reihenfolgederbemerkung", Column::Order}, {"uid", Column::Uid},
    {"nameprefix", Column::Anrede}, {"prefix", Column::Anrede},
    {"name", Column::Name},
    {"nachname", Column::Nachname}, {"lastname", Column::Nachname}, {"familyname", Column::Nachname},
    {"surname", Column::Nachname}, {"familienname", Column::Nachname},
    {"vorname", Column::Vorname}, {"firstname", Column::Vorname}, {"givenname", Column::Vorname},
    {"displayname", Column::Fn}, {"anzeigename", Column::Fn}, {"fullname", Column::Fn},
    {"vollstaendigername", Column::Fn},
    {"telefon", Column::Telefon}, {"tel", Column::Telefon}, {"telefonnummer", Column::Telefon},
    {"phone", Column::Telefon}, {"telephone", Column::Telefon}, {"primaryphone", Column::Telefon},
    {"homephone", Column::Telefon}, {"businessphone", Column::Telefon}, {"workphone", Column::Telefon},
    {"phone1value", Column::Telefon},
    {"telefonprivat", Column::Telefon}, {"telefongeschaeftlich", Column::Telefon},
    {"telprivat", Column::Telefon}, {"teldienstlich", Column::Telefon},
    {"mobilephone", Column::Mobil}, {"mobilenumber", Column::Mobil}, {"mobiltelefon", Column::Mobil},
    {"handy", Column::Mobil}, {"mobiltelnr", Column::Mobil}, {"mobil", Column::Mobil},
    {"bemerkung", Column::Bemerkung}, {"bemerkungen", Column::Bemerkung}, {"notes", Column::Bemerkung},
    {"note", Column::Bemerkung}, {"notizen", Column::Bemerkung}, {"notiz", Column::Bemerkung},
    {"comments", Column::Bemerkung}, {"kommentar", Column::Bemerkung},
    {"geloescht", Column::Geloescht},
    {"email", Column::Email}, {"emailadresse", Column::Email}, {"emailaddress", Column::Email},
    {"primaryemail", Column::Email}, {"primaereemailadresse", Column::Email}, {"secondaryemail", Column::Email},
    {"sekundaereemailadresse", Column::Email}, {"email2address", Column::Email}, {"email3address", Column::Email},
    {"email2adresse", Column::Email}, {"email3adresse", Column::Email}, {"mail", Column::Email},
    {"company", Column::Firma}, {"organization", Column::Firma}, {"organisation", Column::Firma},
    {"organizationname", Column::Firma}, {"firma", Column::Firma}, {"unternehmen", Column::Firma},
    {"birthday", Column::Geburtstag}, {"geburtstag", Column::Geburtstag},
    {"webpage", Column::Web}, {"website", Column::Web}, {"webseite", Column::Web}, {"homepage", Column::Web},
    {"webpage1", Column::Web}, {"webadresse", Column::Web}, {"url", Column::Web},
};

// The address columns: a kind and the group it belongs to ("Home Zip" is
// the postcode of the home address).  A line's address is taken from one
// group only, never street from one and town from another.
constexpr std::size_t MAX_QUOTED_LINES = 1000;

struct AddressColumn {
    Column column = Column::Other;
    int group = 0;  // 0 without a group word; the lower, the sooner taken
};

constexpr Known addressKinds[] = {
    {"street", Column::Strasse}, {"strasse", Column::Strasse}, {"address", Column::Strasse},
    {"adresse", Column::Strasse}, {"streetaddress", Column::Strasse}, {"address1", Column::Strasse},
    {"zip", Column::Plz}, {"zipcode", Column::Plz}, {"postalcode", Column::Plz}, {"postcode", Column::Plz},
    {"postleitzahl", Column::Plz}, {"plz", Column::Plz},
    {"city", Column::Ort}, {"town", Column::Ort}, {"ort", Column::Ort}, {"stadt", Column::Ort},
    {"wohnort", Column::Ort},
    {"country", Column::Land}, {"countryregion", Column::Land}, {"land", Column::Land},
    {"landregion", Column::Land}, {"staat", Column::Land},
};

struct GroupWord {
    const char* word;
    int group;
};
constexpr GroupWord groupWords[] = {
    {"home", 1}, {"privat", 1}, {"private", 1},
    {"business", 2}, {"work", 2}, {"geschaeftlich", 2}, {"dienstlich", 2}, {"buero", 2},
    {"other", 3}, {"weiterer", 3}, {"weiteres", 3}, {"weitere", 3}, {"andere", 3}, {"sonstige", 3},
};

AddressColumn addressColumnOf(std::string_view header) {
    // "Address 1 - City" of the tables with numbered groups.
    if (const std::string_view g = groupOf(header); !g.empty()) {
        const std::string group = comparable(g);
        if (group.rfind("address", 0) == 0 && group.size() > 7) {
            const std::string kind = comparable(header.substr(g.size() + 3));
            for (const Known& k : addressKinds)
                if (kind == k.name) return {k.column, 10 + std::atoi(group.c_str() + 7)};
        }
        return {};
    }
    const std::string c = comparable(header);
    std::string kind = c;
    int group = 0;
    for (const GroupWord& w : groupWords) {
        const std::string_view word = w.word;
        if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) {
            kind = c.substr(word.size());
        } else if (c.size() > word.size() && c.compare(c.size() - word.size(), word.size(), word) == 0) {
            kind = c.substr(0, c.size() - word.size());
        } else {
            continue;
        }
        group = w.group;
        break;
    }
    for (const Known& k : addressKinds)
        if (kind == k.name) return {k.column, group};
    return {};
}

Column columnOf(std::string_view header) {
    if (const AddressColumn a = addressColumnOf(header); a.column != Column::Other) return a.column;
    const std::string c = comparable(header);
    for (const Known& k : knownColumns)
        if (c == k.name) return k.column;
    return Column::Other;
}

// The separator the header line uses most: comma, semicolon or tab.
char separatorOf(std::string_view text) {
    std::size_t counts[3] = {0, 0, 0};
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        if (c == ',') ++counts[0];
        if (c == ';') ++counts[1];
        if (c == '\t') ++counts[2];
    }
    if (counts[1] > counts[0] && counts[1] >= counts[2]) return ';';
    if (counts[2] > counts[0] && counts[2] > counts[1]) return '\t';
    return ',';
}

// An empty line; a line of separators only is a card with empty fields.
bool isBlank(const std::vector<std::string>& fields) {
    return fields.size() == 1 && fields[0].find_first_not_of(" \t") == std::string::npos;
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Address books that write several telephone numbers or e-mail addresses
// give each value column a column of its kind before it ("Phone 1 - Type",
// "Phone 1 - Label", then "Phone 1 - Value"): the kind is the value's label,
// no data of its own.
bool isTypeColumn(const std::vector<std::string>& header, std::size_t i) {
    if (i + 1 >= header.size() || !endsWith(comparable(header[i + 1]), "value")) return false;
    const std::string kind = comparable(header[i]);
    return endsWith(kind, "type") || endsWith(kind, "label");
}

// The group a column belongs to: "Address 1" of "Address 1 - City".
std::string_view groupOf(std::string_view header) {
    const std::size_t dash = header.rfind(" - ");
    return dash == std::string_view::npos ? std::string_view() : header.substr(0, dash);
}

// An address book's whole address in one column ("Address 1 - Formatted")
// beside its parts: its text is the parts', which are taken when the line
// has any of them.
bool isFormattedBesideItsParts(const std::vector<std::string>& header, const std::vector<std::string>& fields,
                               std::size_t i) {
    if (i >= header.size() || !endsWith(comparable(header[i]), "formatted")) return false;
    const std::string_view group = groupOf(header[i]);
    if (group.empty()) return false;
    for (std::size_t k = 0; k < fields.size() && k < header.size(); ++k) {
        if (k == i || fields[k].empty() || groupOf(header[k]) != group) continue;
        const std::string c = comparable(header[k]);
        if (!endsWith(c, "type") && !endsWith(c, "label")) return true;
    }
    return false;
}

// The values of one cell, where a table writes several as "a ::: b".
std::vector<std::string> valuesOf(const std::string& cell) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = cell.find(" ::: ", start)) != std::string::npos; start = at + 5)
        out.push_back(cell.substr(start, at - start));
    out.push_back(cell.substr(start));
    return out;
}

}  // namespace

namespace {

// The columns behind the record's own: the remark's labelled lines that
// leave it, each under a name whose column the import gives back as that
// line (the import's own name for it where it has one: "Webseite" is read
// as "Web", "Mobiltelefon" as "Tel. (mobil)"; else the line's label, which
// the import takes as it stands for a column it does not know), in the
// order in which the import appends them to the note.  The company comes
// first: the import puts it first.  A number's column stands behind
// "Telefon", which the import fills first.  Lines in another order say it
// in the last column, "Reihenfolge der Bemerkung": their columns' names in
// the remark's order, "; " between them, which the import follows.
struct LineColumn {
    std::string_view header, label;
};
constexpr LineColumn lineColumns[] = {
    {"Firma", "Firma"},
    {"Position", "Position"},
    {"E-Mail", "E-Mail"},
    {"E-Mail (privat)", "E-Mail (privat)"},
    {"E-Mail (dienstlich)", "E-Mail (dienstlich)"},
    {"Webseite", "Web"},
    {"Geburtstag", "Geburtstag"},
    {"Mobiltelefon", "Tel. (mobil)"},
    {"Tel. (privat)", "Tel. (privat)"},
    {"Tel. (dienstlich)", "Tel. (dienstlich)"},
    {"Tel. (Fax)", "Tel. (Fax)"},
    {"Tel. (dienstlich, Fax)", "Tel. (dienstlich, Fax)"},
    {"Tel.", "Tel."},
};
constexpr std::size_t LINE_COLUMNS = std::size(lineColumns);
constexpr std::string_view ORDER_COLUMN = "Reihenfolge der Bemerkung";
constexpr std::string_view ORDER_SEPARATOR = "; ";
// The columns behind the record's own and the note, the order's last.
constexpr std::size_t TRAILING_COLUMNS = LINE_COLUMNS + 1;

// A card's lines for those columns, views into its remark, and their order.
class CsvLines : public RemarkLines {
public:
    std::string_view cells[LINE_COLUMNS];
    std::size_t order[LINE_COLUMNS];
    std::size_t taken = 0;

    int rank(const RemarkLine& line) const override {
        if (line.kind != RemarkKind::Card && line.kind != RemarkKind::Phone) return -1;
        for (std::size_t i = 0; i < LINE_COLUMNS; ++i)
            if (lineColumns[i].label == line.label) return static_cast<int>(i);
        return -1;
    }
    bool shared(int) const override { return false; }
    bool anyOrder() const override { return true; }
    void take(const RemarkLine& line) override {
        const auto i = static_cast<std::size_t>(rank(line));
        cells[i] = line.value;
        order[taken++] = i;
    }
    // The order's cell: empty where the lines stand in the columns' order.
    bool inColumnOrder() const {
        for (std::size_t k = 1; k < taken; ++k)
            if (order[k] < order[k - 1]) return false;
        return true;
    }
};

}  // namespace

std::string csvHeader(bool withDeleted) {
    std::string h = "Anrede,Name,Vorname,Straße,Land,Plz,Ort,Telefon,Bemerkung";
    if (withDeleted) h += ",Gelöscht";
    for (const LineColumn& c : lineColumns) {
        h += ',';
        TextWriter w(h);
        putField(w, c.header);
    }
    h += ',';
    h += ORDER_COLUMN;
    // The card's identity last, so that a table read into a spreadsheet
    // keeps the columns where they were.
    return h + ",UID\r\n";
}

void appendCsvLine(std::string& out, const Card& c, bool withDeleted) {
    TextWriter w(out);
    writeCsvLine(w, c, withDeleted);
}

void writeCsvLine(TextWriter& w, const Card& c, bool withDeleted) {
    for (const std::string* f : {&c.anrede, &c.name, &c.vorname, &c.strasse, &c.land, &c.plz, &c.ort, &c.telefon}) {
        putField(w, *f);
        w.put(',');
    }
    CsvLines lines;
    const std::size_t note = takeRemarkLines(c, lines);
    putField(w, std::string_view(c.bemerkung).substr(0, note), true);
    if (withDeleted) w.put(c.deleted ? ",1" : ",0");
    for (const std::string_view cell : lines.cells) {
        w.put(',');
        putField(w, cell);
    }
    w.put(',');
    if (!lines.inColumnOrder()) {
        std::string order;
        for (std::size_t k = 0; k < lines.taken; ++k) {
            if (k > 0) order += ORDER_SEPARATOR;
            order += lineColumns[lines.order[k]].header;
        }
        putField(w, order);
    }
    w.put(',');
    putField(w, c.uid);
    w.put("\r\n");
}

bool writeCsvLine(TextWriter& w, const AddressRecord& r, std::string_view uid, bool withDeleted) {
    char remarkBuffer[sizeof r.bemerkung];
    const std::string_view remark = remarkBytes(r, remarkBuffer);
    if (mayHoldLabelledLines(remark)) return false;
    for (const std::string_view f : {fieldBytes(r.anrede), fieldBytes(r.name), fieldBytes(r.vorname),
                                     fieldBytes(r.strasse)}) {
        putAnsiField(w, f);
        w.put(',');
    }
    char countryBuffer[3 * sizeof r.land];
    putField(w, countryText(r, countryBuffer));
    w.put(',');
    for (const std::string_view f : {fieldBytes(r.plz), fieldBytes(r.ort), fieldBytes(r.telefon)}) {
        putAnsiField(w, f);
        w.put(',');
    }
    putAnsiField(w, remark, true);
    if (withDeleted) w.put(isDeleted(r) ? ",1" : ",0");
    // The columns of labelled lines and their order stay empty.
    char* p = w.room(TRAILING_COLUMNS);
    std::memset(p, ',', TRAILING_COLUMNS);
    w.advance(p + TRAILING_COLUMNS);
    w.put(',');
    putField(w, uid);
    w.put("\r\n");
    return true;
}

namespace {

// The columns of a table of whole cards behind the record's own and the
// note: a card's common further data, each under its German name.
enum CardColumn { Email1, Email2, Email3, Mobil, Arbeit, Fax, Firma, Position, Geburtstag, Web, Strasse2, Plz2, Ort2,
                  Land2, CARD_COLUMNS };
constexpr std::string_view cardColumns[CARD_COLUMNS] = {
    "E-Mail 1", "E-Mail 2", "E-Mail 3", "Mobil",   "Telefon (geschäftlich)", "Fax",   "Firma",
    "Position", "Geburtstag", "Web",    "Straße 2", "Plz 2",                 "Ort 2", "Land 2"};

bool hasType(const Property& p, std::string_view type) {
    for (const std::string& t : typesOf(p))
        if (t == type) return true;
    return false;
}

// The card's data for those columns, and its note.  `own` is the record's
// card: its number and address are the record's columns, not further ones.
void cardCells(std::string_view vcard, const Card& own, std::string (&cells)[CARD_COLUMNS], std::string& note) {
    LineReader in(vcard);
    ContentLines lines(in);
    Line line;
    Property p;
    bool ownTel = false, ownAdr = false;
    std::size_t emails = 0;
    const auto first = [&](CardColumn c, std::string value) {
        if (cells[c].empty()) cells[c] = std::move(value);
    };
    while (lines.next(line, false)) {
        if (!parseContentLine(line.text, p)) continue;
        if (p.name == "TEL") {
            std::string number = unescapeText(p.value, false);
            if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
            if (!ownTel && number == own.telefon) ownTel = true;
            else if (hasType(p, "FAX")) first(Fax, number);
            else if (hasType(p, "CELL")) first(Mobil, number);
            else if (hasType(p, "WORK")) first(Arbeit, number);
        } else if (p.name == "EMAIL") {
            if (emails < 3) cells[Email1 + emails++] = unescapeText(p.value, false);
        } else if (p.name == "ORG") {
            std::string org;
            for (const std::string& part : splitComponents(p.value)) {
                const std::string text = unescapeText(part, false);
                if (text.empty()) continue;
                if (!org.empty()) org += ", ";
                org += text;
            }
            first(Firma, org);
        } else if (p.name == "TITLE" || p.name == "BDAY" || p.name == "URL") {
            first(p.name == "TITLE" ? Position : p.name == "BDAY" ? Geburtstag : Web, unescapeText(p.value, false));
        } else if (p.name == "ADR") {
            std::vector<std::string> parts = splitComponents(p.value, 7);
            parts.resize(7);
            for (std::string& part : parts) part = unescapeText(part, false, ", ");
            if (!ownAdr && parts[2] == own.strasse && parts[3] == own.ort && parts[5] == own.plz) {
                ownAdr = true;
            } else if (cells[Strasse2].empty() && cells[Plz2].empty() && cells[Ort2].empty() && cells[Land2].empty()) {
                cells[Strasse2] = parts[2];
                cells[Plz2] = parts[5];
                cells[Ort2] = parts[3];
                cells[Land2] = parts[6];
            }
        } else if (p.name == "NOTE") {
            if (!note.empty()) note += '\n';
            note += unescapeText(p.value, false);
        }
    }
}

}  // namespace

std::string csvCardHeader(bool withDeleted) {
    std::string h = "Anrede,Name,Vorname,Straße,Land,Plz,Ort,Telefon,Bemerkung";
    if (withDeleted) h += ",Gelöscht";
    for (const std::string_view c : cardColumns) {
        h += ',';
        h += c;
    }
    return h + ",UID\r\n";
}

void writeCsvCardLine(TextWriter& w, std::string_view kept, const AddressRecord& record, std::string_view uid,
                      bool withDeleted) {
    const Card c = cardFromRecord(record);
    for (const std::string* f : {&c.anrede, &c.name, &c.vorname, &c.strasse, &c.land, &c.plz, &c.ort, &c.telefon}) {
        putField(w, *f);
        w.put(',');
    }
    // A record without a card has its whole remark in the note, and so
    // comes back as it is.
    std::string cells[CARD_COLUMNS];
    std::string note = c.bemerkung;
    if (!kept.empty()) {
        note.clear();
        cardCells(wholeCard(kept, record, {}, 0, VCardVersion::V4), c, cells, note);
    }
    putField(w, note, true);
    if (withDeleted) w.put(c.deleted ? ",1" : ",0");
    for (const std::string& cell : cells) {
        w.put(',');
        putField(w, cell);
    }
    w.put(',');
    putField(w, uid);
    w.put("\r\n");
}

std::string csvLine(const Card& c, bool withDeleted) {
    std::string line;
    appendCsvLine(line, c, withDeleted);
    return line;
}

struct CsvReader::State {
    State(LineReader& lines, Charset cs) : in(lines), charset(std::move(cs)) {}
    LineReader& in;
    Charset charset;
    char separator = ',';
    std::vector<std::string> header;
    std::vector<Column> columns;
    std::vector<AddressColumn> addresses;
    bool severalPerCell = false;
    // A table of whole cards (csvCardHeader's): each line is read as the
    // card it stands for, and the record is that card's.
    bool cardLayout = false;
    bool keepWhole = false;
    std::deque<Line> replay;  // lines to be read again after a row that could not be read

    bool take(Line& l) {
        if (!replay.empty()) {
            l = std::move(replay.front());
            replay.pop_front();
            return true;
        }
        return in.next(l);
    }

    // One line of the table, its quoted cells over as many lines as they
    // take; false at the end.  RFC 4180 with the liberties common files
    // take: a quote inside an unquoted field is taken as it stands.  A line
    // that cannot be read has `problem` set; where an unclosed quote was
    // the fault, the lines behind its first are read again as lines.
    bool row(std::vector<std::string>& fields, std::size_t& first, std::string& problem) {
        Line l;
        if (!take(l)) return false;
        first = l.number;
        fields.assign(1, std::string());
        problem.clear();
        std::vector<Line> lines;
        std::size_t size = 0;
        bool quoted = false, wasQuoted = false;
        for (;;) {
            if (l.tooLong) {
                problem = l.number == first ? "Zeile länger als 1 MiB"
                                            : "Zeile " + std::to_string(l.number) + ": Zeile länger als 1 MiB";
                return true;
            }
            const std::string& t = l.text;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const char c = t[i];
                if (quoted) {
                    if (c == '"') {
                        if (i + 1 < t.size() && t[i + 1] == '"') {
                            fields.back() += '"';
                            ++i;
                        } else {
                            quoted = false;
                        }
                    } else {
                        fields.back() += c;
                    }
                } else if (c == '"' && fields.back().empty() && !wasQuoted) {
                    quoted = wasQuoted = true;
                } else if (c == separator) {
                    if (fields.size() >= MAX_CELLS) {
                        problem = "mehr als " + std::to_string(MAX_CELLS) + " Spalten";
                        quoted = false;
                        break;
                    }
                    fields.emplace_back();
                    wasQuoted = false;
                } else {
                    fields.back() += c;
                }
            }
            if (!quoted) return true;
            size += t.size() + 1;
            lines.push_back(std::move(l));
            Line more;
            const bool taken = size <= MAX_LINE && lines.size() < MAX_QUOTED_LINES && take(more);
            if (!taken || more.tooLong || size + more.text.size() > MAX_LINE) {
                if (!taken && in.error() != 0) return false;
                problem = "Anführungszeichen wird nicht geschlossen";
                if (taken) replay.push_front(std::move(more));
                for (std::size_t k = lines.size(); k-- > 1;) replay.push_front(std::move(lines[k]));
                return true;
            }
            l = std::move(more);
            fields.back() += '\n';
        }
    }

    // A cell's bytes as UTF-8: in the table's charset; bytes that are not
    // of it as UTF-8 where they are valid UTF-8, else as Windows-1252.
    std::string text(const std::string& cell, Card& c, const std::string& label) {
        if (cell.empty()) return cell;
        std::string out;
        const Charset cs = in.wasUtf16() ? Charset::Utf8 : charset;
        if (!toUtf8(cell, cs, out)) {
            const bool utf8 = cs.kind() != Charset::Kind::Utf8 && isUtf8(cell);
            toUtf8(cell, utf8 ? Charset::Utf8 : Charset::Windows1252, out);
            addNote(c, label, "kein gültiges " + cs.name() + ", als " + (utf8 ? "UTF-8" : "Windows-1252") + " gelesen");
        }
        if (out.find('\0') != std::string::npos) {
            out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
            addNote(c, label, "NUL-Zeichen im Wert weggelassen");
        }
        return out;
    }

    static void addNote(Card& c, const std::string& label, std::string what) {
        for (const auto& n : c.notes)
            if (n.first == label && n.second == what) return;
        c.notes.emplace_back(shortened(label, 40), std::move(what));
    }

    std::vector<std::string> cells(Card& c, const std::vector<std::string>& raw) {
        std::vector<std::string> fields;
        fields.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i)
            fields.push_back(text(raw[i], c, i < header.size() && !header[i].empty() ? header[i] : "Spalte " + std::to_string(i + 1)));
        return fields;
    }

    // A line of a table of whole cards: the card it stands for, in 4.0.
    void fillCard(Card& c, const std::vector<std::string>& raw) {
        const std::vector<std::string> fields = cells(c, raw);
        const auto cell = [&](std::string_view name) -> std::string {
            for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i)
                if (header[i] == name) return fields[i];
            return {};
        };
        std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
        const auto line = [&](std::string_view head, std::initializer_list<std::string> parts) {
            std::string value;
            bool any = false, firstPart = true;
            for (const std::string& part : parts) {
                if (!firstPart) value += ';';
                firstPart = false;
                value += escapedText(part);
                any = any || !part.empty();
            }
            if (any) text += foldedLine(std::string(head) + ":" + value);
        };
        const std::string name = cell("Name"), vorname = cell("Vorname");
        line("N", {name, vorname, "", cell("Anrede"), ""});
        line("FN", {vorname.empty() || name.empty() ? vorname + name : vorname + " " + name});
        line("TEL;VALUE=text", {cell("Telefon")});
        line("ADR", {"", "", cell("Straße"), cell("Ort"), "", cell("Plz"), cell("Land")});
        for (const char* email : {"E-Mail 1", "E-Mail 2", "E-Mail 3"}) line("EMAIL", {cell(email)});
        line("ORG", {cell("Firma")});
        line("TITLE", {cell("Position")});
        line("BDAY", {cell("Geburtstag")});
        line("URL", {cell("Web")});
        line("ADR", {"", "", cell("Straße 2"), cell("Ort 2"), "", cell("Plz 2"), cell("Land 2")});
        line("TEL;TYPE=cell;VALUE=text", {cell("Mobil")});
        line("TEL;TYPE=work;VALUE=text", {cell("Telefon (geschäftlich)")});
        line("TEL;TYPE=fax;VALUE=text", {cell("Fax")});
        line("NOTE", {cell("Bemerkung")});
        line("UID", {cell("UID")});
        text += "END:VCARD\r\n";
        std::vector<Card> read;
        std::string error;
        readWholeVCards(text, Charset::Utf8, read, error);
        if (read.size() != 1) return;
        const std::string place = std::move(c.place);
        auto notes = std::move(c.notes);
        c = std::move(read.front());
        c.place = place;
        c.notes.insert(c.notes.begin(), notes.begin(), notes.end());
        c.deleted = cell("Gelöscht") == "1";
        if (!keepWhole) c.whole.clear();
    }

    void fill(Card& c, const std::vector<std::string>& raw) {
        const std::vector<std::string> fields = cells(c, raw);
        // The address group the line's address is taken from: the first
        // (home, then business, then other) that has any part filled.
        int group = -1;
        for (std::size_t i = 0; i < fields.size() && i < addresses.size(); ++i)
            if (addresses[i].column != Column::Other && !fields[i].empty() &&
                (group < 0 || addresses[i].group < group))
                group = addresses[i].group;
        std::string company, order;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string& v = fields[i];
            if (v.empty() || isTypeColumn(header, i) || isFormattedBesideItsParts(header, fields, i)) continue;
            Column col = i < columns.size() ? columns[i] : Column::Other;
            std::string label = i < header.size() && !header[i].empty() ? header[i] : "Spalte " + std::to_string(i + 1);
            // Another group's address goes into the remark, under its
            // column's name.
            if (i < addresses.size() && addresses[i].column != Column::Other && addresses[i].group != group)
                col = Column::Other;
            if (i > 0 && isTypeColumn(header, i - 1)) {
                // "E-mail 1 - Value" with the kind "Work": "E-mail 1 (Work)"
                std::string_view base = label;
                if (const std::size_t dash = base.rfind(" - "); dash != std::string_view::npos) base = base.substr(0, dash);
                label = std::string(base);
                if (!fields[i - 1].empty()) label += " (" + fields[i - 1] + ")";
            }
            std::string* target = nullptr;
            switch (col) {
                case Column::Anrede: target = &c.anrede; break;
                case Column::Name: target = &c.name; break;
                case Column::Vorname: target = &c.vorname; break;
                case Column::Strasse: target = &c.strasse; break;
                case Column::Land: target = &c.land; break;
                case Column::Plz: target = &c.plz; break;
                case Column::Ort: target = &c.ort; break;
                case Column::Telefon: target = &c.telefon; break;
                case Column::Mobil: target = &c.telefon; label = "Tel. (mobil)"; break;
                case Column::Bemerkung: target = &c.bemerkung; break;
                case Column::Fn: target = &c.fn; break;
                case Column::Email: label = "E-Mail"; break;
                case Column::Geburtstag: label = "Geburtstag"; break;
                case Column::Web: label = "Web"; break;
                case Column::Firma:
                    if (company.empty()) {
                        company = v;
                        continue;
                    }
                    label = "Firma";
                    break;
                case Column::Geloescht:
                    if (v == "1") c.deleted = true;
                    else if (v != "0") c.extras.push_back({label, v});
                    continue;
                case Column::Order:
                    order = v;
                    continue;
                case Column::Uid:
                    c.uid = v;
                    continue;
                default: break;
            }
            // The first filled column of a field is the field's; the others
            // (a second telephone number …) go into the remark, and so do
            // the further values of a cell that holds several.
            const std::vector<std::string> values = severalPerCell ? valuesOf(v) : std::vector<std::string>{v};
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k == 0 && target != nullptr && target->empty()) *target = values[k];
                else c.extras.push_back({label, values[k]});
            }
        }
        // A company's line: the company is its name; with a person's name
        // the company goes into the remark.
        if (c.name.empty() && c.vorname.empty()) {
            if (!company.empty() && (c.fn.empty() || c.fn == company)) {
                c.name = company;
                company.clear();
            } else {
                c.name = c.fn;
            }
        }
        if (!company.empty()) c.extras.insert(c.extras.begin(), {"Firma", company});
        if (!order.empty()) followOrder(c.extras, order);
    }

    // The labelled lines an export took out of the note in another order
    // than its columns' go back in theirs (see lineColumns); an order that
    // does not name them, once each, changes nothing.
    static void followOrder(std::vector<Extra>& extras, std::string_view order) {
        std::vector<std::string_view> labels;
        for (std::size_t start = 0;;) {
            const std::size_t end = order.find(ORDER_SEPARATOR, start);
            const std::string_view name = order.substr(start, end == std::string_view::npos ? end : end - start);
            const auto column = std::find_if(std::begin(lineColumns), std::end(lineColumns),
                                             [&](const LineColumn& l) { return l.header == name; });
            if (column == std::end(lineColumns) || std::find(labels.begin(), labels.end(), column->label) != labels.end())
                return;
            labels.push_back(column->label);
            if (end == std::string_view::npos) break;
            start = end + ORDER_SEPARATOR.size();
        }
        std::vector<std::size_t> places;  // of the lines named, in the table's order
        for (const std::string_view label : labels) {
            std::size_t found = extras.size();
            for (std::size_t i = 0; i < extras.size(); ++i)
                if (extras[i].label == label) {
                    if (found != extras.size()) return;  // twice
                    found = i;
                }
            if (found == extras.size()) return;
            places.push_back(found);
        }
        std::vector<std::size_t> sorted = places;
        std::sort(sorted.begin(), sorted.end());
        std::vector<Extra> moved;
        for (const std::size_t at : places) moved.push_back(std::move(extras[at]));
        for (std::size_t k = 0; k < sorted.size(); ++k) extras[sorted[k]] = std::move(moved[k]);
    }
};

CsvReader::CsvReader(LineReader& lines, Charset charset) : state_(std::make_unique<State>(lines, std::move(charset))) {}
CsvReader::~CsvReader() = default;

void CsvReader::keepWholeCards(bool keep) { state_->keepWhole = keep; }

bool CsvReader::start(std::string& error) {
    State& s = *state_;
    s.separator = separatorOf(s.in.head());
    std::vector<std::string> raw;
    std::size_t first = 0;
    std::string problem;
    if (!s.row(raw, first, problem) || !problem.empty()) {
        error = problem.empty() ? "die Datei ist leer" : problem;
        return false;
    }
    Card scratch;
    for (const std::string& h : raw) s.header.push_back(s.text(h, scratch, "Kopfzeile"));
    for (const std::string& h : s.header) {
        s.columns.push_back(columnOf(h));
        s.addresses.push_back(addressColumnOf(h));
    }
    const bool surnameColumn = std::find(s.columns.begin(), s.columns.end(), Column::Nachname) != s.columns.end();
    if (std::all_of(s.columns.begin(), s.columns.end(), [](Column c) { return c == Column::Other; })) {
        error = "die erste Zeile nennt keine bekannte Spalte (Name, Vorname, Straße …)";
        return false;
    }
    // Where a table has a column for the surname, its "Name" is the whole
    // name (as the large address books write it).
    for (Column& c : s.columns) {
        if (c == Column::Nachname) c = Column::Name;
        else if (c == Column::Name && surnameColumn) c = Column::Fn;
    }
    // Tables with numbered kind and value columns ("Phone 1 - Value") put
    // several values into one cell.
    s.severalPerCell = std::any_of(s.header.begin(), s.header.end(), [](const std::string& h) {
        return !groupOf(h).empty() && endsWith(comparable(h), "value");
    });
    s.cardLayout = std::all_of(std::begin(cardColumns), std::end(cardColumns), [&](std::string_view c) {
        return std::find(s.header.begin(), s.header.end(), c) != s.header.end();
    });
    return true;
}

bool CsvReader::next(Card& card) {
    State& s = *state_;
    std::vector<std::string> fields;
    std::size_t first = 0;
    std::string problem;
    for (;;) {
        if (!s.row(fields, first, problem)) return false;
        if (problem.empty() && isBlank(fields)) continue;
        card = Card();
        card.place = "Zeile " + std::to_string(first);
        if (!problem.empty()) card.skipped = problem;
        else if (s.cardLayout) s.fillCard(card, fields);
        else s.fill(card, fields);
        return true;
    }
}

bool readCsv(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error) {
    LineReader lines(bytes);
    CsvReader reader(lines, charset);
    if (!reader.start(error)) return false;
    Card card;
    while (reader.next(card)) cards.push_back(std::move(card));
    if (lines.error() != 0) {
        error = "kein gültiges UTF-16";
        return false;
    }
    return true;
}

}  // namespace exchange
