// SPDX-License-Identifier: GPL-3.0-or-later
// An address card as the exchange formats carry it, and the way between it
// and the 304-byte record.
#include "exchange/card.h"

#include <cstring>
#include <utility>

#include "exchange/charset.h"
#include "exchange/countries.h"
#include "base/ansi.h"

namespace exchange {

namespace {

std::string quoted(const std::string& s) { return "\"" + shortened(s) + "\""; }

// Puts the Windows-1252 `text` into a field of `width` bytes: at most
// width - 1 characters (none behind a NUL it holds), then NUL, then zeros.
// Returns what did not fit.
template <std::size_t N>
std::string putField(char (&field)[N], std::string text) {
    std::memset(field, 0, N);
    // A NUL would end the field early and leave text behind its end.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    std::string cut;
    if (text.size() > N - 1) {
        std::size_t keep = N - 1;
        // A line break is CR LF: never keep half of it.
        if (keep > 0 && text[keep - 1] == '\r' && text[keep] == '\n') --keep;
        cut = text.substr(keep);
        text.resize(keep);
    }
    std::memcpy(field, text.data(), text.size());
    return cut;
}

// How the report names a card, made at its first change: most cards fit
// their record as they are.
class Who {
public:
    explicit Who(const Card& card) : card_(card) {}
    const std::string& text() const {
        if (text_.empty()) text_ = card_.place + " " + quoted(displayName(card_));
        return text_;
    }

private:
    const Card& card_;
    mutable std::string text_;
};

// UTF-8 as a field's Windows-1252, with the characters it changed reported.
std::string convertText(const std::string& utf8, const Who& card, const std::string& field,
                      std::vector<Change>& changes) {
    RecordText t = recordText(utf8);
    for (const auto& [from, to] : t.changes) {
        changes.push_back({card.text(), field,
                           to.empty() ? quoted(from) + " weggelassen"
                                      : quoted(from) + " als " + quoted(to) + " geschrieben"});
    }
    return std::move(t.ansi);
}

// A one-line field's text: line breaks become ", ".
std::string oneLine(const std::string& s, bool& changed) {
    std::string out;
    changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += ", ";
            changed = true;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The remark's line breaks as the record keeps them: CR LF.
std::string crlf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (s[i] == '\n') {
            out += "\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

template <std::size_t N>
void putLine(char (&field)[N], const std::string& utf8, const Who& card, const char* label,
             std::vector<Change>& changes) {
    // Most fields are short ASCII text, which the record takes as it is.
    if (utf8.size() < N) {
        unsigned char high = 0;
        bool special = false;
        for (const char c : utf8) {
            high |= static_cast<unsigned char>(c);
            special |= c == '\r' || c == '\n' || c == '\0';
        }
        if (high < 0x80 && !special) {
            std::memset(field, 0, N);
            std::memcpy(field, utf8.data(), utf8.size());
            return;
        }
    }
    // A field on one line: taken as it is.
    bool broken = holdsAnyOf<'\r', '\n'>(utf8);
    const std::string line = broken ? oneLine(utf8, broken) : std::string();
    if (broken) changes.push_back({card.text(), label, "Zeilenumbruch als \", \" geschrieben"});
    const std::string cut = putField(field, convertText(broken ? line : utf8, card, label, changes));
    if (!cut.empty())
        changes.push_back({card.text(), label,
                           "auf " + std::to_string(N - 1) + " Zeichen gekürzt, weggefallen: " +
                               quoted(utf8FromAnsi(cut))});
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The German words the import gives a telephone number's or an address's
// types, and vCard's types for them.
constexpr std::pair<std::string_view, std::string_view> typeWordsOf[] = {
    {"privat", "home"}, {"dienstlich", "work"}, {"mobil", "cell"}, {"Fax", "fax"},
    {"Pager", "pager"}, {"Auto", "car"},        {"SMS", "text"},   {"Video", "video"},
};

// "E-Mail (privat, dienstlich)": the label's own word, and whether it has
// types; false where a word in the parentheses is none of the import's.
// With `types`, their vCard names ("home,work").
bool splitLabel(std::string_view label, std::string_view& word, bool& typed, std::string* types = nullptr) {
    typed = false;
    const std::size_t open = label.find(" (");
    if (open == std::string_view::npos) {
        word = label;
        return true;
    }
    if (label.back() != ')') return false;
    word = label.substr(0, open);
    std::string_view rest = label.substr(open + 2, label.size() - open - 3);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        const std::string_view w = rest.substr(0, comma);
        bool known = false;
        for (const auto& [german, type] : typeWordsOf)
            if (w == german) {
                if (types != nullptr) {
                    if (!types->empty()) *types += ',';
                    *types += type;
                }
                known = true;
            }
        if (!known) return false;
        typed = true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return typed;
}

bool looksLikeDate(std::string_view v) {
    // 1964-08-12, 19640812, --0812 (a birthday without its year), each
    // perhaps with a time of day: 1955-07-19T00:00:00Z, 19550719T000000+0100
    const std::size_t t = v.find('T');
    if (t != std::string_view::npos) {
        std::string_view time = v.substr(t + 1);
        if (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
        else if (const std::size_t sign = time.find_first_of("+-"); sign != std::string_view::npos)
            time = time.substr(0, sign);  // the offset from UTC
        std::size_t digits = 0;
        for (const char c : time) {
            if (c >= '0' && c <= '9') ++digits;
            else if (c != ':') return false;
        }
        if (digits != 4 && digits != 6) return false;
        v = v.substr(0, t);
    }
    std::size_t digits = 0;
    for (char c : v) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c != '-') return false;
    }
    return digits == 8 || (digits == 4 && v.substr(0, 2) == "--");
}

// A remark line the import wrote from a property or a column, as it would
// leave the note; false for a line of the note's own text.
bool classify(std::string_view line, const Card& c, RemarkLine& out) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view label = line.substr(0, colon), value = line.substr(colon + 2);
    // A value the import would read otherwise: blanks at its ends are cut,
    // a lone CR (an old file's) is a line break to every reader.
    if (value.empty() || value.front() == ' ' || value.back() == ' ' || value.find('\r') != std::string_view::npos)
        return false;
    std::string_view word;
    bool typed;
    if (!splitLabel(label, word, typed)) return false;
    out.label = label;
    out.value = value;
    out.property = {};
    const bool address = !c.strasse.empty() || !c.ort.empty() || !c.plz.empty() || !c.land.empty();
    if (word == "E-Mail") {
        out.property = "EMAIL";
        out.kind = RemarkKind::Card;
        return true;
    }
    if (word == "Tel.") {
        // A further number only: the record's own is the first TEL.
        if (c.telefon.empty()) return false;
        out.property = "TEL";
        out.kind = RemarkKind::Phone;
        return true;
    }
    if (word == "Adresse") {
        if (!address || !typed) return false;
        out.property = "ADR";
        out.kind = RemarkKind::Address;
        return true;
    }
    if (typed) return false;
    static const std::pair<std::string_view, std::string_view> plain[] = {
        {"Firma", "ORG"}, {"Geburtstag", "BDAY"}, {"Web", "URL"}, {"Position", "TITLE"}, {"Spitzname", "NICKNAME"}};
    for (const auto& [german, property] : plain)
        if (word == german) {
            if (property == "BDAY" && !looksLikeDate(value)) return false;
            out.property = property;
            out.kind = RemarkKind::Card;
            return true;
        }
    if (word == "Namenszusatz") {
        out.kind = RemarkKind::Suffix;
        return true;
    }
    if (!address) return false;
    static const std::pair<std::string_view, RemarkKind> parts[] = {
        {"Postfach", RemarkKind::Postfach}, {"Adresszusatz", RemarkKind::Adresszusatz}, {"Region", RemarkKind::Region}};
    for (const auto& [german, kind] : parts)
        if (word == german) {
            out.kind = kind;
            return true;
        }
    return false;
}

// The vCard export's way: the lines as properties and as parts of the
// name and the address, which its import puts back in the order of their
// kinds (the card's own properties in the order they stand).
class VCardLines : public RemarkLines {
public:
    explicit VCardLines(Card& c) : c_(c) {}
    int rank(const RemarkLine& line) const override { return static_cast<int>(line.kind); }
    bool shared(int rank) const override {
        const auto kind = static_cast<RemarkKind>(rank);
        return kind == RemarkKind::Card || kind == RemarkKind::Address || kind == RemarkKind::Phone;
    }
    void take(const RemarkLine& line) override {
        switch (line.kind) {
            case RemarkKind::Suffix: c_.namenszusatz.assign(line.value); return;
            case RemarkKind::Postfach: c_.postfach.assign(line.value); return;
            case RemarkKind::Adresszusatz: c_.adresszusatz.assign(line.value); return;
            case RemarkKind::Region: c_.region.assign(line.value); return;
            default: break;
        }
        Labelled l;
        l.property.assign(line.property);
        std::string_view word;
        bool typed;
        splitLabel(line.label, word, typed, &l.types);
        l.value.assign(line.value);
        c_.labelled.push_back(std::move(l));
    }

private:
    Card& c_;
};

}  // namespace

std::string_view remarkEmail(std::string_view line) {
    RemarkLine found;
    static const Card none;
    if (!classify(line, none, found) || found.property != "EMAIL") return {};
    return found.value;
}

std::size_t takeRemarkLines(const Card& c, RemarkLines& lines) {
    const std::string& text = c.bemerkung;
    if (text.find(": ") == std::string::npos || (c.name.empty() && c.vorname.empty())) return text.size();
    // From the remark's end back: the lines taken, the last first.  A
    // record's remark holds fewer labelled lines than this.
    constexpr std::size_t MOST = 48;
    RemarkLine taken[MOST];
    std::size_t count = 0;
    constexpr std::size_t none = std::string::npos;
    std::size_t from = none;
    int bound = 0;
    std::uint64_t placed = 0;  // with anyOrder: the places taken
    for (std::size_t end = text.size(); count < MOST;) {
        const std::size_t nl = end == 0 ? none : text.rfind('\n', end - 1);
        const std::size_t start = nl == none ? 0 : nl + 1;
        RemarkLine& line = taken[count];
        if (!classify(std::string_view(text).substr(start, end - start), c, line)) break;
        const int rank = lines.rank(line);
        if (rank < 0) break;
        if (lines.anyOrder()) {
            if (rank >= 64 || (placed >> rank & 1) != 0) break;
            placed |= std::uint64_t(1) << rank;
        } else if (count > 0 && (rank > bound || (rank == bound && !lines.shared(rank)))) {
            break;
        }
        bound = rank;
        from = start;
        ++count;
        if (nl == none) break;
        end = nl;
    }
    if (count == 0) return text.size();
    // A note that is empty but for its line breaks cannot come back.
    if (from > 0 && text.find_first_not_of('\n') >= from - 1) return text.size();
    while (count > 0) lines.take(taken[--count]);
    return from == 0 ? 0 : from - 1;
}

std::string shortened(std::string_view s, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > s.size()) length = s.size() - i;
        if (out.size() + length > limit) return out + "…";
        if (c < 0x20 || c == 0x7F) out += c == '\n' || c == '\r' ? ' ' : '?';
        else out.append(s, i, length);
        i += length;
    }
    return out;
}

