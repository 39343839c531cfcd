// SPDX-License-Identifier: GPL-3.0-or-later
// vCard: reading versions 2.1, 3.0 and 4.0, writing 4.0 and 3.0.
#include "exchange/vcard.h"

#include <algorithm>
#include <ctime>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "exchange/countries.h"

#include "exchange/text_writer.h"
#include "exchange/vcard_lines.h"
#include "exchange/whole_card.h"

namespace exchange {

namespace {

// ---- writing ----

// The parameter that marks a display name standing in for a name the
// record does not have.
constexpr std::string_view STAND_IN = "X-KARTOLIN-STANDIN";

// A record's Windows-1252 text as UTF-8, escaped as escapeText escapes
// the text cardFromRecord makes of it, in one pass.
void putAnsiEscaped(TextWriter& w, std::string_view ansi) {
    // Most fields are plain ASCII text: copied as they stand.
    if (isPlainAscii<'\\', ',', ';', '\n', '\r'>(ansi)) {
        std::memcpy(w.room(ansi.size()), ansi.data(), ansi.size());
        w.advance(w.at() + ansi.size());
        return;
    }
    char* p = w.room(3 * ansi.size());
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto b = static_cast<unsigned char>(ansi[i]);
        if (b >= 0x80) {
            const Utf8Bytes& u = UTF8_OF_ANSI[b];
            std::memcpy(p, u.bytes, 3);
            p += u.length;
        } else if (!VCARD_ESCAPED[b]) {
            *p++ = static_cast<char>(b);
        } else if (b != '\r' || i + 1 == ansi.size() || ansi[i + 1] != '\n') {  // the LF stands for both
            *p++ = '\\';
            *p++ = b == '\n' || b == '\r' ? 'n' : static_cast<char>(b);
        }
    }
    w.advance(p);
}

// One content line: its name and parameters as given, values escaped;
// `end` folds it into lines of at most 75 octets (never inside a UTF-8
// character), each ended by CR LF, the continuation lines starting with a
// blank.
class ContentLine {
public:
    // Inlined: a card writes a dozen short lines, most of their pieces
    // constants.
    [[gnu::always_inline]] ContentLine(TextWriter& w, std::string_view head) : w_(w), start_(w.offset()) {
        w_.put(head);
    }
    [[gnu::always_inline]] ContentLine& raw(std::string_view s) {
        w_.put(s);
        return *this;
    }
    [[gnu::always_inline]] ContentLine& text(std::string_view s) {
        escapeText(w_, s);
        return *this;
    }
    // A record's Windows-1252 text.
    [[gnu::always_inline]] ContentLine& ansi(std::string_view s) {
        putAnsiEscaped(w_, s);
        return *this;
    }
    [[gnu::always_inline]] void end() {
        if (w_.offset() - start_ > 75) [[unlikely]] fold();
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
        foldLine(w_, line);
    }
};

// ---- reading ----

constexpr std::size_t MAX_UID = 256;
// Lines without a colon a card reports one by one; the rest in one line.
constexpr std::size_t MAX_BAD_LINES = 10;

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

// What a property is to the reader, looked up once for each line.
enum class Kind {
    Other,
    Agent,
    // Properties that describe the file rather than the person, and the
    // parts of a card the reader has taken otherwise; nothing of the
    // address is lost by passing them by.
    Version, Rev, Label, Bookkeeping,
    Binary,  // a picture, a sound, a key: left out
    Uid, Fn, N, Adr, Tel, Note, Email, Org,
    Titled,  // a line of the remark under a German label
};

constexpr std::pair<std::string_view, Kind> KINDS[] = {
    {"FN", Kind::Fn}, {"N", Kind::N}, {"TEL", Kind::Tel}, {"ADR", Kind::Adr}, {"UID", Kind::Uid},
    {"REV", Kind::Rev}, {"VERSION", Kind::Version}, {"NOTE", Kind::Note}, {"EMAIL", Kind::Email},
    {"ORG", Kind::Org}, {"AGENT", Kind::Agent},
    {"PRODID", Kind::Bookkeeping}, {"KIND", Kind::Bookkeeping}, {"SOURCE", Kind::Bookkeeping},
    {"NAME", Kind::Bookkeeping}, {"CLASS", Kind::Bookkeeping}, {"PROFILE", Kind::Bookkeeping},
    {"LABEL", Kind::Label},  // the printed form of an ADR the card carries as well
    {"SORT-STRING", Kind::Bookkeeping}, {"X-ABUID", Kind::Bookkeeping}, {"X-ABLABEL", Kind::Bookkeeping},
    {"X-ABSHOWAS", Kind::Bookkeeping}, {"X-ABADR", Kind::Bookkeeping}, {"X-EVOLUTION-FILE-AS", Kind::Bookkeeping},
    {"X-MOZILLA-HTML", Kind::Bookkeeping}, {"CLIENTPIDMAP", Kind::Bookkeeping},
    {"PHOTO", Kind::Binary}, {"LOGO", Kind::Binary}, {"SOUND", Kind::Binary}, {"KEY", Kind::Binary},
    {"TITLE", Kind::Titled}, {"ROLE", Kind::Titled}, {"URL", Kind::Titled}, {"BDAY", Kind::Titled},
    {"NICKNAME", Kind::Titled}, {"CATEGORIES", Kind::Titled}, {"IMPP", Kind::Titled},
    {"ANNIVERSARY", Kind::Titled},
};

Kind kindOf(std::string_view name) {
    for (const auto& [known, kind] : KINDS)
        if (known == name) return kind;
    return Kind::Other;
}

bool isBookkeeping(Kind k) { return k == Kind::Version || k == Kind::Rev || k == Kind::Label || k == Kind::Bookkeeping; }

}  // namespace

