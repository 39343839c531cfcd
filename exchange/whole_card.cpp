// SPDX-License-Identifier: GPL-3.0-or-later
// A whole card given back.
#include "exchange/whole_card.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "exchange/card.h"
#include "exchange/card_update.h"

namespace exchange {

namespace {

// The name as the line writes it ("X-KADDRESSBOOK-X-Profession"),
// without its group.
std::string_view nameAsWritten(std::string_view line, const Property& p) {
    const std::size_t end = p.params.empty() ? p.valueAt - 1 : p.params.front().from - 1;
    return trimmedBlanks(line.substr(p.nameAt, end - p.nameAt));
}

bool isBinary(std::string_view name) { return name == "PHOTO" || name == "LOGO" || name == "SOUND" || name == "KEY"; }

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A property's parameters, taken apart where the versions write them
// differently.  The character set and a text's encoding go: the value is
// written anew as UTF-8.
struct Params {
    std::vector<std::string> types;  // as written, "pref" apart
    int pref = 0;                    // 1 (most) to 100; 0 for none
    std::string valueType;           // VALUE, lower case
    bool base64 = false;
    std::vector<std::string_view> others;  // as written ("X-A=b", "LANGUAGE=de")
};

Params paramsOf(std::string_view line, const Property& p) {
    Params out;
    for (const Param& param : p.params) {
        const std::string value = upperAscii(param.value);
        if (param.name.empty() && param.value.find('=') != std::string::npos) {
            out.others.push_back(line.substr(param.from, param.to - param.from));  // "=x=y": no word of 2.1's
        } else if (param.name.empty()) {  // 2.1's bare words
            if (value == "QUOTED-PRINTABLE" || value == "8BIT" || value == "7BIT") continue;
            if (value == "BASE64" || value == "B") out.base64 = true;
            else if (value == "PREF") out.pref = 1;
            else out.types.push_back(param.value);
        } else if (param.name == "TYPE") {
            std::string_view rest = param.value;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view t = trimmedBlanks(rest.substr(0, comma));
                if (iequalsAscii(t, "pref")) out.pref = 1;
                else if (!t.empty()) out.types.emplace_back(t);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (param.name == "PREF") {
            const int rank = std::atoi(param.value.c_str());
            out.pref = rank >= 1 && rank <= 100 ? rank : 1;
        } else if (param.name == "CHARSET") {
            continue;
        } else if (param.name == "ENCODING") {
            out.base64 = value == "B" || value == "BASE64";
        } else if (param.name == "VALUE") {
            out.valueType = lowerAscii(param.value);
        } else {
            out.others.push_back(line.substr(param.from, param.to - param.from));
        }
    }
    return out;
}

void putParams(TextWriter& w, Params ps, VCardVersion to, bool skipValue, int mostPreferred) {
    // 3.0 and 2.1 know only whether a property is preferred: the card's
    // most preferred one of its name is.
    if (to != VCardVersion::V4 && ps.pref > mostPreferred) ps.pref = 0;
    // A kind that holds a separator stands in quotes.
    const auto putType = [&](const std::string& t) {
        const bool quote = t.find_first_of(":;,=") != std::string::npos;
        std::string text = to == VCardVersion::V21 ? upperAscii(t) : lowerAscii(t);
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        if (quote) w.put("\""), w.put(text), w.put("\"");
        else w.put(text);
    };
    if (to == VCardVersion::V21) {
        for (const std::string& t : ps.types) {
            w.put(t.find_first_of(":;,=") == std::string::npos ? ";" : ";TYPE=");
            putType(t);
        }
        if (ps.pref > 0) w.put(";PREF");
    } else {
        if (!ps.types.empty() || (ps.pref > 0 && to == VCardVersion::V3)) {
            w.put(";TYPE=");
            bool first = true;
            for (const std::string& t : ps.types) {
                if (!first) w.put(",");
                putType(t);
                first = false;
            }
            if (ps.pref > 0 && to == VCardVersion::V3) w.put(first ? "pref" : ",pref");
        }
        if (ps.pref > 0 && to == VCardVersion::V4) w.put(";PREF="), w.put(std::to_string(ps.pref));
    }
    if (!ps.valueType.empty() && !skipValue) w.put(";VALUE="), w.put(ps.valueType);
    for (const std::string_view o : ps.others) w.put(";"), w.put(o);
}

bool isList(std::string_view name) { return name == "CATEGORIES" || name == "NICKNAME"; }

// What an unescaped comma of a 3.0 or 4.0 value is to the import (a list's
// separator, read as the field's words run): 2.1 has no lists, so its
// value says it so.
std::string_view listCommaOf(std::string_view name) {
    if (name == "N") return " ";
    static constexpr std::string_view spaced[] = {"ADR",      "TITLE",      "ROLE", "URL",        "BDAY",
                                                  "NICKNAME", "CATEGORIES", "IMPP", "ANNIVERSARY"};
    for (const std::string_view n : spaced)
        if (name == n) return ", ";
    return ",";
}

// A text value from one version's escapes into another's: each component
// (the parts between unescaped semicolons) resolved and escaped anew.
std::string textValue(std::string_view value, VCardVersion from, VCardVersion to, std::string_view comma,
                      bool list) {
    const bool from21 = from == VCardVersion::V21, to21 = to == VCardVersion::V21;
    if (from21 == to21) {
        // A quoted-printable value holds its line breaks as they are: 3.0
        // and 4.0 write them escaped.
        if (to21 || !holdsAnyOf<'\r', '\n'>(value)) return std::string(value);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
            if (value[i] == '\r' || value[i] == '\n') out += "\\n";
            else out += value[i];
        }
        return out;
    }
    std::string out;
    bool first = true;
    for (const std::string& component : splitComponents(value)) {
        if (!first) out += ';';
        first = false;
        const std::string text = unescapeText(component, from21, comma);
        if (!to21 && list) {
            // 2.1 has no escaped commas: a list's commas there are its
            // separators, as 3.0's and 4.0's unescaped ones are.
            std::string_view rest = text;
            for (bool firstItem = true;; firstItem = false) {
                const std::size_t at = rest.find(',');
                if (!firstItem) out += ',';
                out += escapedText(std::string(trimmedBlanks(rest.substr(0, at))));
                if (at == std::string_view::npos) break;
                rest.remove_prefix(at + 1);
            }
            continue;
        }
        if (!to21) {
            out += escapedText(text);
            continue;
        }
        for (const char c : text) {
            if (c == '\\' || c == ';') out += '\\';
            out += c;
        }
    }
    return out;
}

bool needsQuotedPrintable(std::string_view value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') return true;
    return false;
}

// The value in quoted-printable behind a head of `column` bytes, its lines
// kept to 75 bytes by soft breaks; a line break as CR LF.
void putQuotedPrintable(TextWriter& w, std::string_view value, std::size_t column) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto encoded = [](unsigned char c, char* piece) {
        piece[0] = '=';
        piece[1] = hex[c >> 4];
        piece[2] = hex[c & 15];
        return std::size_t(3);
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        char piece[7];
        std::size_t n = 0;
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            for (const char x : std::string_view("=0D=0A")) piece[n++] = x;
        } else if (c >= 0x80 || c == '=' || c < 0x20) {
            n = encoded(c, piece);
        } else {
            piece[n++] = static_cast<char>(c);
        }
        if (column + n > 74) {
            w.put("=\r\n");
            column = 0;
            // A line that begins with a blank would be taken for a fold,
            // one that begins a card's start or end for that.
            const std::string_view rest = value.substr(i);
            if (c == ' ' || iequalsAscii(rest.substr(0, 5), "BEGIN") || iequalsAscii(rest.substr(0, 3), "END"))
                n = encoded(c, piece);
        }
        w.put(std::string_view(piece, n));
        column += n;
    }
}

