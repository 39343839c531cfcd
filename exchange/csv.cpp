// CSV (RFC 4180): address tables as spreadsheets and address books write
// and read them.
#include "exchange/csv.h"

#include <algorithm>
#include <array>

#include "exchange/text_writer.h"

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

enum class Column { Other, Anrede, Name, Vorname, Strasse, Land, Plz, Ort, Telefon, Bemerkung, Fn, Nachname, Geloescht };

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

struct Known {
    const char* name;  // comparable form
    Column column;
};
constexpr Known knownColumns[] = {
    {"anrede", Column::Anrede}, {"salutation", Column::Anrede}, {"title", Column::Anrede},
    {"nameprefix", Column::Anrede}, {"prefix", Column::Anrede},
    {"name", Column::Name},
    {"nachname", Column::Nachname}, {"lastname", Column::Nachname}, {"familyname", Column::Nachname},
    {"surname", Column::Nachname}, {"familienname", Column::Nachname},
    {"vorname", Column::Vorname}, {"firstname", Column::Vorname}, {"givenname", Column::Vorname},
    {"displayname", Column::Fn}, {"anzeigename", Column::Fn}, {"fullname", Column::Fn},
    {"vollstaendigername", Column::Fn},
    {"strasse", Column::Strasse}, {"street", Column::Strasse}, {"homestreet", Column::Strasse},
    {"businessstreet", Column::Strasse}, {"address1street", Column::Strasse},
    {"homeaddress", Column::Strasse}, {"workaddress", Column::Strasse}, {"streetaddress", Column::Strasse},
    {"strasseprivat", Column::Strasse}, {"strassegeschaeftlich", Column::Strasse},
    {"privatadresse", Column::Strasse}, {"dienstlichadresse", Column::Strasse}, {"adresse", Column::Strasse}, {"address", Column::Strasse},
    {"plz", Column::Plz}, {"postleitzahl", Column::Plz}, {"postalcode", Column::Plz}, {"zip", Column::Plz},
    {"zipcode", Column::Plz}, {"homepostalcode", Column::Plz}, {"businesspostalcode", Column::Plz},
    {"address1postalcode", Column::Plz}, {"homezipcode", Column::Plz}, {"workzipcode", Column::Plz},
    {"postleitzahlprivat", Column::Plz}, {"postleitzahlgeschaeftlich", Column::Plz},
    {"privatplz", Column::Plz}, {"dienstlichplz", Column::Plz},
    {"ort", Column::Ort}, {"stadt", Column::Ort}, {"wohnort", Column::Ort}, {"city", Column::Ort},
    {"homecity", Column::Ort}, {"businesscity", Column::Ort}, {"address1city", Column::Ort},
    {"workcity", Column::Ort}, {"ortprivat", Column::Ort}, {"ortgeschaeftlich", Column::Ort},
    {"privatort", Column::Ort}, {"dienstlichort", Column::Ort},
    {"land", Column::Land}, {"staat", Column::Land}, {"country", Column::Land}, {"homecountry", Column::Land},
    {"businesscountry", Column::Land}, {"countryregion", Column::Land}, {"homecountryregion", Column::Land},
    {"businesscountryregion", Column::Land}, {"address1country", Column::Land}, {"workcountry", Column::Land},
    {"landprivat", Column::Land}, {"landregionprivat", Column::Land}, {"landregiongeschaeftlich", Column::Land},
    {"privatland", Column::Land}, {"dienstlichland", Column::Land},
    {"telefon", Column::Telefon}, {"tel", Column::Telefon}, {"telefonnummer", Column::Telefon},
    {"phone", Column::Telefon}, {"telephone", Column::Telefon}, {"primaryphone", Column::Telefon},
    {"homephone", Column::Telefon}, {"businessphone", Column::Telefon}, {"workphone", Column::Telefon},
    {"mobilephone", Column::Telefon}, {"mobilenumber", Column::Telefon}, {"phone1value", Column::Telefon},
    {"telefonprivat", Column::Telefon}, {"telefongeschaeftlich", Column::Telefon},
    {"mobiltelefon", Column::Telefon}, {"handy", Column::Telefon},
    {"telprivat", Column::Telefon}, {"teldienstlich", Column::Telefon}, {"mobiltelnr", Column::Telefon},
    {"bemerkung", Column::Bemerkung}, {"bemerkungen", Column::Bemerkung}, {"notes", Column::Bemerkung},
    {"note", Column::Bemerkung}, {"notizen", Column::Bemerkung}, {"notiz", Column::Bemerkung},
    {"comments", Column::Bemerkung}, {"kommentar", Column::Bemerkung},
    {"geloescht", Column::Geloescht},
};

Column columnOf(std::string_view header) {
    const std::string c = comparable(header);
    for (const Known& k : knownColumns)
        if (c == k.name) return k.column;
    return Column::Other;
}