struct VCardReader::Reading {
    Card card;
    std::size_t begin = 0;  // the line of BEGIN:VCARD
    std::size_t bytes = 0, lines = 0;
    bool v21 = false, v4 = false;
    bool haveN = false;
    bool agentOpen = false;  // an AGENT line whose card follows
    int depth = 0;           // inside cards inside the card
    std::size_t badLines = 0;  // lines without a colon passed by
    std::string org;        // the first company, and its place among the extras
    std::size_t orgExtra = 0;
    std::vector<Property> adrs, tels, labels;
    bool keep = false;  // the card's whole text is kept
};

namespace {

using Reading = VCardReader::Reading;

// A property into the card's whole text, as 4.0 writes it.
void keep(Reading& r, std::string_view line, const Property& p) {
    TextWriter w(r.card.whole);
    putProperty(w, line, p, p.value, r.v21 ? VCardVersion::V21 : r.v4 ? VCardVersion::V4 : VCardVersion::V3,
                VCardVersion::V4);
}

std::string addressText(const std::vector<std::string>& c) {
    // pobox; ext; street; locality; region; code; country
    auto at = [&](std::size_t k) { return k < c.size() ? c[k] : std::string(); };
    std::string town = joinNonEmpty({at(5), at(3)}, " ");
    return joinNonEmpty({at(0), at(1), at(2), town, at(4), at(6)}, ", ");
}

// The property name of a line without a colon ("AGENT", "AGENT;TYPE=VCARD").
std::string nameOfBareLine(std::string_view line) {
    std::string_view name = line.substr(0, line.find(';'));
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    return upperAscii(trimmedBlanks(name));
}

void note(Card& c, std::string property, std::string what) {
    for (const auto& n : c.notes)
        if (n.first == property && n.second == what) return;
    c.notes.emplace_back(std::move(property), std::move(what));
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::string line;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (!trimmedBlanks(line).empty()) out.emplace_back(trimmedBlanks(line));
            line.clear();
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        } else {
            line += text[i];
        }
    }
    return out;
}