std::string reportLine(const Change& c) {
    return c.card + ": " + c.field + ": " + c.what;
}

std::string skippedLine(const Card& c) { return c.place + ": nicht übernommen, " + shortened(c.skipped, 200); }

std::string displayName(const Card& c) {
    if (!c.fn.empty()) return c.fn;
    std::string n = c.vorname;
    if (!n.empty() && !c.name.empty()) n += ' ';
    return n + c.name;
}

AddressRecord recordFromCard(const Card& card, std::vector<Change>& changes) {
    return recordFromCard(card, changes, Beyond::Lost);
}

AddressRecord recordFromCard(const Card& card, std::vector<Change>& changes, Beyond beyond) {
    AddressRecord r;
    std::memset(&r, 0, sizeof r);
    const Who who(card);

    putLine(r.anrede, card.anrede, who, "Anrede", changes);
    putLine(r.name, card.name, who, "Name", changes);
    putLine(r.vorname, card.vorname, who, "Vorname", changes);
    putLine(r.strasse, card.strasse, who, "Straße", changes);
    putLine(r.plz, card.plz, who, "Plz", changes);
    putLine(r.ort, card.ort, who, "Ort", changes);
    putLine(r.telefon, card.telefon, who, "Telefon", changes);

    // The country as its code; a name the table does not know is kept as
    // far as the field holds it.
    const std::string_view code = countryCode(card.land);
    if (!code.empty()) {
        putField(r.land, std::string(code));
    } else {
        bool broken;
        const std::string land = oneLine(card.land, broken);
        const std::string cut = putField(r.land, convertText(land, who, "Land", changes));
        if (!cut.empty())
            changes.push_back({who.text(), "Land",
                               "unbekanntes Land " + quoted(card.land) + ", gekürzt auf " +
                                   quoted(utf8FromAnsi(::fieldText(r.land)))});
    }

    // The remark: the card's note, then what has no field of its own, each
    // on a line of its own while there is room.
    std::string remark = convertText(crlf(card.bemerkung), who, "Bemerkung", changes);
    const std::string cut = putField(r.bemerkung, remark);
    if (!cut.empty()) {
        changes.push_back({who.text(), "Bemerkung",
                           "auf " + std::to_string(sizeof r.bemerkung - 1) +
                               " Zeichen gekürzt, weggefallen: " + quoted(utf8FromAnsi(cut))});
        remark = std::string(::fieldText(r.bemerkung));
    }
    const std::size_t room = sizeof r.bemerkung - 1;
    for (const Extra& e : card.extras) {
        bool broken;
        // A label comes from the file too (a CSV column's name) and may hold a line break.
        const std::string line =
            convertText(oneLine(e.label, broken) + ": " + oneLine(e.value, broken), who, e.label, changes);
        const std::string joined = remark.empty() ? line : remark + "\r\n" + line;
        if (joined.size() <= room) {
            remark = joined;
        } else if (beyond == Beyond::Lost) {
            changes.push_back({who.text(), e.label, quoted(e.value) + " hat keinen Platz mehr in der Bemerkung"});
        }
    }
    putField(r.bemerkung, remark);

    for (const auto& [property, what] : card.notes) changes.push_back({who.text(), property, what});
    if (beyond == Beyond::Lost)
        for (const std::string& d : card.dropped)
            changes.push_back({who.text(), d, "nicht übernommen (kein Feld dafür)"});
    r.geloescht = card.deleted ? 1 : 0;
    return r;
}