// A photo's, a logo's, a sound's or a key's data and the kind of its
// media, or the URI it is found at.
struct Binary {
    std::string media;  // "image/jpeg"; empty for a URI
    std::string data;   // base64, or the URI
};

Binary binaryOf(const Property& p, const Params& ps, std::string_view value, VCardVersion from) {
    Binary b;
    if (from == VCardVersion::V4 || value.substr(0, 5) == "data:") {
        const std::size_t comma = value.find(',');
        if (value.substr(0, 5) == "data:" && comma != std::string_view::npos) {
            std::string_view media = value.substr(5, comma - 5);
            if (const std::size_t semicolon = media.find(';'); semicolon != std::string_view::npos)
                media = media.substr(0, semicolon);
            b.media = media.empty() ? "application/octet-stream" : lowerAscii(media);
            b.data = std::string(value.substr(comma + 1));
        } else {
            b.data = std::string(value);
        }
        return b;
    }
    if (!ps.base64) {
        b.data = std::string(value);
        return b;
    }
    // A 2.1 value folded over lines keeps the blanks the lines began with.
    for (const char c : value)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') b.data += c;
    const std::string kind = ps.types.empty() ? std::string() : lowerAscii(ps.types.front());
    if (kind.find('/') != std::string::npos) b.media = kind;
    else if (kind.empty()) b.media = "application/octet-stream";
    else b.media = (p.name == "SOUND" ? "audio/" : p.name == "KEY" ? "application/" : "image/") + kind;
    return b;
}