// A printed address ("Straße 1\n80331 München\nDeutschland") taken apart:
// its last line a country the table knows, before it postcode and town,
// before them the street; false where it has not that shape.
bool addressFromLabel(const std::string& label, Card& c) {
    std::vector<std::string> l = lines(label);
    std::string land;
    if (l.size() >= 3 && !countryCode(l.back()).empty()) {
        land = l.back();
        l.pop_back();
    }
    if (l.size() < 2) return false;
    // "80331 München", "D-80331 München", "CH-8001 Zürich"
    const std::string& town = l.back();
    std::size_t i = 0;
    while (i < town.size() && i < 3 && town[i] >= 'A' && town[i] <= 'Z') ++i;
    if (i > 0 && (i >= town.size() || town[i] != '-')) i = 0;
    else if (i > 0) ++i;
    const std::size_t digits = i;
    while (i < town.size() && town[i] >= '0' && town[i] <= '9') ++i;
    if (i - digits < 4 || i - digits > 5 || i >= town.size() || town[i] != ' ') return false;
    c.plz = town.substr(0, i);
    c.ort = std::string(trimmedBlanks(std::string_view(town).substr(i)));
    c.land = land;
    l.pop_back();
    c.strasse = l.back();
    l.pop_back();
    // Lines above the street: the name or the company the card has anyway,
    // else a part of the address.
    for (const std::string& above : l)
        if (above != c.fn && above != joinNonEmpty({c.vorname, c.name}, " ") && above != c.name)
            c.extras.push_back({"Adresszusatz", above});
    return true;
}

