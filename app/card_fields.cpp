// SPDX-License-Identifier: GPL-3.0-or-later
// A card's further data for the window (see app/card_fields.h).
#include "app/card_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ansi.h"
#include "exchange/card.h"
#include "exchange/card_update.h"
#include "exchange/lines.h"
#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"
#include "store/identity_store.h"

namespace cards {

namespace {

using exchange::Property;

constexpr const char* MONTHS[12] = {"Januar", "Februar", "März", "April", "Mai", "Juni",
                                    "Juli", "August", "September", "Oktober", "November", "Dezember"};

// Card text (UTF-8, or bytes of another set a 2.1 card did not name) in
// the program's character set.
std::string shown(std::string_view value) { return isUtf8(value) ? ansiFromUtf8(value) : std::string(value); }

std::string joinNonEmpty(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += between;
        out += p;
    }
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// The kind of an e-mail address, number or address from its types; a
// number's device before its place.
std::string kindOf(const Property& p, Field field) {
    const std::vector<std::string> types = exchange::typesOf(p);
    auto has = [&](const char* t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    if (field == Field::Phone) {
        if (has("CELL")) return "mobil";
        if (has("FAX")) return "Fax";
        if (has("PAGER")) return "Pager";
    }
    if (has("WORK")) return "dienstlich";
    if (has("HOME")) return "privat";
    return {};
}

std::string typeParam(const Entry& e) {
    if (e.kind == "mobil") return "TYPE=cell";
    if (e.kind == "Fax") return "TYPE=fax";
    if (e.kind == "Pager") return "TYPE=pager";
    if (e.kind == "dienstlich") return e.field == Field::Phone ? "TYPE=work,voice" : "TYPE=work";
    if (e.kind == "privat") return e.field == Field::Phone ? "TYPE=home,voice" : "TYPE=home";
    return {};
}

// "Straße, PLZ Ort, Land" from an ADR's components, and back.
std::string addressText(const std::vector<std::string>& parts) {
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    const std::string street = joinNonEmpty({part(0), part(1), part(2)}, ", ");
    const std::string town = joinNonEmpty({part(5), part(3)}, " ");
    return joinNonEmpty({street, joinNonEmpty({town, part(4)}, ", "), part(6)}, ", ");
}

struct Address {
    std::string street, plz, ort, land;
};

Address addressOf(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        parts.push_back(trimmed(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    std::erase(parts, std::string());
    Address a;
    if (parts.empty()) return a;
    const std::size_t n = parts.size();
    const std::size_t streetParts = n == 1 ? 1 : n == 2 ? 1 : n - 2;
    for (std::size_t i = 0; i < streetParts; ++i) a.street += (i == 0 ? "" : ", ") + parts[i];
    if (n >= 2) {
        const std::string& town = parts[streetParts];
        // A postcode starts with a digit (or is a code such as "D-10115").
        const std::size_t blank = town.find(' ');
        if (blank != std::string::npos && std::any_of(town.begin(), town.begin() + blank, [](char c) { return c >= '0' && c <= '9'; })) {
            a.plz = town.substr(0, blank);
            a.ort = trimmed(std::string_view(town).substr(blank + 1));
        } else {
            a.ort = town;
        }
    }
    if (n >= 3) a.land = parts[n - 1];
    return a;
}

// An edited address's text without the Postfach, Adresszusatz and Region
// its card held, where the text still shows them in their places (first,
// second, behind the town): those go back into their own parts.
std::string withoutKeptParts(const Entry& e, std::string& pobox, std::string& extended, std::string& region) {
    std::vector<std::string> parts;
    std::string_view text = e.value;
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        parts.push_back(trimmed(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (e.parts.size() == 7) {
        std::size_t first = 0;
        if (!e.parts[0].empty() && first < parts.size() && parts[first] == e.parts[0]) pobox = parts[first++];
        if (!e.parts[1].empty() && first < parts.size() && parts[first] == e.parts[1]) extended = parts[first++];
        parts.erase(parts.begin(), parts.begin() + std::ptrdiff_t(first));
        // The Region stands behind the town, before the country.
        if (!e.parts[4].empty() && parts.size() >= 3)
            for (std::size_t i = 1; i + 1 < parts.size(); ++i)
                if (parts[i] == e.parts[4]) {
                    region = parts[i];
                    parts.erase(parts.begin() + std::ptrdiff_t(i));
                    break;
                }
    }
    std::string rest;
    for (const std::string& p : parts) rest += (rest.empty() ? "" : ", ") + p;
    return rest;
}

// A line break of the program's text (CR LF, CR or LF) as LF, for the card.
std::string cardText(std::string_view ansi) {
    std::string lf;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        if (ansi[i] == '\r') {
            lf += '\n';
            if (i + 1 < ansi.size() && ansi[i + 1] == '\n') ++i;
        } else {
            lf += ansi[i];
        }
    }
    return utf8FromAnsi(lf);
}

std::string withCrLf(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (s[i] == '\r' || s[i] == '\n') {
            out += "\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

bool asciiOnly(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A value as vCard 2.1 writes it: quoted-printable where it holds a line
// break, only ";" and "\" escaped.
std::string v21Value(std::string_view utf8, bool& qp) {
    qp = utf8.find('\n') != std::string_view::npos;
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto b = static_cast<unsigned char>(c);
        // A blank before a line's end would be taken for the editor's.
        const bool lastBlank = (c == ' ' || c == '\t') && (i + 1 == utf8.size() || utf8[i + 1] == '\n');
        if (qp) {
            if (c == '\n') {
                out += "=0D=0A";
            } else if (b < 32 || b == '=' || b >= 127 || lastBlank) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", b);
                out += hex;
            } else {
                out += c;
            }
        } else {
            if (c == ';' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

// The content line of an entry (unfolded), behind `group`.
std::string entryLine(const Entry& e, std::string_view group, bool v21, bool v4) {
    std::string name, params = typeParam(e);
    std::vector<std::string> components;  // UTF-8, not yet escaped
    switch (e.field) {
        case Field::Email: name = "EMAIL"; components = {cardText(e.value)}; break;
        case Field::Phone: name = "TEL"; components = {cardText(e.value)}; break;
        case Field::Web: name = "URL"; components = {cardText(e.value)}; break;
        case Field::Birthday: name = "BDAY"; components = {cardText(e.value)}; break;
        case Field::Company: name = "ORG"; components = {cardText(e.value)}; break;
        case Field::Position: name = "TITLE"; components = {cardText(e.value)}; break;
        case Field::Nickname: name = "NICKNAME"; components = {cardText(e.value)}; break;
        case Field::Note: name = "NOTE"; components = {cardText(e.value)}; break;
        case Field::Categories: name = "CATEGORIES"; break;
        case Field::Address: {
            name = "ADR";
            std::string pobox, extended, region;
            const Address a = addressOf(withoutKeptParts(e, pobox, extended, region));
            components = {cardText(pobox), cardText(extended), cardText(a.street), cardText(a.ort),
                          cardText(region), cardText(a.plz), cardText(a.land)};
            break;
        }
    }
    std::string value;
    bool qp = false;
    if (e.field == Field::Categories) {
        // A list: each word escaped on its own, the commas between them not.
        std::string_view rest = e.value;
        bool first = true;
        while (!rest.empty() || first) {
            const std::size_t comma = rest.find(',');
            const std::string word = trimmed(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            first = false;
            if (word.empty()) continue;
            if (!value.empty()) value += ',';
            bool unused = false;
            value += v21 ? v21Value(cardText(word), unused) : exchange::escapedText(cardText(word));
        }
    } else {
        for (std::size_t i = 0; i < components.size(); ++i) {
            bool partQp = false;
            value += (i == 0 ? "" : ";") + (v21 ? v21Value(components[i], partQp) : exchange::escapedText(components[i]));
            qp = qp || partQp;
        }
    }
    std::string line(group);
    if (!line.empty()) line += '.';
    line += name;
    if (!params.empty()) line += ";" + params;
    // vCard 4.0 takes a number as an address ("tel:") unless told otherwise.
    if (v4 && e.field == Field::Phone) line += ";VALUE=text";
    // 2.1 readers take a value without a character set as ASCII.
    const bool plain = std::all_of(components.begin(), components.end(), asciiOnly) &&
                       (e.field != Field::Categories || asciiOnly(e.value));
    if (v21 && !plain) line += ";CHARSET=UTF-8";
    if (qp) line += ";ENCODING=QUOTED-PRINTABLE";
    return line + ":" + value;
}

std::string photoLine(const CardFields& f) {
    const std::string type = f.photoType.empty() ? "jpeg" : f.photoType;
    if (f.v4) return "PHOTO:data:image/" + type + ";base64," + f.photo;
    std::string upper = exchange::upperAscii(type);
    return std::string("PHOTO;ENCODING=") + (f.v21 ? "BASE64" : "b") + ";TYPE=" + upper + ":" + f.photo;
}

// A content line with its line ends: a quoted-printable value broken by
// soft line breaks ("=" at the end), never inside an "=XX", since a folded
// 2.1 line keeps its leading blank; any other line folded as usual.
std::string foldedFor(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (line.find(";ENCODING=QUOTED-PRINTABLE") == std::string::npos || colon == std::string::npos)
        return exchange::foldedLine(line);
    constexpr std::size_t WIDTH = 74;  // room for the "="
    std::string out;
    std::size_t start = 0, i = colon + 1;
    while (line.size() - start > WIDTH + 1) {
        std::size_t cut = std::max(i, start + WIDTH);
        // Back to the start of an "=XX" the cut would split.
        for (std::size_t k = cut; k > cut - 3 && k > start; --k)
            if (line[k - 1] == '=' && k - 1 + 3 > cut) cut = k - 1;
        out += line.substr(start, cut - start) + "=\r\n";
        start = cut;
        i = cut;
    }
    return out + line.substr(start) + "\r\n";
}

bool sameEntry(const Entry& a, const Entry& b) { return a.field == b.field && a.kind == b.kind && a.value == b.value; }

// Each logical line of a card with its bytes, the version looked at as
// it comes.
template <class Each>
bool forEachLine(std::string_view vcard, Each each) {
    exchange::LineReader in(vcard);
    exchange::ContentLines lines(in);
    exchange::Line l;
    bool v21 = false, begun = false;
    int index = 0;
    while (lines.next(l, v21)) {
        Property p;
        const bool parsed = exchange::parseContentLine(l.text, p);
        if (parsed && p.name == "BEGIN") begun = true;
        if (parsed && p.name == "VERSION") v21 = exchange::trimmedBlanks(p.value) == "2.1";
        each(index++, l, parsed ? &p : nullptr, v21);
    }
    return begun;
}

}  // namespace

bool readCard(std::string_view vcard, CardFields& out) {
    out = CardFields{};
    const bool begun = forEachLine(vcard, [&](int index, const exchange::Line& l, const Property* p, bool v21) {
        if (p == nullptr) return;
        out.v21 = v21;
        if (p->name == "VERSION") out.v4 = exchange::trimmedBlanks(p->value) == "4.0";
        std::string raw = exchange::isQuotedPrintable(*p) ? exchange::decodeQuotedPrintable(p->value) : p->value;
        auto text = [&](std::string_view comma = ",") { return shown(exchange::unescapeText(raw, v21, comma)); };
        Entry e;
        e.line = index;
        const std::string& n = p->name;
        if (n == "EMAIL") {
            e.field = Field::Email;
            e.kind = kindOf(*p, e.field);
            e.value = text();
        } else if (n == "TEL") {
            e.field = Field::Phone;
            e.kind = kindOf(*p, e.field);
            e.value = text();
            if (e.value.rfind("tel:", 0) == 0) e.value.erase(0, 4);
        } else if (n == "ADR") {
            e.field = Field::Address;
            e.kind = kindOf(*p, e.field);
            std::vector<std::string> parts;
            for (const std::string& c : exchange::splitComponents(raw, 7))
                parts.push_back(shown(exchange::unescapeText(c, v21, ", ")));
            e.value = addressText(parts);
            parts.resize(7);
            e.parts = std::move(parts);
        } else if (n == "URL") {
            e.field = Field::Web;
            e.value = text();
        } else if (n == "BDAY") {
            e.field = Field::Birthday;
            e.value = text();
        } else if (n == "ORG") {
            e.field = Field::Company;
            std::vector<std::string> parts;
            for (const std::string& c : exchange::splitComponents(raw)) parts.push_back(shown(exchange::unescapeText(c, v21)));
            e.value = joinNonEmpty(parts, ", ");
        } else if (n == "TITLE") {
            e.field = Field::Position;
            e.value = text();
        } else if (n == "NICKNAME") {
            e.field = Field::Nickname;
            e.value = text(", ");
        } else if (n == "CATEGORIES") {
            e.field = Field::Categories;
            e.value = text(", ");
        } else if (n == "NOTE") {
            e.field = Field::Note;
            e.value = withCrLf(text());
        } else if (n == "PHOTO") {
            out.photoLine = index;
            std::string_view v = exchange::trimmedBlanks(p->value);
            const exchange::Param* type = exchange::findParam(*p, "TYPE");
            const exchange::Param* encoding = exchange::findParam(*p, "ENCODING");
            if (v.rfind("data:", 0) == 0) {
                const std::size_t comma = v.find(',');
                const std::string_view head = v.substr(5, comma == std::string_view::npos ? 0 : comma - 5);
                if (comma != std::string_view::npos && head.find(";base64") != std::string_view::npos) {
                    const std::string_view mime = head.substr(0, head.find(';'));
                    out.photoType = std::string(mime.substr(mime.find('/') == std::string_view::npos ? 0 : mime.find('/') + 1));
                    out.photo = std::string(v.substr(comma + 1));
                }
            } else if (encoding != nullptr || (p->params.size() > 0 && exchange::iequalsAscii(p->params[0].value, "BASE64"))) {
                out.photo = std::string(v);
                if (type != nullptr) out.photoType = exchange::upperAscii(type->value);
                for (char& c : out.photoType) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            } else {
                out.photoUri = shown(v);
            }
            std::erase_if(out.photo, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            return;
        } else {
            return;
        }
        out.entries.push_back(std::move(e));
        (void)l;
    });
    return begun;
}

std::string editedCard(std::string_view vcard, const CardFields& before, const CardFields& after) {
    std::string out;
    const bool photoKept = after.photoLine >= 0 && after.photoLine == before.photoLine && after.photo == before.photo;
    auto writeNew = [&](const std::string& line) { out += foldedFor(line); };
    forEachLine(vcard, [&](int index, const exchange::Line& l, const Property* p, bool v21) {
        const std::string_view bytes = vcard.substr(l.begin, l.end - l.begin);
        if (index == before.photoLine) {
            if (photoKept) out += bytes;
            return;
        }
        const auto was = std::find_if(before.entries.begin(), before.entries.end(), [&](const Entry& e) { return e.line == index; });
        if (was != before.entries.end()) {
            const auto now = std::find_if(after.entries.begin(), after.entries.end(), [&](const Entry& e) { return e.line == index; });
            if (now == after.entries.end()) return;  // removed
            if (sameEntry(*was, *now)) {
                out += bytes;
            } else {
                writeNew(entryLine(*now, p != nullptr ? p->group(l.text) : std::string_view(), v21, before.v4));
            }
            return;
        }
        if (p != nullptr && p->name == "END" && exchange::isCardLine(p->value, "VCARD")) {
            for (const Entry& e : after.entries)
                if (e.line < 0) writeNew(entryLine(e, {}, v21, before.v4));
            if (!after.photo.empty() && !photoKept) {
                CardFields shape = after;
                shape.v21 = v21;
                shape.v4 = before.v4;
                writeNew(photoLine(shape));
            }
        }
        out += bytes;
        // The card's last line may have had no line end.
        if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') out += "\r\n";
    });
    return out;
}

std::string cardOfRecord(const AddressRecord& r) {
    return exchange::writeVCard(exchange::cardFromRecord(r), exchange::VCardVersion::V4);
}

std::string entryLabel(const Entry& e) {
    auto with = [&](const char* label) { return e.kind.empty() ? std::string(label) : std::string(label) + " " + e.kind; };
    switch (e.field) {
        case Field::Email: return with("E-Mail");
        case Field::Phone:
            if (e.kind == "Fax" || e.kind == "Pager") return e.kind;
            return with("Telefon");
        case Field::Address: return with("Adresse");
        case Field::Web: return "Web";
        case Field::Birthday: return "Geburtstag";
        case Field::Company: return "Firma";
        case Field::Position: return "Position";
        case Field::Nickname: return "Spitzname";
        case Field::Categories: return "Kategorien";
        case Field::Note: return "Notiz";
    }
    return {};
}

std::vector<std::string> entryKinds() {
    return {"E-Mail privat",   "E-Mail dienstlich",  "E-Mail",         "Telefon privat",     "Telefon mobil",
            "Telefon dienstlich", "Telefon",         "Fax",            "Pager",              "Adresse privat",
            "Adresse dienstlich", "Adresse",         "Web"};
}

bool kindOfLabel(std::string_view label, Field& field, std::string& kind) {
    struct Kind {
        const char* label;
        Field field;
        const char* kind;
    };
    static const Kind KINDS[] = {
        {"E-Mail privat", Field::Email, "privat"},       {"E-Mail dienstlich", Field::Email, "dienstlich"},
        {"E-Mail", Field::Email, ""},                    {"Telefon privat", Field::Phone, "privat"},
        {"Telefon mobil", Field::Phone, "mobil"},        {"Telefon dienstlich", Field::Phone, "dienstlich"},
        {"Telefon", Field::Phone, ""},                   {"Fax", Field::Phone, "Fax"},
        {"Pager", Field::Phone, "Pager"},                {"Adresse privat", Field::Address, "privat"},
        {"Adresse dienstlich", Field::Address, "dienstlich"}, {"Adresse", Field::Address, ""},
        {"Web", Field::Web, ""},
    };
    for (const Kind& k : KINDS)
        if (label == k.label) {
            field = k.field;
            kind = k.kind;
            return true;
        }
    return false;
}

namespace {

bool digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); }
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}
bool validDay(int year, int month, int day) {
    static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1]) return false;
    const bool leap = year == 0 || (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    return !(month == 2 && day == 29 && !leap);
}

}  // namespace

std::string birthdayText(std::string_view bday) {
    std::string_view date = exchange::trimmedBlanks(bday);
    if (const std::size_t t = date.find('T'); t != std::string_view::npos) date = date.substr(0, t);
    int year = 0, month = 0, day = 0;
    std::string compact;
    for (char c : date)
        if (c != '-') compact += c;
    const bool noYear = date.rfind("--", 0) == 0;
    if (noYear && compact.size() == 4 && digits(compact)) {
        month = number(compact.substr(0, 2));
        day = number(compact.substr(2, 2));
    } else if (!noYear && compact.size() == 8 && digits(compact) &&
               (date.size() == 8 || (date.size() == 10 && date[4] == '-' && date[7] == '-'))) {
        year = number(compact.substr(0, 4));
        month = number(compact.substr(4, 2));
        day = number(compact.substr(6, 2));
    } else {
        return shown(bday);
    }
    if (!validDay(year, month, day)) return shown(bday);
    std::string out = std::to_string(day) + ". " + ansiFromUtf8(MONTHS[month - 1]);
    if (!noYear) out += " " + std::to_string(year);
    return out;
}

bool birthdayValue(std::string_view typed, std::string& value) {
    const std::string t = trimmed(typed);
    char buf[32];
    if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4)) && digits(t.substr(5, 2)) && digits(t.substr(8, 2))) {
        if (!validDay(number(t.substr(0, 4)), number(t.substr(5, 2)), number(t.substr(8, 2)))) return false;
        value = t;
        return true;
    }
    // TT.MM.JJJJ, T.M.JJJJ, TT.MM. or TT.MM
    const std::size_t dot1 = t.find('.');
    if (dot1 == std::string::npos) return false;
    const std::size_t dot2 = t.find('.', dot1 + 1);
    const std::string d = t.substr(0, dot1);
    const std::string m = t.substr(dot1 + 1, dot2 == std::string::npos ? std::string::npos : dot2 - dot1 - 1);
    const std::string y = dot2 == std::string::npos ? std::string() : t.substr(dot2 + 1);
    if (!digits(d) || d.size() > 2 || !digits(m) || m.size() > 2 || (!y.empty() && (!digits(y) || y.size() != 4))) return false;
    const int day = number(d), month = number(m), year = y.empty() ? 0 : number(y);
    if (!validDay(year, month, day) || (!y.empty() && year < 1)) return false;
    if (y.empty())
        std::snprintf(buf, sizeof buf, "--%02d%02d", month, day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    value = buf;
    return true;
}

std::vector<PaneLine> paneLines(const AddressRecord& r, const CardFields* card) {
    std::vector<PaneLine> out;
    auto add = [&](const char* group, std::string label, std::string value, LineKind kind = LineKind::Text) {
        if (!value.empty()) out.push_back({ansiFromUtf8(group), std::move(label), std::move(value), kind});
    };
    const std::string person = joinNonEmpty({std::string(fieldText(r.anrede)), std::string(fieldText(r.vorname)),
                                             std::string(fieldText(r.name))}, " ");
    add("Anschrift", "Name", person);
    add("Anschrift", ansiFromUtf8("Straße"), std::string(fieldText(r.strasse)));
    add("Anschrift", "Ort", joinNonEmpty({std::string(fieldText(r.plz)), std::string(fieldText(r.ort))}, " "));
    add("Anschrift", "Land", std::string(fieldText(r.land)));
    if (card == nullptr) {
        add("Telefon", "Telefon", std::string(fieldText(r.telefon)), LineKind::Phone);
        add("Bemerkung", "Bemerkung", withCrLf(fieldText(r.bemerkung)));
        return out;
    }
    struct Group {
        const char* heading;
        std::vector<Field> fields;
    };
    const Group groups[] = {
        {"Telefon", {Field::Phone}},
        {"E-Mail", {Field::Email}},
        {"Firma", {Field::Company, Field::Position}},
        {"Persönlich", {Field::Birthday, Field::Nickname}},
        {"Web", {Field::Web}},
        {"Weitere Adressen", {Field::Address}},
        {"Kategorien", {Field::Categories}},
        {"Notiz", {Field::Note}},
    };
    bool recordsAddress = true;  // the first address like the record's is the record's own
    for (const Group& g : groups)
        for (Field f : g.fields)
            for (const Entry& e : card->entries) {
                if (e.field != f) continue;
                if (f == Field::Address && recordsAddress && !fieldText(r.strasse).empty() &&
                    addressOf(e.value).street.rfind(std::string(fieldText(r.strasse)), 0) == 0) {
                    recordsAddress = false;
                    continue;
                }
                const LineKind kind = f == Field::Phone ? LineKind::Phone
                                      : f == Field::Email ? LineKind::Mail
                                      : f == Field::Web   ? LineKind::Web
                                                          : LineKind::Text;
                add(g.heading, entryLabel(e), f == Field::Birthday ? birthdayText(e.value) : e.value, kind);
            }
    if (!card->photoUri.empty()) add("Foto", "Foto", card->photoUri, LineKind::Web);
    return out;
}

int keptCard(const store::AddressFile& file, std::int32_t n, const AddressRecord& r, std::string& text, std::string& why) {
    text.clear();
    const std::string storePath = store::IdentityStore::pathFor(file.path());
    // No store beside the file: no card, and no database library loaded.
    // A store that is no database is left for a writer to set aside: a
    // look at a card changes nothing.
    {
        char head[16] = {};
        const int fd = ::open(storePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return 0;
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        ::close(fd);
        if (got != ssize_t(sizeof head) || std::memcmp(head, "SQLite format 3", sizeof head) != 0) return 0;
    }
    store::IdentityStore ids;
    int err = ids.open(file.path());
    if (err == 0) {
        // Where the store knows the record at its place, its card is read
        // from the record's group alone, whatever the file's size.
        const std::uint64_t hash = store::recordHash(r);
        std::uint64_t given = 0;
        bool known = false;
        err = ids.cardAtPlace(n, hash, text, given, known);
        if (err == 0 && known) {
            if (!text.empty() && given != hash) {
                exchange::CardUpdate u;
                if (exchange::updateCard(text, exchange::recordOfCard(text), r, u)) text = std::move(u.card);
            }
            return 0;
        }
        text.clear();
    }
    if (err == 0) err = ids.reconcile(file, false);
    store::IdentityStore::Card c;
    if (err == 0) err = ids.card(n, c);
    if (err == EIO) why = ids.error();
    ids.rollback();
    if (err != 0) return err;
    text = std::move(c.text);
    if (!text.empty() && !c.inStep) {
        exchange::CardUpdate u;
        if (exchange::updateCard(text, exchange::recordOfCard(text), r, u)) text = std::move(u.card);
    }
    return 0;
}

}  // namespace cards