void putBinary(TextWriter& w, std::string_view line, const Property& p, const Params& ps, std::string_view value,
               VCardVersion from, VCardVersion to, int mostPreferred) {
    const Binary b = binaryOf(p, ps, value, from);
    const std::size_t start = w.offset();
    const std::string_view group = trimmedBlanks(p.group(line));
    if (!group.empty()) w.put(group), w.put(".");
    w.put(nameAsWritten(line, p));
    Params kept = ps;
    kept.types.clear();
    kept.valueType.clear();
    putParams(w, kept, to, true, mostPreferred);
    const std::size_t slash = b.media.find('/');
    const std::string subtype = upperAscii(slash == std::string::npos ? b.media : b.media.substr(slash + 1));
    if (to == VCardVersion::V4) {
        w.put(":");
        if (!b.media.empty()) w.put("data:"), w.put(b.media), w.put(";base64,");
    } else if (b.media.empty()) {
        w.put(to == VCardVersion::V21 ? ";VALUE=URL:" : ";VALUE=uri:");
    } else {
        w.put(to == VCardVersion::V21 ? ";ENCODING=BASE64;TYPE=" : ";ENCODING=b;TYPE="), w.put(subtype), w.put(":");
    }
    w.put(b.data);
    thread_local std::string text;
    text.assign(w.pointer(start), w.offset() - start);
    w.advance(w.pointer(start));
    foldLine(w, text);
    w.put("\r\n");
    // 2.1 ends a base64 value with a blank line.
    if (to == VCardVersion::V21 && !b.media.empty()) w.put("\r\n");
}

// A TEL's number as the older versions write it: without 4.0's URI.
std::string_view telephoneValue(std::string_view value, const Params& ps, VCardVersion to) {
    if (to != VCardVersion::V4 && ps.valueType == "uri" && value.substr(0, 4) == "tel:") value.remove_prefix(4);
    return value;
}

template <std::size_t N>
bool same(const char (&a)[N], const char (&b)[N]) {
    return fieldText(a) == fieldText(b);
}

bool sameFields(const AddressRecord& a, const AddressRecord& b) {
    return same(a.anrede, b.anrede) && same(a.name, b.name) && same(a.vorname, b.vorname) &&
           same(a.strasse, b.strasse) && same(a.land, b.land) && same(a.plz, b.plz) && same(a.ort, b.ort) &&
           same(a.telefon, b.telefon) && same(a.bemerkung, b.bemerkung);
}

}  // namespace

VCardVersion versionOf(std::string_view vcard) {
    LineReader in(vcard);
    ContentLines lines(in);
    Line line;
    Property p;
    while (lines.next(line, false)) {
        if (!parseContentLine(line.text, p) || p.name != "VERSION") continue;
        const std::string_view v = trimmedBlanks(p.value);
        return v == "2.1" ? VCardVersion::V21 : v == "4.0" ? VCardVersion::V4 : VCardVersion::V3;
    }
    return VCardVersion::V3;
}