void finishCard(Reading& r) {
    Card& c = r.card;
    // The most preferred address and telephone number, the first of them
    // where several are preferred alike; the others go into the remark.
    auto pick = [](const std::vector<Property>& list) -> std::size_t {
        std::size_t best = 0;
        for (std::size_t i = 1; i < list.size(); ++i)
            if (preference(list[i]) < preference(list[best])) best = i;
        return best;
    };
    const bool person = r.haveN && !(c.name.empty() && c.vorname.empty());
    // A company's card: the company is its name (the display name of such
    // a card is the company's name in any case).
    const bool company = !person && !r.org.empty() && (c.fn.empty() || c.fn == r.org);
    if (company) c.extras.erase(c.extras.begin() + static_cast<std::ptrdiff_t>(r.orgExtra));
    if (!person) c.name = company ? r.org : c.fnStandsIn ? std::string() : c.fn;
    const std::size_t adr = pick(r.adrs);
    for (std::size_t i = 0; i < r.adrs.size(); ++i) {
        std::vector<std::string> parts;
        for (const std::string& comp : splitComponents(r.adrs[i].value, 7)) parts.push_back(unescapeText(comp, r.v21, ", "));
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
    // A card with only the printed form of its address.
    if (r.adrs.empty() && !r.labels.empty()) {
        const std::size_t label = pick(r.labels);
        const std::string text = unescapeText(r.labels[label].value, r.v21);
        if (!addressFromLabel(text, c)) {
            std::string oneLine;
            for (const std::string& l : lines(text)) oneLine += (oneLine.empty() ? "" : ", ") + l;
            c.extras.push_back({"Adresse", oneLine});
            note(c, "LABEL", "Adresse nicht in Straße, Plz, Ort zerlegt: in die Bemerkung geschrieben");
        }
        for (std::size_t i = 0; i < r.labels.size(); ++i) {
            if (i == label) continue;
            std::string oneLine;
            for (const std::string& l : lines(unescapeText(r.labels[i].value, r.v21)))
                oneLine += (oneLine.empty() ? "" : ", ") + l;
            c.extras.push_back({"Adresse" + typeWords(r.labels[i]), oneLine});
        }
    }
    // The record's one number is the one to call: with no preference a
    // fax or a pager only where the card has no other number.
    const auto secondRate = [](const Property& p) {
        for (const std::string& t : typesOf(p))
            if (t == "FAX" || t == "PAGER") return true;
        return false;
    };
    std::size_t tel = 0;
    for (std::size_t i = 1; i < r.tels.size(); ++i) {
        const int a = preference(r.tels[i]), b = preference(r.tels[tel]);
        if (a < b || (a == b && secondRate(r.tels[tel]) && !secondRate(r.tels[i]))) tel = i;
    }
    for (std::size_t i = 0; i < r.tels.size(); ++i) {
        std::string number = unescapeText(r.tels[i].value, r.v21);
        // Only a number given as a URI loses its scheme; in a text "tel:" is
        // what was written (and what the export writes back).
        bool uri = false;
        for (const Param& p : r.tels[i].params) uri = uri || (p.name == "VALUE" && iequalsAscii(p.value, "uri"));
        if (uri && number.rfind("tel:", 0) == 0) number.erase(0, 4);
        if (i == tel) c.telefon = number;
        else c.extras.push_back({"Tel." + typeWords(r.tels[i]), number});
    }
}

void takeProperty(Reading& r, Kind kind, Property& p) {
    Card& c = r.card;
    if (kind == Kind::Uid) {
        // 4.0 writes a UUID as a URN; it is the same identity as the
        // bare UUID of 3.0.
        std::string_view uid = trimmedBlanks(p.value);
        if (iequalsAscii(uid.substr(0, 9), "urn:uuid:")) uid.remove_prefix(9);
        c.uid = std::string(uid.substr(0, MAX_UID));
    } else if (kind == Kind::Fn) {
        c.fn = unescapeText(p.value, r.v21);
        c.fnStandsIn = findParam(p, STAND_IN) != nullptr;
    } else if (kind == Kind::N) {
        r.haveN = true;
        std::vector<std::string> n = splitComponents(p.value, 5);
        n.resize(std::max<std::size_t>(n.size(), 5));
        c.name = unescapeText(n[0], r.v21, " ");
        c.vorname = joinNonEmpty({unescapeText(n[1], r.v21, " "), unescapeText(n[2], r.v21, " ")}, " ");
        c.anrede = unescapeText(n[3], r.v21, " ");
        if (const std::string suffix = unescapeText(n[4], r.v21, " "); !suffix.empty())
            c.extras.push_back({"Namenszusatz", suffix});
    } else if (kind == Kind::Adr) {
        r.adrs.push_back(std::move(p));
    } else if (kind == Kind::Label) {
        r.labels.push_back(std::move(p));
    } else if (kind == Kind::Tel) {
        r.tels.push_back(std::move(p));
    } else if (kind == Kind::Note) {
        if (!c.bemerkung.empty()) c.bemerkung += '\n';
        c.bemerkung += unescapeText(p.value, r.v21);
    } else if (kind == Kind::Email) {
        c.extras.push_back({"E-Mail" + typeWords(p), unescapeText(p.value, r.v21)});
    } else if (kind == Kind::Org) {
        std::vector<std::string> parts;
        for (const std::string& comp : splitComponents(p.value, 16)) parts.push_back(unescapeText(comp, r.v21));
        const std::string org = joinNonEmpty(parts, ", ");
        if (r.org.empty() && !org.empty()) {
            r.org = org;
            r.orgExtra = c.extras.size();
        }
        c.extras.push_back({"Firma", org});
    } else if (kind == Kind::Titled) {
        static const std::pair<const char*, const char*> labels[] = {
            {"TITLE", "Position"},     {"ROLE", "Funktion"},         {"URL", "Web"},
            {"BDAY", "Geburtstag"},    {"NICKNAME", "Spitzname"},    {"CATEGORIES", "Kategorien"},
            {"IMPP", "Chat"},          {"ANNIVERSARY", "Jahrestag"}};
        for (const auto& [prop, label] : labels)
            if (p.name == prop) c.extras.push_back({label, unescapeText(p.value, r.v21, ", ")});
    } else {
        const std::string name = shortened(p.name, 40);
        if (std::find(c.dropped.begin(), c.dropped.end(), name) == c.dropped.end()) c.dropped.push_back(name);
    }
}

}  // namespace

void appendVCard(std::string& out, const Card& c, VCardVersion version) {
    TextWriter w(out);
    writeVCard(w, c, version);
}