namespace {

// A field's Windows-1252 text as UTF-8 into `to`, which keeps its room.
template <std::size_t N>
void putText(std::string& to, const char (&field)[N]) {
    // Most text is ASCII: taken as it stands, and converted only when a
    // byte was not.
    const std::string_view ansi = fieldBytes(field);
    unsigned char high = 0;
    for (const char c : ansi) high |= static_cast<unsigned char>(c);
    to.clear();
    if (high < 0x80) {
        to.append(ansi);
        return;
    }
    char utf8[3 * N];  // "€" and its kin take three bytes
    char* p = utf8;
    for (const char c : ansi) {
        const Utf8Bytes& u = UTF8_OF_ANSI[static_cast<unsigned char>(c)];
        std::memcpy(p, u.bytes, 3);
        p += u.length;
    }
    to.append(utf8, static_cast<std::size_t>(p - utf8));
}

}  // namespace

void cardFromRecord(const AddressRecord& r, Card& c) {
    // Every string is assigned in place, so that a card reused for a whole
    // export keeps its buffers.
    c.place.clear();
    putText(c.anrede, r.anrede);
    putText(c.name, r.name);
    putText(c.vorname, r.vorname);
    putText(c.strasse, r.strasse);
    putText(c.land, r.land);
    if (const std::string_view name = countryName(c.land); !name.empty()) c.land.assign(name);
    putText(c.plz, r.plz);
    putText(c.ort, r.ort);
    putText(c.telefon, r.telefon);
    // The remark's CR LF as "\n"; a lone CR stays.
    std::string& remark = c.bemerkung;
    putText(remark, r.bemerkung);
    if (remark.find('\r') != std::string::npos) {
        std::size_t to = 0;
        for (std::size_t i = 0; i < remark.size(); ++i) {
            if (remark[i] == '\r' && i + 1 < remark.size() && remark[i + 1] == '\n') continue;
            remark[to++] = remark[i];
        }
        remark.resize(to);
    }
    c.extras.clear();
    c.dropped.clear();
    c.deleted = isDeleted(r);
    c.fn = c.vorname;
    if (!c.fn.empty() && !c.name.empty()) c.fn += ' ';
    c.fn += c.name;
    c.uid.clear();
    c.labelled.clear();
    c.postfach.clear();
    c.adresszusatz.clear();
    c.region.clear();
    c.namenszusatz.clear();
    c.fnStandsIn = false;
    VCardLines vcard(c);
    c.noteLength = takeRemarkLines(c, vcard);
    // Other programs drop a card without a display name: a record without
    // a name shows its company or its address instead.
    if (c.fn.empty()) {
        for (std::string_view line : splitLines(c.bemerkung))
            if (line.substr(0, 7) == "Firma: ") {
                c.fn.assign(line.substr(7));
                break;
            }
        if (c.fn.empty()) c.fn = !c.strasse.empty() ? c.strasse : !c.ort.empty() ? trim(c.plz + " " + c.ort) : c.land;
        c.fnStandsIn = !c.fn.empty();
    }
}