namespace {

// Whether the same version writes the line as it stands: it names no
// character set and no encoding other than a picture's base64.
bool standsAsWritten(const Property& p) {
    for (const Param& param : p.params) {
        if (param.name == "CHARSET") return false;
        if (param.name == "ENCODING" && !iequalsAscii(param.value, "B") && !iequalsAscii(param.value, "BASE64"))
            return false;
        if (param.name.empty() && (iequalsAscii(param.value, "QUOTED-PRINTABLE") || iequalsAscii(param.value, "8BIT") ||
                                   iequalsAscii(param.value, "7BIT")))
            return false;
    }
    return true;
}

}  // namespace

void putProperty(TextWriter& w, std::string_view line, const Property& p, std::string_view value, VCardVersion from,
                 VCardVersion to, int mostPreferred) {
    if (from == to && standsAsWritten(p)) {
        // Nothing to write otherwise: the line as it stands, but for blanks
        // before its name, which would make it a fold of the line before.
        const std::string_view head = trimmedBlanks(p.head(line));
        if (to == VCardVersion::V21 || head.size() + 1 + value.size() <= 75) {
            w.put(head), w.put(":"), w.put(value), w.put("\r\n");
            return;
        }
        thread_local std::string text;
        text.assign(head);
        text += ':';
        text += value;
        foldLine(w, text);
        w.put("\r\n");
        return;
    }
    const Params ps = paramsOf(line, p);
    if (isBinary(p.name)) {
        putBinary(w, line, p, ps, value, from, to, mostPreferred);
        return;
    }
    const bool tel = p.name == "TEL";
    // A list goes out to 2.1 with bare commas, which its reader takes for
    // the list's separators again.
    const bool list = isList(p.name);
    const std::string_view comma = list && to == VCardVersion::V21 ? std::string_view(",") : listCommaOf(p.name);
    const std::string text = textValue(tel ? telephoneValue(value, ps, to) : value, from, to, comma, list);
    const std::size_t start = w.offset();
    const std::string_view group = trimmedBlanks(p.group(line));
    if (!group.empty()) w.put(group), w.put(".");
    w.put(nameAsWritten(line, p));
    const bool dropValue = tel && to != VCardVersion::V4 && (ps.valueType == "uri" || ps.valueType == "text");
    putParams(w, ps, to, dropValue, mostPreferred);
    if (tel && to == VCardVersion::V4 && ps.valueType.empty() && text.substr(0, 4) != "tel:") w.put(";VALUE=text");
    if (to == VCardVersion::V21 && needsQuotedPrintable(text)) {
        w.put(";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:");
        putQuotedPrintable(w, text, w.offset() - start);
        w.put("\r\n");
        return;
    }
    w.put(":");
    w.put(text);
    if (to != VCardVersion::V21) {
        thread_local std::string whole;
        whole.assign(w.pointer(start), w.offset() - start);
        w.advance(w.pointer(start));
        foldLine(w, whole);
    }
    w.put("\r\n");
}

namespace {

// The UID as the version writes it: a UUID as a URN in 4.0.
std::string uidValue(std::string_view uid, VCardVersion to) {
    if (iequalsAscii(uid.substr(0, 9), "urn:uuid:")) uid.remove_prefix(9);
    const bool uuid = uid.size() == 36 && uid[8] == '-' && uid[13] == '-';
    return (to == VCardVersion::V4 && uuid ? "urn:uuid:" : "") + std::string(uid);
}

std::string revValue(std::int64_t rev, VCardVersion to) {
    const std::time_t t = static_cast<std::time_t>(rev);
    std::tm tm{};
    char text[24];
    if (::gmtime_r(&t, &tm) == nullptr) return {};
    const std::size_t n =
        std::strftime(text, sizeof text, to == VCardVersion::V4 ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

}  // namespace

namespace {

// For each property name the card's most preferred rank (4.0's PREF, 1 for
// the older versions' "pref"), 1 where none is.
std::vector<std::pair<std::string, int>> mostPreferred(std::string_view vcard, VCardVersion from) {
    std::vector<std::pair<std::string, int>> out;
    LineReader in(vcard);
    ContentLines lines(in);
    Line line;
    Property p;
    while (lines.next(line, from == VCardVersion::V21)) {
        if (!parseContentLine(line.text, p)) continue;
        const int pref = paramsOf(line.text, p).pref;
        if (pref == 0) continue;
        const auto at = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == p.name; });
        if (at == out.end()) out.emplace_back(p.name, pref);
        else at->second = std::min(at->second, pref);
    }
    return out;
}

}  // namespace