namespace {

void putUid(TextWriter& w, std::string_view uid, bool v4) {
    if (uid.empty()) return;
    // A UUID is a URN in 4.0; any other identity a card brought stays as
    // it was.
    const bool uuid = uid.size() == 36 && uid[8] == '-' && uid[13] == '-';
    ContentLine(w, v4 && uuid ? "UID:urn:uuid:" : "UID:").text(uid).end();
}

// The time of the card's last change: 3.0 writes the extended form, 4.0
// the basic one.  Neighbouring records were mostly seen in the same
// second: the text of the last time is kept.
void putRev(TextWriter& w, std::int64_t rev, bool v4) {
    if (rev <= 0) return;
    thread_local std::int64_t last = -1;
    thread_local bool lastV4 = false;
    thread_local char text[24];
    thread_local std::size_t length = 0;
    if (rev != last || v4 != lastV4) {
        const std::time_t t = static_cast<std::time_t>(rev);
        std::tm tm{};
        if (::gmtime_r(&t, &tm) == nullptr) return;
        length = std::strftime(text, sizeof text, v4 ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &tm);
        last = rev;
        lastV4 = v4;
    }
    ContentLine(w, "REV:").raw(std::string_view(text, length)).end();
}

}  // namespace

std::int64_t revTime(std::string_view v) {
    v = trimmedBlanks(v);
    // Digits of the date and the time, the separators of the extended
    // form passed by.
    int field[6] = {0, 0, 0, 0, 0, 0};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    int parts = 0;
    for (; parts < 6; ++parts) {
        if (parts == 3) {
            if (at >= v.size() || v[at] != 'T') break;
            ++at;
        } else if (parts > 0 && at < v.size() && v[at] == (parts < 3 ? '-' : ':')) {
            ++at;
        }
        if (at + std::size_t(widths[parts]) > v.size()) break;
        for (int k = 0; k < widths[parts]; ++k) {
            const char c = v[at++];
            if (c < '0' || c > '9') return 0;
            field[parts] = field[parts] * 10 + (c - '0');
        }
    }
    if (parts != 3 && parts != 6) return 0;
    std::int64_t offset = 0;
    if (parts == 6 && at < v.size() && v[at] == '.') {  // fractions of a second
        ++at;
        while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at;
    }
    if (at < v.size() && v[at] == 'Z') {
        ++at;
    } else if (at < v.size() && (v[at] == '+' || v[at] == '-')) {
        const int sign = v[at++] == '-' ? -1 : 1;
        int hm[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            if (k == 1 && at < v.size() && v[at] == ':') ++at;
            if (k == 1 && at == v.size()) break;
            if (at + 2 > v.size() || v[at] < '0' || v[at] > '9' || v[at + 1] < '0' || v[at + 1] > '9') return 0;
            hm[k] = (v[at] - '0') * 10 + (v[at + 1] - '0');
            at += 2;
        }
        offset = sign * (hm[0] * 3600 + hm[1] * 60);
    }
    if (at != v.size()) return 0;
    if (field[0] < 1970 || field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 ||
        field[4] > 59 || field[5] > 60)
        return 0;
    // The days since 1970 of the proleptic Gregorian calendar, counted as
    // timegm counts them (a 31st of a shorter month is the next month's
    // first days), without its look at the time zone on every card.
    const std::int64_t y = field[0] - (field[1] <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (field[1] + (field[1] > 2 ? -3 : 9)) + 2) / 5 + field[2] - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    const std::int64_t t = days * 86400 + field[3] * 3600 + field[4] * 60 + field[5] - offset;
    return t > 0 ? t : 0;
}

