// vCard: reading versions 2.1, 3.0 and 4.0, writing 4.0 and 3.0.
#include "exchange/vcard.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "exchange/text_writer.h"

namespace exchange {

namespace {

// ---- writing ----

// The characters a text value escapes.
constexpr auto ESCAPED = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {'\\', ',', ';', '\n', '\r'}) t[c] = true;
    return t;
}();

// A text value with the characters vCard gives a meaning escaped.  A line
// break is CR LF, a lone CR or a lone LF.
void putEscaped(TextWriter& w, std::string_view s) {
    char* p = w.room(2 * s.size());
    // Most values have nothing to escape: copied in one pass that only
    // notes whether anything needs it, and done.
    bool any = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = s[i];
        any |= ESCAPED[static_cast<unsigned char>(s[i])];
    }
    if (!any) {
        w.advance(p + s.size());
        return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!ESCAPED[static_cast<unsigned char>(c)]) {
            *p++ = c;
            continue;
        }
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the LF stands for both
        *p++ = '\\';
        *p++ = c == '\n' || c == '\r' ? 'n' : c;
    }
    w.advance(p);
}

// One content line: its name and parameters as given, values escaped;
// `end` folds it into lines of at most 75 octets (never inside a UTF-8
// character), each ended by CR LF, the continuation lines starting with a
// blank.
class ContentLine {
public:
    ContentLine(TextWriter& w, std::string_view head) : w_(w), start_(w.offset()) { w_.put(head); }
    ContentLine& raw(std::string_view s) {
        w_.put(s);
        return *this;
    }
    ContentLine& text(std::string_view s) {
        putEscaped(w_, s);
        return *this;
    }
    void end() {
        if (w_.offset() - start_ > 75) fold();
        w_.put("\r\n");
    }

private:
    TextWriter& w_;
    std::size_t start_;

    void fold() {
        // Rare (a long remark): the line is copied out and written again.
        thread_local std::string line;
        line.assign(w_.pointer(start_), w_.offset() - start_);
        w_.advance(w_.pointer(start_));
        std::size_t i = 0;
        std::size_t limit = 75;
        while (line.size() - i > limit) {
            std::size_t end = i + limit;
            while (end > i && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
            w_.put(std::string_view(line).substr(i, end - i));
            w_.put("\r\n ");
            i = end;
            limit = 74;
        }
        w_.put(std::string_view(line).substr(i));
    }
};

// ---- reading ----

struct Param {
    std::string name;   // upper case; empty for a 2.1 bare type ("HOME")
    std::string value;  // as written, quotes removed
};

struct Property {
    std::string name;  // upper case, group removed
    std::vector<Param> params;
    std::string value;  // raw bytes after the colon
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits a content line into name, parameters and value; false when it has
// no colon.
bool parseLine(std::string_view line, Property& p) {
    std::size_t i = 0;
    auto nameEnd = line.find_first_of(";:");
    if (nameEnd == std::string_view::npos) return false;
    std::string_view name = line.substr(0, nameEnd);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    p.name = upper(trimmed(name));
    i = nameEnd;
    while (i < line.size() && line[i] == ';') {
        ++i;
        Param param;
        std::string text;
        bool inQuotes = false;
        bool hasEquals = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (!inQuotes && (c == ';' || c == ':')) {
                break;
            } else if (!inQuotes && c == '=' && !hasEquals) {
                hasEquals = true;
                param.name = upper(trimmed(text));
                text.clear();
            } else {
                text += c;
            }
            ++i;
        }
        param.value = std::string(trimmed(text));
        p.params.push_back(std::move(param));
    }
    if (i >= line.size() || line[i] != ':') return false;
    p.value = std::string(line.substr(i + 1));
    return true;
}

// The parameter's values (TYPE=home,work or TYPE=home;TYPE=work or a bare
// HOME), upper case.
std::vector<std::string> typesOf(const Property& p) {
    std::vector<std::string> out;
    for (const Param& param : p.params) {
        if (!param.name.empty() && param.name != "TYPE") continue;
        std::string_view rest = param.value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            out.push_back(upper(trimmed(rest.substr(0, comma))));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

const Param* findParam(const Property& p, std::string_view name) {
    for (const Param& param : p.params)
        if (param.name == name) return &param;
    return nullptr;
}

bool isQuotedPrintable(const Property& p) {
    const Param* e = findParam(p, "ENCODING");
    if (e != nullptr) return iequals(e->value, "QUOTED-PRINTABLE") || iequals(e->value, "QP");
    for (const std::string& t : typesOf(p))
        if (t == "QUOTED-PRINTABLE") return true;
    return false;
}

// How much a card prefers a property: 4.0 ranks by PREF=1 (most) to 100,
// 3.0 and 2.1 know only "pref" (taken as 1); 101 for no preference.
int preference(const Property& p) {
    if (const Param* pref = findParam(p, "PREF")) {
        const int rank = std::atoi(pref->value.c_str());
        return rank >= 1 && rank <= 100 ? rank : 1;
    }
    for (const std::string& t : typesOf(p))
        if (t == "PREF") return 1;
    return 101;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decodeQuotedPrintable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// A structured value split at its unescaped semicolons (components keep
// their escapes).
std::vector<std::string> components(std::string_view value) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out.back() += value[i];
            out.back() += value[++i];
        } else if (value[i] == ';') {
            out.emplace_back();
        } else {
            out.back() += value[i];
        }
    }
    return out;
}

// The escapes of a text value resolved.  A list's unescaped commas become
// `comma` (", " in a street, " " between given names); vCard 2.1 knows
// only the escaped semicolon.
std::string unescaped(std::string_view s, bool v21, std::string_view comma = ",") {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (v21) {
                if (n == ';' || n == '\\') {
                    out += n;
                    ++i;
                } else {
                    out += c;
                }
                continue;
            }
            ++i;
            if (n == 'n' || n == 'N') out += '\n';
            else out += n;
        } else if (c == ',' && !v21) {
            out += comma;
        } else {
            out += c;
        }
    }
    return out;
}