bool convertCard(TextWriter& w, std::string_view vcard, VCardVersion to, std::string_view uid, std::int64_t rev) {
    const VCardVersion from = versionOf(vcard);
    // Only 4.0 ranks its preferences.
    const auto preferred =
        from == VCardVersion::V4 && to != VCardVersion::V4 ? mostPreferred(vcard, from) : decltype(mostPreferred(vcard, from)){};
    const auto rankOf = [&](const std::string& name) {
        for (const auto& [n, rank] : preferred)
            if (n == name) return rank;
        return 1;
    };
    LineReader in(vcard);
    ContentLines lines(in);
    Line line;
    Property p;
    int depth = -1;  // -1 before the card, 0 in it, more in a nested one
    bool agentOpen = false, haveUid = false, haveRev = false, haveFn = false;
    std::string name;  // N's family and given names, for a card without FN
    const std::size_t start = w.offset();
    const auto own = [&](std::string_view name, std::string_view value) {
        w.put(name), w.put(":"), w.put(value), w.put("\r\n");
    };
    while (lines.next(line, from == VCardVersion::V21)) {
        if (trimmedBlanks(line.text).empty()) continue;
        const bool begins = isCardLine(line.text, "BEGIN:VCARD");
        if (depth < 0) {
            if (!begins) continue;
            depth = 0;
            w.put("BEGIN:VCARD\r\n");
            w.put(to == VCardVersion::V21 ? "VERSION:2.1\r\n" : to == VCardVersion::V4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
            continue;
        }
        if (begins && (agentOpen || depth > 0)) {
            ++depth;
            continue;
        }
        if (isCardLine(line.text, "END:VCARD")) {
            if (depth-- > 0) continue;
            // 3.0 and 4.0 require a display name: one that a card came
            // without is made of its name.
            if (!haveFn && to != VCardVersion::V21 && !name.empty()) {
                const std::string line = "FN:" + escapedText(name);
                foldLine(w, line);
                w.put("\r\n");
            }
            if (!uid.empty() && !haveUid) own("UID", uidValue(uid, to));
            if (rev > 0 && !haveRev) own("REV", revValue(rev, to));
            w.put("END:VCARD\r\n");
            return true;
        }
        agentOpen = false;
        if (depth > 0 || !parseContentLine(line.text, p, SIZE_MAX)) continue;
        // What reads as a card's start, end or version is none of its properties.
        if (p.name == "VERSION" || p.name == "BEGIN" || p.name == "END") continue;
        if (p.name == "AGENT") {
            const std::string_view value = trimmedBlanks(p.value);
            agentOpen = value.empty();
            if (iequalsAscii(value, "BEGIN:VCARD")) ++depth;
            continue;
        }
        haveFn = haveFn || p.name == "FN";
        if (p.name == "N" && name.empty()) {
            std::vector<std::string> n = splitComponents(p.value, 2);
            n.resize(2);
            const bool v21 = from == VCardVersion::V21;
            const std::string family = unescapeText(n[0], v21, " "), given = unescapeText(n[1], v21, " ");
            name = given + (given.empty() || family.empty() ? "" : " ") + family;
        }
        if (p.name == "UID" && !haveUid) {
            haveUid = true;
            own("UID", uidValue(uid.empty() ? trimmedBlanks(p.value) : uid, to));
            continue;
        }
        if (p.name == "REV" && rev > 0) {
            if (!haveRev) own("REV", revValue(rev, to));
            haveRev = true;
            continue;
        }
        putProperty(w, line.text, p, p.value, from, to, rankOf(p.name));
    }
    // No card, or one without its end: nothing of it.
    w.advance(w.pointer(start));
    return false;
}

void writeWholeCard(TextWriter& w, std::string_view kept, const AddressRecord& record, std::string_view uid,
                    std::int64_t rev, VCardVersion version) {
    if (kept.empty()) {
        writeWholeCard(w, kept, record, record, uid, rev, version);
        return;
    }
    writeWholeCard(w, kept, recordOfCard(kept), record, uid, rev, version);
}

void writeWholeCard(TextWriter& w, std::string_view kept, const AddressRecord& projected, const AddressRecord& record,
                    std::string_view uid, std::int64_t rev, VCardVersion version) {
    if (!kept.empty()) {
        // An unchanged record (most of them) leaves its card as it is.
        if (sameFields(projected, record)) {
            if (convertCard(w, kept, version, uid, rev)) return;
        } else {
            CardUpdate update;
            if (updateCard(kept, projected, record, update) && convertCard(w, update.card, version, uid, rev)) return;
        }
    }
    if (version == VCardVersion::V21) {
        // The record's card as 4.0 writes it, then in 2.1's syntax.
        std::string text;
        {
            TextWriter four(text);
            writeWholeCard(four, {}, record, record, uid, rev, VCardVersion::V4);
        }
        convertCard(w, text, VCardVersion::V21);
        return;
    }
    if (writeVCard(w, record, uid, rev, version)) return;
    Card card = cardFromRecord(record);
    card.uid = uid;
    card.rev = rev;
    writeVCard(w, card, version);
}

std::string wholeCard(std::string_view kept, const AddressRecord& record, std::string_view uid, std::int64_t rev,
                      VCardVersion version) {
    std::string out;
    {
        TextWriter w(out);
        writeWholeCard(w, kept, record, uid, rev, version);
    }
    return out;
}

namespace {

bool isStructured(std::string_view name) {
    return name == "N" || name == "ADR" || name == "ORG" || name == "GENDER" || name == "CLIENTPIDMAP";
}

// A value's parts at its unescaped `separator`, each with its escapes.
std::vector<std::string> partsOf(std::string_view value, char separator) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out.back() += value[i];
            out.back() += value[++i];
        } else if (value[i] == separator) {
            out.emplace_back();
        } else {
            out.back() += value[i];
        }
    }
    return out;
}

}  // namespace