bool writeVCard(TextWriter& w, const AddressRecord& r, std::string_view uid, std::int64_t rev, VCardVersion version) {
    const std::string_view name = fieldBytes(r.name), vorname = fieldBytes(r.vorname);
    char remarkBuffer[sizeof r.bemerkung];
    const std::string_view remark = remarkBytes(r, remarkBuffer);
    // A record without a name has a stand-in; labelled lines leave the note.
    if ((name.empty() && vorname.empty()) || mayHoldLabelledLines(remark)) return false;
    const bool v4 = version == VCardVersion::V4;
    ContentLine(w, "BEGIN:VCARD").end();
    ContentLine(w, v4 ? "VERSION:4.0" : "VERSION:3.0").end();
    ContentLine fn(w, "FN:");
    fn.ansi(vorname);
    if (!vorname.empty() && !name.empty()) fn.raw(" ");
    fn.ansi(name).end();
    putUid(w, uid, v4);
    putRev(w, rev, v4);
    ContentLine(w, "N:").ansi(name).raw(";").ansi(vorname).raw(";;").ansi(fieldBytes(r.anrede)).raw(";").end();
    const std::string_view strasse = fieldBytes(r.strasse), ort = fieldBytes(r.ort), plz = fieldBytes(r.plz);
    char countryBuffer[3 * sizeof r.land];
    const std::string_view land = countryText(r, countryBuffer);
    if (!strasse.empty() || !ort.empty() || !plz.empty() || !land.empty())
        ContentLine(w, "ADR:;;").ansi(strasse).raw(";").ansi(ort).raw(";;").ansi(plz).raw(";").text(land).end();
    if (const std::string_view telefon = fieldBytes(r.telefon); !telefon.empty())
        ContentLine(w, v4 ? "TEL;TYPE=voice,home;VALUE=text:" : "TEL:").ansi(telefon).end();
    if (!remark.empty()) ContentLine(w, "NOTE:").ansi(remark).end();
    ContentLine(w, "END:VCARD").end();
    return true;
}

void writeVCard(TextWriter& w, const Card& c, VCardVersion version) {
    const bool v4 = version == VCardVersion::V4;
    ContentLine(w, "BEGIN:VCARD").end();
    ContentLine(w, v4 ? "VERSION:4.0" : "VERSION:3.0").end();
    // A record without a name shows its company or address: marked, so
    // that reading the card back does not take it for the name.
    ContentLine fn(w, "FN");
    if (c.fnStandsIn) fn.raw(";").raw(STAND_IN).raw("=TRUE");
    fn.raw(":");
    if (!c.fn.empty()) {
        fn.text(c.fn);
    } else {
        fn.text(c.vorname);
        if (!c.vorname.empty() && !c.name.empty()) fn.raw(" ");
        fn.text(c.name);
    }
    fn.end();
    putUid(w, c.uid, v4);
    putRev(w, c.rev, v4);
    ContentLine(w, "N:").text(c.name).raw(";").text(c.vorname).raw(";;").text(c.anrede).raw(";").text(c.namenszusatz).end();
    // The remark's labelled lines as the properties they came from, in the
    // remark's order; the address's and the telephone's further ones below
    // the record's own.
    const auto withTypes = [&](const char* name, const Labelled& l) {
        ContentLine line(w, name);
        if (!l.types.empty()) line.raw(";TYPE=").raw(l.types);
        else if (v4 && l.property == "TEL") line.raw(";TYPE=voice");
        if (v4 && l.property == "TEL") line.raw(";VALUE=text");
        line.raw(":");
        return line;
    };
    for (const Labelled& l : c.labelled) {
        if (l.property == "ADR" || l.property == "TEL") continue;
        withTypes(l.property.c_str(), l).text(l.value).end();
    }
    if (!c.strasse.empty() || !c.ort.empty() || !c.plz.empty() || !c.land.empty())
        ContentLine(w, "ADR:")
            .text(c.postfach).raw(";").text(c.adresszusatz).raw(";")
            .text(c.strasse).raw(";").text(c.ort).raw(";").text(c.region).raw(";").text(c.plz).raw(";").text(c.land)
            .end();
    for (const Labelled& l : c.labelled)
        if (l.property == "ADR") withTypes("ADR", l).raw(";;").text(l.value).raw(";;;;").end();
    if (!c.telefon.empty()) ContentLine(w, v4 ? "TEL;TYPE=voice,home;VALUE=text:" : "TEL:").text(c.telefon).end();
    for (const Labelled& l : c.labelled)
        if (l.property == "TEL") withTypes("TEL", l).text(l.value).end();
    const std::string_view note = std::string_view(c.bemerkung).substr(0, c.noteLength);
    if (!note.empty()) ContentLine(w, "NOTE:").text(note).end();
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
    return iequalsAscii(bytes.substr(i, 11), "BEGIN:VCARD");
}