std::string_view remarkBytes(const AddressRecord& r, char (&buffer)[sizeof AddressRecord::bemerkung]) {
    const std::string_view remark = fieldBytes(r.bemerkung);
    if (remark.find('\r') == std::string_view::npos) return remark;
    std::size_t to = 0;
    for (std::size_t i = 0; i < remark.size(); ++i) {
        if (remark[i] == '\r' && i + 1 < remark.size() && remark[i + 1] == '\n') continue;
        buffer[to++] = remark[i];
    }
    // The rest is read in whole pieces by isPlainAscii, and never used.
    std::memset(buffer + to, 0, sizeof buffer - to);
    return std::string_view(buffer, to);
}

std::string_view countryText(const AddressRecord& r, char (&buffer)[3 * sizeof AddressRecord::land]) {
    char* p = buffer;
    for (const char c : fieldBytes(r.land)) {
        const Utf8Bytes& u = UTF8_OF_ANSI[static_cast<unsigned char>(c)];
        std::memcpy(p, u.bytes, 3);
        p += u.length;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(p - buffer));
    const std::string_view name = countryName(text);
    return name.empty() ? text : name;
}

Card cardFromRecord(const AddressRecord& r) {
    Card c;
    cardFromRecord(r, c);
    return c;
}

}  // namespace exchange