// RFC 4180 with the liberties common files take: LF or CR LF line ends, a
// quote inside an unquoted field taken as it stands.
class Parser {
public:
    Parser(std::string_view text, char separator) : text_(text), separator_(separator) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    std::size_t line() const { return line_; }
    // The next line's fields; false with `error` at an unclosed quote.
    bool next(std::vector<std::string>& fields, std::string& error) {
        fields.assign(1, std::string());
        bool quoted = false, wasQuoted = false;
        const std::size_t startLine = line_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (quoted) {
                if (c == '"') {
                    if (pos_ < text_.size() && text_[pos_] == '"') {
                        fields.back() += '"';
                        ++pos_;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == '\n') ++line_;
                    fields.back() += c;
                }
            } else if (c == '"' && fields.back().empty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == separator_) {
                fields.emplace_back();
                wasQuoted = false;
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
                ++line_;
                return true;
            } else {
                fields.back() += c;
            }
        }
        if (quoted) {
            error = "Zeile " + std::to_string(startLine) + ": Anführungszeichen wird nicht geschlossen";
            return false;
        }
        return true;
    }

private:
    std::string_view text_;
    char separator_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

std::string_view withoutBom(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    return s;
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

std::string csvHeader(bool withDeleted) {
    std::string h = "Anrede,Name,Vorname,Straße,Land,Plz,Ort,Telefon,Bemerkung";
    if (withDeleted) h += ",Gelöscht";
    return h + "\r\n";
}

void appendCsvLine(std::string& out, const Card& c, bool withDeleted) {
    TextWriter w(out);
    for (const std::string* f : {&c.anrede, &c.name, &c.vorname, &c.strasse, &c.land, &c.plz, &c.ort, &c.telefon}) {
        putField(w, *f);
        w.put(',');
    }
    putField(w, c.bemerkung, true);
    if (withDeleted) w.put(c.deleted ? ",1" : ",0");
    w.put("\r\n");
}

std::string csvLine(const Card& c, bool withDeleted) {
    std::string line;
    appendCsvLine(line, c, withDeleted);
    return line;
}

bool looksLikeCsv(std::string_view utf8) {
    utf8 = withoutBom(utf8);
    Parser parser(utf8, separatorOf(utf8));
    std::vector<std::string> header;
    std::string error;
    if (!parser.next(header, error)) return false;
    return std::any_of(header.begin(), header.end(),
                       [](const std::string& h) { return columnOf(h) != Column::Other; });
}

bool readCsv(std::string_view utf8, std::vector<Card>& cards, std::string& error) {
    utf8 = withoutBom(utf8);
    Parser parser(utf8, separatorOf(utf8));
    std::vector<std::string> header;
    if (!parser.next(header, error)) return false;
    std::vector<Column> columns;
    for (const std::string& h : header) columns.push_back(columnOf(h));
    const bool surnameColumn = std::find(columns.begin(), columns.end(), Column::Nachname) != columns.end();
    if (std::all_of(columns.begin(), columns.end(), [](Column c) { return c == Column::Other; })) {
        error = "die erste Zeile nennt keine bekannte Spalte (Name, Vorname, Straße …)";
        return false;
    }
    // Where a table has a column for the surname, its "Name" is the whole
    // name (as the large address books write it).
    for (Column& c : columns) {
        if (c == Column::Nachname) c = Column::Name;
        else if (c == Column::Name && surnameColumn) c = Column::Fn;
    }

    // Tables with numbered kind and value columns ("Phone 1 - Value") put
    // several values into one cell.
    const bool severalPerCell = std::any_of(header.begin(), header.end(), [](const std::string& h) {
        return !groupOf(h).empty() && endsWith(comparable(h), "value");
    });

    std::vector<std::string> fields;
    while (!parser.atEnd()) {
        const std::size_t line = parser.line();
        if (!parser.next(fields, error)) return false;
        if (isBlank(fields)) continue;
        Card c;
        c.place = "Zeile " + std::to_string(line);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string& v = fields[i];
            if (v.empty() || isTypeColumn(header, i) || isFormattedBesideItsParts(header, fields, i)) continue;
            const Column col = i < columns.size() ? columns[i] : Column::Other;
            std::string label = i < header.size() && !header[i].empty() ? header[i] : "Spalte " + std::to_string(i + 1);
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
                case Column::Bemerkung: target = &c.bemerkung; break;
                case Column::Fn: target = &c.fn; break;
                case Column::Geloescht:
                    if (v == "1") c.deleted = true;
                    else if (v != "0") c.extras.push_back({label, v});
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
        if (c.name.empty() && c.vorname.empty()) c.name = c.fn;
        cards.push_back(std::move(c));
    }
    return true;
}

}  // namespace exchange