bool VCardReader::charsetOf(const std::string& name, Charset& out) {
    for (const auto& [known, cs] : charsets_) {
        if (known != name) continue;
        if (cs) out = *cs;
        return cs.has_value();
    }
    Charset cs;
    const bool ok = charsetByName(name, cs);
    if (charsets_.size() < 16) charsets_.emplace_back(name, ok ? std::optional<Charset>(cs) : std::nullopt);
    if (ok) out = cs;
    return ok;
}

bool VCardReader::next(Card& out) {
    runFrom_ = in_.offset();
    Reading r;
    bool inCard = false;
    Line line;
    Property p;  // each line's, kept for the room of its strings
    const auto skip = [&](std::string why) {
        if (r.card.skipped.empty()) r.card.skipped = std::move(why);
    };
    const auto at = [&](std::size_t number) { return "Zeile " + std::to_string(number) + ": "; };
    for (;;) {
        if (!lines_.next(line, r.v21)) {
            if (!inCard) return false;
            // A failed read leaves the card unfinished; the caller asks the
            // line reader why.
            if (in_.error() != 0) return false;
            skip(at(r.begin) + "die Karte endet nicht mit END:VCARD");
            out = std::move(r.card);
            return true;
        }
        if (!inCard && in_.offset() - runFrom_ > MAX_RUN) {
            // What stands between the cards has a limit too: a device or
            // a disk image holds lines without end and no card.
            in_.stop("keine Karte in " + std::to_string(MAX_RUN >> 20) + " MiB");
            return false;
        }
        if (trimmedBlanks(line.text).empty()) continue;
        if (!inCard) {
            // What stands between the cards is passed by.
            if (!line.tooLong && isCardLine(line.text, "BEGIN:VCARD")) {
                inCard = true;  // r is as made: nothing before the card's start touches it
                r.begin = line.number;
                r.card.place = "Karte " + std::to_string(++cardNumber_);
                r.keep = keepWhole_;
                if (r.keep) r.card.whole = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
            }
            continue;
        }
        r.bytes += line.text.size();
        ++r.lines;
        const bool begins = isCardLine(line.text, "BEGIN:VCARD"), ends = isCardLine(line.text, "END:VCARD");
        if (begins) {
            if (r.agentOpen || r.depth > 0) {
                ++r.depth;
                r.agentOpen = false;
                continue;
            }
            // A card that never ends: the next one begins here.
            skip(at(r.begin) + "die Karte endet nicht mit END:VCARD");
            lines_.pushBack(std::move(line));
            out = std::move(r.card);
            return true;
        }
        if (ends) {
            if (r.depth > 0) {
                --r.depth;
                continue;
            }
            if (r.card.skipped.empty()) finishCard(r);
            if (r.keep) r.card.whole += "END:VCARD\r\n";
            out = std::move(r.card);
            return true;
        }
        if (!r.card.skipped.empty() || r.depth > 0) continue;
        if (line.tooLong) {
            skip(at(line.number) + "Zeile länger als 1 MiB");
            continue;
        }
        if (r.bytes > MAX_CARD) {
            skip(at(line.number) + "Karte größer als 16 MiB");
            continue;
        }
        if (r.lines > MAX_CARD_LINES) {
            skip(at(line.number) + "Karte mit mehr als " + std::to_string(MAX_CARD_LINES) + " Zeilen");
            continue;
        }
        takeLine(r, line, p);
    }
}