std::string joinNonEmpty(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// The German words for the types a card gives a telephone number, an
// address or an e-mail address.
std::string typeWords(const Property& p) {
    std::vector<std::string> words;
    for (const std::string& t : typesOf(p)) {
        const char* w = nullptr;
        if (t == "HOME") w = "privat";
        else if (t == "WORK") w = "dienstlich";
        else if (t == "CELL") w = "mobil";
        else if (t == "FAX") w = "Fax";
        else if (t == "PAGER") w = "Pager";
        else if (t == "CAR") w = "Auto";
        else if (t == "TEXTPHONE" || t == "TEXT") w = "SMS";
        else if (t == "VIDEO") w = "Video";
        if (w != nullptr && std::find(words.begin(), words.end(), w) == words.end()) words.emplace_back(w);
    }
    return words.empty() ? std::string() : " (" + joinNonEmpty(words, ", ") + ")";
}

// Properties that describe the file rather than the person, and the parts
// of a card the reader has taken otherwise; nothing of the address is lost
// by passing them by.
bool isBookkeeping(const std::string& name) {
    static const char* const names[] = {
        "VERSION", "PRODID", "UID", "REV", "KIND", "SOURCE", "NAME", "CLASS", "PROFILE",
        "LABEL",  // the printed form of an ADR the card carries as well
        "SORT-STRING", "X-ABUID", "X-ABLABEL", "X-ABSHOWAS", "X-ABADR", "X-EVOLUTION-FILE-AS",
        "X-MOZILLA-HTML", "CLIENTPIDMAP"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

struct Reading {
    Card card;
    bool v21 = false;
    bool haveN = false;
    std::vector<Property> adrs, tels;
};

std::string addressText(const std::vector<std::string>& c) {
    // pobox; ext; street; locality; region; code; country
    auto at = [&](std::size_t k) { return k < c.size() ? c[k] : std::string(); };
    std::string town = joinNonEmpty({at(5), at(3)}, " ");
    return joinNonEmpty({at(0), at(1), at(2), town, at(4), at(6)}, ", ");
}

}  // namespace

void appendVCard(std::string& out, const Card& c, VCardVersion version) {
    const bool v4 = version == VCardVersion::V4;
    TextWriter w(out);
    ContentLine(w, "BEGIN:VCARD").end();
    ContentLine(w, v4 ? "VERSION:4.0" : "VERSION:3.0").end();
    ContentLine fn(w, "FN:");
    if (!c.fn.empty()) {
        fn.text(c.fn);
    } else {
        fn.text(c.vorname);
        if (!c.vorname.empty() && !c.name.empty()) fn.raw(" ");
        fn.text(c.name);
    }
    fn.end();
    ContentLine(w, "N:").text(c.name).raw(";").text(c.vorname).raw(";;").text(c.anrede).raw(";").end();
    if (!c.strasse.empty() || !c.ort.empty() || !c.plz.empty() || !c.land.empty())
        ContentLine(w, "ADR:;;")
            .text(c.strasse).raw(";").text(c.ort).raw(";;").text(c.plz).raw(";").text(c.land)
            .end();
    if (!c.telefon.empty()) ContentLine(w, v4 ? "TEL;VALUE=text:" : "TEL:").text(c.telefon).end();
    if (!c.bemerkung.empty()) ContentLine(w, "NOTE:").text(c.bemerkung).end();
    ContentLine(w, "END:VCARD").end();
}

std::string writeVCard(const Card& c, VCardVersion version) {
    std::string out;
    appendVCard(out, c, version);
    return out;
}

bool looksLikeVCard(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return iequals(bytes.substr(i, 11), "BEGIN:VCARD");
}

bool readVCards(std::string_view bytes, Charset charset, std::vector<Card>& cards, std::string& error) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

    // Physical lines (CR LF, LF or CR ends), with their line numbers.
    std::vector<std::pair<std::string_view, std::size_t>> lines;
    {
        std::size_t start = 0, number = 1;
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            if (i == bytes.size() || bytes[i] == '\n' || bytes[i] == '\r') {
                lines.emplace_back(bytes.substr(start, i - start), number++);
                if (i < bytes.size() && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
                start = i + 1;
            }
        }
    }

    Reading r;
    bool inCard = false;
    int depth = 0;
    int cardNumber = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string line(lines[k].first);
        const std::size_t lineNumber = lines[k].second;
        if (trimmed(line).empty()) continue;
        // A quoted-printable value of 2.1 goes on behind a "=" at the line's
        // end (a soft line break); the next line is the value's, even when
        // it starts with a blank.
        Property head;
        const bool quotedPrintable = parseLine(line, head) && isQuotedPrintable(head);
        // Folded lines: a line that starts with a blank continues the one
        // before (vCard 2.1 keeps that blank, the later versions drop it).
        while (k + 1 < lines.size()) {
            const std::string_view next = lines[k + 1].first;
            if (quotedPrintable && !line.empty() && line.back() == '=') {
                line.pop_back();
                line.append(next);
            } else if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
                line.append(next.substr(r.v21 ? 0 : 1));
            } else {
                break;
            }
            ++k;
        }
        Property p;
        if (!parseLine(line, p)) {
            if (!inCard) continue;
            error = "Zeile " + std::to_string(lineNumber) + ": keine vCard-Zeile (ohne \":\")";
            return false;
        }
        if (p.name == "BEGIN" && iequals(trimmed(p.value), "VCARD")) {
            if (inCard) {
                ++depth;  // a card inside a card (2.1 AGENT): passed by
                continue;
            }
            inCard = true;
            r = Reading();
            r.card.place = "Karte " + std::to_string(++cardNumber);
            continue;
        }
        if (!inCard) continue;
        if (depth > 0) {
            if (p.name == "END" && iequals(trimmed(p.value), "VCARD")) --depth;
            continue;
        }
        if (p.name == "END" && iequals(trimmed(p.value), "VCARD")) {
            Card& c = r.card;
            // The most preferred address and telephone number, the first of
            // them where several are preferred alike; the others go into the
            // remark.
            auto pick = [](const std::vector<Property>& list) -> std::size_t {
                std::size_t best = 0;
                for (std::size_t i = 1; i < list.size(); ++i)
                    if (preference(list[i]) < preference(list[best])) best = i;
                return best;
            };
            const std::size_t adr = pick(r.adrs);
            for (std::size_t i = 0; i < r.adrs.size(); ++i) {
                std::vector<std::string> parts;
                for (const std::string& comp : components(r.adrs[i].value))
                    parts.push_back(unescaped(comp, r.v21, ", "));
                if (i != adr) {
                    c.extras.push_back({"Adresse" + typeWords(r.adrs[i]), addressText(parts)});
                    continue;
                }
                parts.resize(std::max<std::size_t>(parts.size(), 7));
                if (!parts[0].empty()) c.extras.push_back({"Postfach", parts[0]});
                if (!parts[1].empty()) c.extras.push_back({"Adresszusatz", parts[1]});
                c.strasse = parts[2];
                c.ort = parts[3];
                if (!parts[4].empty()) c.extras.push_back({"Region", parts[4]});
                c.plz = parts[5];
                c.land = parts[6];
            }
            const std::size_t tel = pick(r.tels);
            for (std::size_t i = 0; i < r.tels.size(); ++i) {
                std::string number = unescaped(r.tels[i].value, r.v21);
                if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
                if (i == tel) c.telefon = number;
                else c.extras.push_back({"Tel." + typeWords(r.tels[i]), number});
            }
            if (!r.haveN || (c.name.empty() && c.vorname.empty())) c.name = c.fn;
            // Extras from before the address (e-mail, company) stay in the
            // card's order; the address's own parts come first.
            cards.push_back(std::move(c));
            inCard = false;
            continue;
        }

        if (isBookkeeping(p.name)) {
            if (p.name == "VERSION") r.v21 = trimmed(p.value) == "2.1";
            continue;
        }
        // The value's text: quoted-printable decoded, then from its charset.
        std::string raw = isQuotedPrintable(p) ? decodeQuotedPrintable(p.value) : p.value;
        Charset cs = charset;
        if (const Param* named = findParam(p, "CHARSET")) {
            if (!charsetByName(named->value, cs)) {
                error = "Zeile " + std::to_string(lineNumber) + ": unbekannter Zeichensatz \"" + named->value + "\"";
                return false;
            }
        }
        std::string value;
        if (p.name != "PHOTO" && p.name != "LOGO" && p.name != "SOUND" && p.name != "KEY" &&
            !toUtf8(raw, cs, value)) {
            error = "Zeile " + std::to_string(lineNumber) +
                    ": Text ist kein gültiges UTF-8 (Zeichensatz mit --encoding angeben)";
            return false;
        }
        p.value = value;

        Card& c = r.card;
        if (p.name == "FN") {
            c.fn = unescaped(p.value, r.v21);
        } else if (p.name == "N") {
            r.haveN = true;
            std::vector<std::string> n = components(p.value);
            n.resize(std::max<std::size_t>(n.size(), 5));
            c.name = unescaped(n[0], r.v21, " ");
            c.vorname = joinNonEmpty({unescaped(n[1], r.v21, " "), unescaped(n[2], r.v21, " ")}, " ");
            c.anrede = unescaped(n[3], r.v21, " ");
            if (const std::string suffix = unescaped(n[4], r.v21, " "); !suffix.empty())
                c.extras.push_back({"Namenszusatz", suffix});
        } else if (p.name == "ADR") {
            r.adrs.push_back(std::move(p));
        } else if (p.name == "TEL") {
            r.tels.push_back(std::move(p));
        } else if (p.name == "NOTE") {
            if (!c.bemerkung.empty()) c.bemerkung += '\n';
            c.bemerkung += unescaped(p.value, r.v21);
        } else if (p.name == "EMAIL") {
            c.extras.push_back({"E-Mail" + typeWords(p), unescaped(p.value, r.v21)});
        } else if (p.name == "ORG") {
            std::vector<std::string> parts;
            for (const std::string& comp : components(p.value)) parts.push_back(unescaped(comp, r.v21));
            c.extras.push_back({"Firma", joinNonEmpty(parts, ", ")});
        } else if (p.name == "TITLE" || p.name == "ROLE" || p.name == "URL" || p.name == "BDAY" ||
                   p.name == "NICKNAME" || p.name == "CATEGORIES" || p.name == "IMPP" ||
                   p.name == "ANNIVERSARY") {
            static const std::pair<const char*, const char*> labels[] = {
                {"TITLE", "Position"},     {"ROLE", "Funktion"},         {"URL", "Web"},
                {"BDAY", "Geburtstag"},    {"NICKNAME", "Spitzname"},    {"CATEGORIES", "Kategorien"},
                {"IMPP", "Chat"},          {"ANNIVERSARY", "Jahrestag"}};
            for (const auto& [prop, label] : labels)
                if (p.name == prop) c.extras.push_back({label, unescaped(p.value, r.v21, ", ")});
        } else {
            if (std::find(c.dropped.begin(), c.dropped.end(), p.name) == c.dropped.end())
                c.dropped.push_back(p.name);
        }
    }
    if (inCard) {
        error = "Karte " + std::to_string(cardNumber) + " endet nicht mit END:VCARD";
        return false;
    }
    if (cards.empty()) {
        error = "keine vCard gefunden";
        return false;
    }
    return true;
}

}  // namespace exchange