std::vector<CardProperty> cardProperties(std::string_view vcard) {
    std::string four;
    if (versionOf(vcard) != VCardVersion::V4) {
        TextWriter w(four);
        convertCard(w, vcard, VCardVersion::V4);
        w.done();
        vcard = four;
    }
    std::vector<CardProperty> out;
    LineReader in(vcard);
    ContentLines lines(in);
    Line line;
    Property p;
    while (lines.next(line, false)) {
        if (!parseContentLine(line.text, p, SIZE_MAX) || p.name == "BEGIN" || p.name == "END" || p.name == "VERSION")
            continue;
        const Params ps = paramsOf(line.text, p);
        CardProperty c;
        c.group = std::string(p.group(line.text));
        c.name = p.name;
        for (const std::string& t : ps.types) c.types.push_back(lowerAscii(t));
        c.pref = ps.pref;
        for (const std::string_view o : ps.others) c.params.emplace_back(o);
        if (!ps.valueType.empty()) c.params.push_back("VALUE=" + ps.valueType);
        if (isBinary(p.name)) {
            c.values.push_back(p.value);
        } else {
            for (const std::string& part : partsOf(p.value, isStructured(p.name) ? ';' : isList(p.name) ? ',' : '\0'))
                c.values.push_back(unescapeText(part, false));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string cardText(const std::vector<CardProperty>& properties) {
    std::string out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    std::string line;
    for (const CardProperty& c : properties) {
        line.clear();
        if (!c.group.empty()) line += c.group + ".";
        line += c.name;
        if (!c.types.empty()) {
            line += ";TYPE=";
            for (std::size_t i = 0; i < c.types.size(); ++i) line += (i > 0 ? "," : "") + c.types[i];
        }
        if (c.pref > 0) line += ";PREF=" + std::to_string(c.pref);
        for (const std::string& param : c.params) line += ";" + param;
        line += ':';
        const char separator = isStructured(c.name) ? ';' : ',';
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            if (i > 0) line += separator;
            line += isBinary(c.name) ? c.values[i] : escapedText(c.values[i]);
        }
        out += foldedLine(line);
    }
    return out + "END:VCARD\r\n";
}

}  // namespace exchange