// The value's text: quoted-printable decoded, then from its charset;
// what had to be read otherwise is noted where `report` says so.
std::string VCardReader::decoded(Card& c, Property& p, bool report) {
    std::string raw = isQuotedPrintable(p) ? decodeQuotedPrintable(p.value) : std::move(p.value);
    Charset cs = charset_;
    std::string named;
    if (in_.wasUtf16()) {
        cs = Charset::Utf8;
    } else if (const Param* param = findParam(p, "CHARSET")) {
        named = param->value;
        if (!charsetOf(named, cs)) {
            const bool utf8 = isUtf8(raw);
            cs = utf8 ? Charset::Utf8 : Charset::Windows1252;
            if (report) note(c, p.name, "unbekannter Zeichensatz \"" + shortened(named, 40) + "\", als " +
                                (utf8 ? "UTF-8" : "Windows-1252") + " gelesen");
        }
    }
    std::string value;
    if (cs.kind() == Charset::Kind::Utf8 && isUtf8(raw)) {
        value = std::move(raw);  // the common case: taken as it is, not copied
    } else if (!toUtf8(raw, cs, value)) {
        const bool utf8 = cs.kind() != Charset::Kind::Utf8 && isUtf8(raw);
        toUtf8(raw, utf8 ? Charset::Utf8 : Charset::Windows1252, value);
        if (report) note(c, p.name, "kein gültiges " + shortened(named.empty() ? cs.name() : named, 40) + ", als " +
                            (utf8 ? "UTF-8" : "Windows-1252") + " gelesen");
    }
    if (value.find('\0') != std::string::npos) {
        value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
        if (report) note(c, p.name, "NUL-Zeichen im Wert weggelassen");
    }
    return value;
}

void VCardReader::takeLine(Reading& r, const Line& line, Property& p) {
    Card& c = r.card;
    if (!parseContentLine(line.text, p)) {
        // A comment, a bare name: the line is passed by, the card lands
        // with the others.  A bare AGENT still opens the card inside.
        r.agentOpen = nameOfBareLine(line.text) == "AGENT";
        if (r.agentOpen) note(c, "AGENT", "eingebettete Karte nicht übernommen");
        else if (++r.badLines <= MAX_BAD_LINES)
            note(c, "Zeile " + std::to_string(line.number), "keine vCard-Zeile (ohne \":\"), übergangen");
        else if (r.badLines == MAX_BAD_LINES + 1)
            note(c, "Zeile " + std::to_string(line.number), "und alle weiteren Zeilen ohne \":\" übergangen");
        return;
    }
    r.agentOpen = false;
    const Kind kind = kindOf(p.name);
    if (kind == Kind::Agent) {
        // A card inside the card (2.1 writes it on the lines below,
        // some beginning it on the AGENT line, 3.0 as the value):
        // another person's, no field of this one.
        const std::string_view value = trimmedBlanks(p.value);
        r.agentOpen = value.empty();
        if (iequalsAscii(value, "BEGIN:VCARD")) ++r.depth;
        note(c, "AGENT", "eingebettete Karte nicht übernommen");
        return;
    }
    if (isBookkeeping(kind) && kind != Kind::Label) {
        if (kind == Kind::Version) {
            r.v21 = trimmedBlanks(p.value) == "2.1";
            r.v4 = trimmedBlanks(p.value) == "4.0";
            return;
        }
        if (kind == Kind::Rev) c.rev = revTime(p.value);
        if (r.keep) {
            p.value = decoded(c, p, false);
            keep(r, line.text, p);
        }
        return;
    }
    if (kind == Kind::Binary) {
        if (std::find(c.dropped.begin(), c.dropped.end(), p.name) == c.dropped.end()) c.dropped.push_back(p.name);
        if (r.keep) keep(r, line.text, p);
        return;
    }

    p.value = decoded(c, p, true);
    if (r.keep) keep(r, line.text, p);

    takeProperty(r, kind, p);
}

namespace {

bool readAll(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error,
             bool keepWhole) {
    LineReader lines(bytes);
    VCardReader reader(lines, charset);
    reader.keepWholeCards(keepWhole);
    Card card;
    while (reader.next(card)) cards.push_back(std::move(card));
    if (lines.error() != 0) {
        error = "kein gültiges UTF-16";
        return false;
    }
    if (cards.empty()) {
        error = "keine vCard gefunden";
        return false;
    }
    return true;
}

}  // namespace

bool readVCards(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error) {
    return readAll(bytes, charset, cards, error, false);
}

bool readWholeVCards(std::string_view bytes, const Charset& charset, std::vector<Card>& cards, std::string& error) {
    return readAll(bytes, charset, cards, error, true);
}

}  // namespace exchange
