// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a record back into the server's own card.
#include "sync/vcard_patch.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "exchange/card.h"
#include "exchange/lines.h"
#include "exchange/vcard_lines.h"
#include "base/ansi.h"

namespace davsync {

namespace {

// One content line of the card: its bytes as they stand (folds and line
// end included) and its parts, unfolded.
struct Line {
    std::string raw;
    std::string prefix;  // "group.NAME;PARAMS", as written
    std::string name;    // upper case, without the group
    std::string value;   // behind the first colon outside quotes
    bool removed = false;
    bool replaced = false;
};

std::string upper(std::string_view s) { return exchange::upperAscii(s); }

std::string withoutCr(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '\r') out += c;
    return out;
}

bool parse(Line& l, std::string_view logical) {
    exchange::Property p;
    // Every parameter counts: a line written anew keeps them all.
    if (!exchange::parseContentLine(logical, p, SIZE_MAX)) return false;
    l.prefix.assign(p.head(logical));
    l.name = std::move(p.name);
    l.value = std::move(p.value);
    return true;
}

// The card's lines, read as the import reads them, each with its bytes as
// they stand; false when a line has no colon.  A blank line belongs to the
// line before it (kept as it is).
bool splitLines(std::string_view text, std::vector<Line>& lines) {
    exchange::LineReader in(text);
    exchange::ContentLines logical(in);
    exchange::Line physical;
    bool v21 = false;
    while (logical.next(physical, v21)) {
        const std::string_view raw = text.substr(physical.begin, physical.end - physical.begin);
        if (physical.text.empty()) {
            if (!lines.empty()) lines.back().raw += raw;
            continue;
        }
        Line l;
        l.raw = std::string(raw);
        if (!parse(l, physical.text)) return false;
        if (l.name == "VERSION") v21 = exchange::trimmedBlanks(l.value) == "2.1";
        lines.push_back(std::move(l));
    }
    // The offsets are those of the text read: UTF-16 would be another text.
    return in.error() == 0 && !in.wasUtf16();
}

// A text value's escapes resolved; an unescaped comma (a list) as `comma`.
std::string unescaped(std::string_view s, std::string_view comma = ",") {
    return exchange::unescapeText(s, false, comma);
}

// The record's lone CR is no line break to the server: left out.
std::string escaped(std::string_view s) { return exchange::escapedText(withoutCr(s)); }

std::vector<std::string> components(std::string_view value) { return exchange::splitComponents(value); }

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
    return out;
}

// The line's prefix without the parameters that said how the old value was
// encoded: the new one is plain UTF-8.
std::string plainPrefix(const std::string& prefix) {
    exchange::Property p;
    const std::string line = prefix + ":";
    if (!exchange::parseContentLine(line, p, SIZE_MAX)) return prefix;
    std::string out = prefix.substr(0, p.params.empty() ? prefix.size() : p.params.front().from - 1);
    for (const exchange::Param& param : p.params) {
        if (param.name == "CHARSET" || param.name == "ENCODING" ||
            (param.name.empty() && exchange::upperAscii(param.value) == "QUOTED-PRINTABLE"))
            continue;
        out += ";";
        out.append(prefix, param.from, param.to - param.from);
    }
    return out;
}

// A content line as the card's version writes it.  3.0 and 4.0 fold at
// 75 octets.  2.1 unfolds by taking the line break out and keeping the
// blank, so its lines are not folded; a line break a kept part of the
// value holds (Android's, read from a backslash at a line's end) is
// written back that way.
std::string folded(const std::string& line, bool v21) {
    if (!v21) return exchange::foldedLine(line);
    std::string out;
    for (const char c : line) {
        if (c == '\n') out += "\\\r\n";
        else out += c;
    }
    return out + "\r\n";
}

void replace(Line& l, const std::string& value, bool v21) {
    l.raw = folded(plainPrefix(l.prefix) + ":" + value, v21);
    l.value = value;
    l.replaced = true;
}

// A text field of two records alike.
template <std::size_t N>
bool same(const char (&a)[N], const char (&b)[N]) {
    return fieldText(a) == fieldText(b);
}

bool readCard(std::string_view vcard, exchange::Card& card) {
    std::vector<exchange::Card> cards;
    std::string error;
    if (!exchange::readVCards(vcard, exchange::Charset::Utf8, cards, error) || cards.size() != 1) return false;
    card = cards.front();
    return true;
}

AddressRecord recordOf(const exchange::Card& c) {
    std::vector<exchange::Change> ignored;
    return exchange::recordFromCard(c, ignored);
}

// A remark's text (Windows-1252, CR LF) as a note's (UTF-8, "\n").
std::string utf8Note(const std::string& ansi) {
    std::string out;
    for (const char c : utf8FromAnsi(ansi))
        if (c != '\r') out += c;
    return out;
}

// The note a remark stands for: the remark without the lines the card's
// other data (e-mail, further numbers …) put behind the note, when they are
// still there unchanged.  UTF-8 with "\n".
std::string noteOf(const AddressRecord& record, const exchange::Card& before) {
    exchange::Card noteOnly = before;
    noteOnly.extras.clear();
    const std::string note(fieldText(recordOf(noteOnly).bemerkung));
    const std::string all(fieldText(recordOf(before).bemerkung));
    std::string remark(fieldText(record.bemerkung));
    std::string tail = all.substr(all.rfind(note, 0) == 0 ? note.size() : all.size());
    if (!tail.empty() && remark.size() >= tail.size() &&
        remark.compare(remark.size() - tail.size(), tail.size(), tail) == 0) {
        remark.resize(remark.size() - tail.size());
    }
    return utf8Note(remark);
}

bool sameLabelled(const exchange::Labelled& a, const exchange::Labelled& b) {
    return a.property == b.property && a.types == b.types && a.value == b.value;
}

// The labelled lines of `from` that `without` lacks, each as often as it
// is missing.
std::vector<exchange::Labelled> missing(const std::vector<exchange::Labelled>& from,
                                        std::vector<exchange::Labelled> without) {
    std::vector<exchange::Labelled> out;
    for (const exchange::Labelled& l : from) {
        const auto it = std::find_if(without.begin(), without.end(),
                                     [&](const exchange::Labelled& x) { return sameLabelled(x, l); });
        if (it == without.end()) out.push_back(l);
        else without.erase(it);
    }
    return out;
}

std::string textOf(const std::vector<Line>& lines, std::size_t leaveOut) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i != leaveOut && !lines[i].removed) out += lines[i].raw;
    return out;
}

// How the report names a property the remark shows.
const char* labelOf(const std::string& property) {
    static const std::pair<const char*, const char*> labels[] = {
        {"ORG", "Firma"}, {"TITLE", "Position"}, {"EMAIL", "E-Mail"}, {"TEL", "Telefon"},
        {"URL", "Web"},   {"BDAY", "Geburtstag"}, {"NICKNAME", "Spitzname"}, {"ADR", "Adresse"}};
    for (const auto& [p, label] : labels)
        if (property == p) return label;
    return property.c_str();
}

// The properties for which the record's remark shows a labelled line.
bool showsInRemark(const std::string& name) {
    static const char* const names[] = {"EMAIL", "ORG",      "TITLE", "ROLE",       "URL",  "BDAY",  "NICKNAME",
                                        "IMPP",  "CATEGORIES", "ANNIVERSARY", "TEL", "ADR", "LABEL"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// What each line of the card stands for among the remark's labelled lines
// (as the vCard export would write them: exchange::takeRemarkLines): the
// labelled lines of a card that holds only that line (with the lines of
// its group, a phone's label for it) beside the record's own number and
// address, so that what else had room in the remark does not count.  The
// record's own number or address stands for none.
std::vector<std::vector<exchange::Labelled>> labelledByLine(const std::vector<Line>& lines,
                                                            const exchange::Card& before) {
    std::string context = "BEGIN:VCARD\r\n";
    std::size_t ownTel = lines.size(), ownAdr = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.name == "VERSION") context += l.raw;
        std::string number = unescaped(l.value);
        if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
        if (l.name == "TEL" && ownTel == lines.size() && number == before.telefon) ownTel = i;
        if (l.name == "ADR" && ownAdr == lines.size()) {
            std::vector<std::string> c = components(l.value);
            c.resize(std::max<std::size_t>(c.size(), 7));
            if (unescaped(c[2], ", ") == before.strasse && unescaped(c[3], ", ") == before.ort &&
                unescaped(c[5], ", ") == before.plz && unescaped(c[6], ", ") == before.land)
                ownAdr = i;
        }
    }
    context += "N:X;Y;;;\r\nFN:Y X\r\n";
    if (ownTel < lines.size()) context += lines[ownTel].raw;
    if (ownAdr < lines.size()) context += lines[ownAdr].raw;
    const auto groupOf = [](const Line& l) {
        const std::string head = l.prefix.substr(0, l.prefix.find(';'));
        const std::size_t dot = head.rfind('.');
        return dot == std::string::npos ? std::string() : upper(head.substr(0, dot));
    };
    std::vector<std::vector<exchange::Labelled>> out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!showsInRemark(lines[i].name) || i == ownTel || i == ownAdr) continue;
        std::string text = context + lines[i].raw;
        const std::string group = groupOf(lines[i]);
        for (std::size_t k = 0; k < lines.size() && !group.empty(); ++k)
            if (k != i && groupOf(lines[k]) == group && !showsInRemark(lines[k].name)) text += lines[k].raw;
        exchange::Card one;
        if (readCard(text + "END:VCARD\r\n", one)) out[i] = exchange::cardFromRecord(recordOf(one)).labelled;
    }
    return out;
}

// The lines both remarks end with, unchanged, that hold back the others'
// way back to their properties: a line the card shows in the remark but
// no export writes from it ("Kategorien: …") ends the labelled lines an
// export takes.  Left out of both, the lines before them are taken; the
// card's lines behind them stay as they are.  `was` and `now` lose them.
std::string trailingShownLines(AddressRecord& was, AddressRecord& now) {
    std::string trailing;
    for (int i = 0; i < 8; ++i) {
        const exchange::Card c = exchange::cardFromRecord(was);
        if (c.noteLength < c.bemerkung.size()) break;
        const std::string w(fieldText(was.bemerkung));
        const std::string n(fieldText(now.bemerkung));
        const std::size_t nl = w.rfind("\r\n");
        if (nl == std::string::npos) break;
        const std::string last = w.substr(nl);
        if (last.find(": ") == std::string::npos || n.size() < last.size() ||
            n.compare(n.size() - last.size(), last.size(), last) != 0)
            break;
        trailing = last + trailing;
        for (AddressRecord* r : {&was, &now}) {
            const std::size_t keep = std::strlen(r->bemerkung) - last.size();
            std::memset(r->bemerkung + keep, 0, sizeof r->bemerkung - keep);
        }
    }
    return trailing;
}

// The property lines the vCard export writes for a labelled line of the
// remark.
std::vector<std::string> linesFor(const exchange::Labelled& l, bool v4) {
    exchange::Card one;
    one.labelled.push_back(l);
    std::vector<Line> written;
    splitLines(exchange::writeVCard(one, v4 ? exchange::VCardVersion::V4 : exchange::VCardVersion::V3), written);
    std::vector<std::string> out;
    for (const Line& w : written)
        if (w.name == l.property) out.push_back(w.prefix + ":" + w.value);
    return out;
}


// Every labelled line in a remark's end, in whatever order it stands.
class AnyLabelledLines : public exchange::RemarkLines {
public:
    int rank(const exchange::RemarkLine&) const override { return 0; }
    bool shared(int) const override { return true; }
    void take(const exchange::RemarkLine&) override {}
};

// The note of a record's card: its remark without the labelled lines at
// its end (however many of the card's properties had room there).
std::string noteOfRemark(const exchange::Card& c) {
    AnyLabelledLines lines;
    return c.bemerkung.substr(0, exchange::takeRemarkLines(c, lines));
}

// What a record holds of a text, character by character (transliterated,
// a character Windows-1252 lacks as "?"), back in UTF-8; `at` receives,
// for each character boundary of `text`, its byte offset there and in the
// result.
std::string projected(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>* at = nullptr) {
    std::string out;
    if (at != nullptr) at->assign(1, {0, 0});
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t cp;
        if (!nextUtf8(text, i, cp)) i = start + 1;
        out += withoutCr(utf8FromAnsi(exchange::recordText(text.substr(start, i - start)).ansi));
        if (at != nullptr) at->push_back({i, out.size()});
    }
    return out;
}

// The server's text with the user's edit of what the record held of it
// (`held`, edited into `now`; UTF-8 without CR): the characters the edit
// did not touch stay the server's (a "Ł", a "東京", the part of a long
// value the field had no room for).  Where the edit reaches the end of a
// value the record held only in part, whether the user meant to keep the
// rest is not to be told: the text ends with the edit, and `cut` says so.
// Nothing where the record did not hold the text as it stands.
std::optional<std::string> spliced(std::string_view server, std::string_view held, std::string_view now, bool& cut) {
    cut = false;
    std::vector<std::pair<std::size_t, std::size_t>> at;
    const std::string whole = projected(server, &at);
    if (whole.compare(0, held.size(), held) != 0) return std::nullopt;
    std::size_t a = 0;
    while (a < held.size() && a < now.size() && held[a] == now[a]) ++a;
    std::size_t z = 0;
    while (z < held.size() - a && z < now.size() - a && held[held.size() - 1 - z] == now[now.size() - 1 - z]) ++z;
    // The edit's characters in the server's text: from the last boundary
    // at or before its start to the first at or after its end.
    std::size_t k1 = 0;
    while (k1 + 1 < at.size() && at[k1 + 1].second <= a) ++k1;
    std::size_t k2 = k1;
    while (k2 < at.size() && at[k2].second < held.size() - z) ++k2;
    if (k2 == at.size() || at[k2].second > held.size()) return std::nullopt;
    const std::size_t tail = held.size() - at[k2].second;
    const std::string middle(now.substr(at[k1].second, now.size() - tail - at[k1].second));
    cut = held.size() < whole.size() && tail == 0 && held != now;
    std::string out = std::string(server.substr(0, at[k1].first)) + middle;
    if (!cut) out += server.substr(at[k2].first);
    if (projected(out).compare(0, now.size(), now) != 0) return std::nullopt;
    return out;
}

}  // namespace

AddressRecord recordOfVCard(std::string_view vcard) {
    exchange::Card c;
    if (!readCard(vcard, c)) {
        AddressRecord empty;
        std::memset(&empty, 0, sizeof empty);
        return empty;
    }
    return recordOf(c);
}

bool patchVCard(std::string_view vcard, const AddressRecord& record, std::string& out, AddressRecord& agreed,
                std::string& error, std::vector<std::string>* lost) {
    exchange::Card before;
    std::vector<Line> lines;
    if (!readCard(vcard, before) || !splitLines(vcard, lines)) {
        error = "die Karte des Servers ist keine lesbare vCard";
        return false;
    }
    const AddressRecord was = recordOf(before);
    // The labelled lines are matched without the unchanged lines at the
    // remark's end that no property is taken back from.
    AddressRecord wasShort = was, recordShort = record;
    const std::string trailing = same(was.bemerkung, record.bemerkung) ? std::string()
                                                                       : trailingShownLines(wasShort, recordShort);
    const exchange::Card want = exchange::cardFromRecord(recordShort);
    bool v4 = false, v21 = false;
    std::size_t end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].name == "VERSION") v4 = lines[i].value.rfind("4.0", 0) == 0;
        if (lines[i].name == "VERSION") v21 = exchange::trimmedBlanks(lines[i].value) == "2.1";
        if (lines[i].name == "END" && upper(lines[i].value).rfind("VCARD", 0) == 0) end = i;
    }
    std::vector<Line> added;
    auto addLine = [&](const std::string& text) {
        Line l;
        parse(l, text);
        l.raw = folded(text, v21);
        added.push_back(std::move(l));
    };
    auto find = [&](const char* name, auto matches) -> Line* {
        for (Line& l : lines)
            if (l.name == name && !l.removed && matches(l)) return &l;
        return nullptr;
    };

    // Which of the remark's labelled lines stand for which of the card's
    // lines; `mapped` when each has one.
    const bool remarkChanged = !same(was.bemerkung, record.bemerkung);
    const exchange::Card wasCard = exchange::cardFromRecord(wasShort);
    std::vector<std::vector<exchange::Labelled>> byLine(lines.size());
    bool mapped = false;
    if (remarkChanged) {
        byLine = labelledByLine(lines, before);
        std::vector<exchange::Labelled> backed;
        for (const auto& l : byLine) backed.insert(backed.end(), l.begin(), l.end());
        mapped = missing(wasCard.labelled, backed).empty();
    }
    // The parts of the name and the address the remark shows ("Postfach:
    // …"), where they go into N and ADR.
    const auto part = [&](std::string exchange::Card::*member) {
        return mapped && wasCard.*member != want.*member;
    };
    // A field's new value in full: the user's edit of what the record held
    // of the server's value, applied to the server's value.
    const auto full = [&](const std::string& server, const std::string& heldUtf8, const std::string& now,
                          const char* label) {
        const std::string held = withoutCr(heldUtf8);
        if (server == held) return now;
        bool cut = false;
        std::optional<std::string> s = spliced(server, held, withoutCr(now), cut);
        if ((!s || cut) && lost != nullptr)
            lost->push_back(std::string(label) + " auf dem Server war \"" + server + "\"");
        return s ? *s : now;
    };
    const auto fieldFull = [&](const std::string& server, std::string_view heldAnsi, const std::string& now,
                               const char* label) { return full(server, utf8FromAnsi(heldAnsi), now, label); };

    // The name: N's components and the display name.
    const bool nameChanged = !same(was.name, record.name) || !same(was.vorname, record.vorname);
    // The name in full as it will stand in N: the server's, with the
    // user's edits.
    exchange::Card named;
    named.name = before.name;
    named.vorname = before.vorname;
    if (nameChanged || !same(was.anrede, record.anrede) || part(&exchange::Card::namenszusatz)) {
        if (Line* n = find("N", [](const Line&) { return true; })) {
            std::vector<std::string> c = components(n->value);
            c.resize(std::max<std::size_t>(c.size(), 5));
            if (!same(was.name, record.name)) {
                named.name = fieldFull(before.name, fieldText(was.name), want.name, "Name");
                c[0] = escaped(named.name);
            }
            if (!same(was.vorname, record.vorname)) {
                named.vorname = fieldFull(before.vorname, fieldText(was.vorname), want.vorname, "Vorname");
                c[1] = escaped(named.vorname);
                c[2].clear();
            }
            if (!same(was.anrede, record.anrede))
                c[3] = escaped(fieldFull(before.anrede, fieldText(was.anrede), want.anrede, "Anrede"));
            if (part(&exchange::Card::namenszusatz)) c[4] = escaped(want.namenszusatz);
            replace(*n, joined(c), v21);
        } else {
            named.name = want.name;
            named.vorname = want.vorname;
            addLine("N:" + escaped(want.name) + ";" + escaped(want.vorname) + ";;" + escaped(want.anrede) + ";" +
                    escaped(want.namenszusatz));
        }
    }
    if (nameChanged) {
        // The display name from the full name; one the server's card writes
        // otherwise ("Dr. Anna Alt") keeps its own words, the changed part
        // put in where it stood.
        exchange::Card old;
        old.name = before.name;
        old.vorname = before.vorname;
        std::string fn = exchange::displayName(named);
        if (!before.fn.empty() && before.fn != exchange::displayName(old)) {
            std::string own = before.fn;
            bool placed = true;
            for (const auto& [from, to] : {std::pair{old.vorname, named.vorname}, std::pair{old.name, named.name}}) {
                if (from == to) continue;
                const std::size_t at = from.empty() ? std::string::npos : own.find(from);
                placed = placed && at != std::string::npos;
                if (at != std::string::npos) own.replace(at, from.size(), to);
            }
            if (placed) fn = own;
        }
        if (Line* f = find("FN", [](const Line&) { return true; })) replace(*f, escaped(fn), v21);
        else addLine("FN:" + escaped(fn));
    }

    // The address the record holds: the one Kartolin read it from.
    if (!same(was.strasse, record.strasse) || !same(was.plz, record.plz) || !same(was.ort, record.ort) ||
        !same(was.land, record.land) || part(&exchange::Card::postfach) || part(&exchange::Card::adresszusatz) ||
        part(&exchange::Card::region)) {
        Line* adr = find("ADR", [&](const Line& l) {
            std::vector<std::string> c = components(l.value);
            c.resize(std::max<std::size_t>(c.size(), 7));
            return unescaped(c[2], ", ") == before.strasse && unescaped(c[3], ", ") == before.ort &&
                   unescaped(c[5], ", ") == before.plz && unescaped(c[6], ", ") == before.land;
        });
        const bool empty = want.strasse.empty() && want.plz.empty() && want.ort.empty() && want.land.empty() &&
                           (!mapped || (want.postfach.empty() && want.adresszusatz.empty() && want.region.empty()));
        if (adr != nullptr) {
            std::vector<std::string> c = components(adr->value);
            c.resize(std::max<std::size_t>(c.size(), 7));
            if (!same(was.strasse, record.strasse))
                c[2] = escaped(fieldFull(before.strasse, fieldText(was.strasse), want.strasse, "Straße"));
            if (!same(was.ort, record.ort)) c[3] = escaped(fieldFull(before.ort, fieldText(was.ort), want.ort, "Ort"));
            if (!same(was.plz, record.plz)) c[5] = escaped(want.plz);
            if (!same(was.land, record.land)) c[6] = escaped(want.land);
            if (part(&exchange::Card::postfach)) c[0] = escaped(want.postfach);
            if (part(&exchange::Card::adresszusatz)) c[1] = escaped(want.adresszusatz);
            if (part(&exchange::Card::region)) c[4] = escaped(want.region);
            bool anything = false;
            for (const std::string& part : c) anything = anything || !part.empty();
            if (anything) replace(*adr, joined(c), v21);
            else adr->removed = true;
        } else if (!empty) {
            const auto mine = [&](const std::string& v) { return mapped ? escaped(v) : std::string(); };
            addLine("ADR:" + mine(want.postfach) + ";" + mine(want.adresszusatz) + ";" + escaped(want.strasse) + ";" +
                    escaped(want.ort) + ";" + mine(want.region) + ";" + escaped(want.plz) + ";" + escaped(want.land));
        }
    }

    // The telephone number the record holds.
    if (!same(was.telefon, record.telefon)) {
        Line* tel = find("TEL", [&](const Line& l) {
            std::string number = unescaped(l.value);
            if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
            return number == before.telefon;
        });
        if (tel != nullptr && want.telefon.empty()) {
            tel->removed = true;
        } else if (tel != nullptr) {
            const bool uri = tel->value.rfind("tel:", 0) == 0;
            replace(*tel, uri ? "tel:" + want.telefon : escaped(want.telefon), v21);
        } else if (!want.telefon.empty()) {
            addLine((v4 ? "TEL;VALUE=text:" : "TEL:") + escaped(want.telefon));
        }
    }

    // The remark: its labelled lines as the properties they stand for (an
    // edited "E-Mail: …" line is the card's EMAIL, a new one a new EMAIL),
    // as the vCard export would write them.  A line taken out of the remark
    // takes nothing away: the remark is short, and a phone's further
    // address is not lost because the note was rewritten.  The note is what
    // the remark says beyond what the card's other data shows.  Where the card's remark has a labelled line that no property
    // stands for (the phone's note ends in one), no property changes.
    if (remarkChanged) {
        if (mapped) {
            std::vector<exchange::Labelled> gone = missing(wasCard.labelled, want.labelled);
            for (const exchange::Labelled& n : missing(want.labelled, wasCard.labelled)) {
                const std::vector<std::string> texts = linesFor(n, v4);
                // An edited line: the property it stood for, in its place.
                const auto g = std::find_if(gone.begin(), gone.end(), [&](const auto& x) {
                    return x.property == n.property;
                });
                Line* at = nullptr;
                for (std::size_t i = 0; g != gone.end() && at == nullptr && i < lines.size(); ++i)
                    if (!lines[i].replaced && std::any_of(byLine[i].begin(), byLine[i].end(), [&](const auto& x) {
                            return sameLabelled(x, *g);
                        }))
                        at = &lines[i];
                if (at == nullptr || texts.size() != 1) {
                    for (const std::string& text : texts) addLine(text);
                    continue;
                }
                const bool sameKind = n.types == g->types;
                const std::string heldValue = g->value;
                gone.erase(g);
                Line w;
                parse(w, texts.front());
                // The group stays (a phone's label for the value hangs on it);
                // so do the parameters where the kind is the same.
                if (!sameKind) {
                    const std::size_t dot = at->prefix.substr(0, at->prefix.find(';')).rfind('.');
                    at->prefix = (dot == std::string::npos ? std::string() : at->prefix.substr(0, dot + 1)) + w.prefix;
                }
                // A value the record held only in part (a company in Greek
                // letters) takes the edit into the server's text.
                const std::string server = unescaped(at->value);
                if (projected(server) != server)
                    replace(*at, escaped(full(server, heldValue, n.value, labelOf(n.property))), v21);
                else
                    replace(*at, w.value, v21);
            }
        }
        std::string note = noteOf(record, before);
        std::string heldNote = noteOf(was, before);
        std::vector<Line> withoutNote;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == end) withoutNote.insert(withoutNote.end(), added.begin(), added.end());
            if (lines[i].name != "NOTE") withoutNote.push_back(lines[i]);
        }
        exchange::Card others;
        if (readCard(textOf(withoutNote, withoutNote.size()), others)) {
            const std::string shown(fieldText(recordOf(others).bemerkung));
            const std::string remark(fieldText(record.bemerkung));
            if (shown.empty()) note = utf8Note(remark);
            else if (remark == shown) note.clear();
            else if (remark.size() > shown.size() + 2 &&
                     remark.compare(remark.size() - shown.size() - 2, std::string::npos, "\r\n" + shown) == 0)
                note = utf8Note(remark.substr(0, remark.size() - shown.size() - 2));
        }
        // Where each labelled line has its property, the note is what the
        // remark says besides them, however many of them had room and
        // whichever of them the user edited.
        if (mapped) {
            const auto shorter = [](std::string a, std::string b) { return b.size() < a.size() ? b : a; };
            note = shorter(note, withoutCr(noteOfRemark(want)));
            heldNote = shorter(heldNote, withoutCr(noteOfRemark(wasCard)));
        }
        if (note == heldNote) note = before.bemerkung;
        else note = full(before.bemerkung, heldNote, note, "Bemerkung");
        if (note != before.bemerkung) {
            bool first = true;
            for (Line& l : lines) {
                if (l.name != "NOTE") continue;
                if (first && !note.empty()) replace(l, escaped(note), v21);
                else l.removed = true;
                first = false;
            }
            if (first && !note.empty()) addLine("NOTE:" + escaped(note));
        }
    }

    out.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == end)
            for (const Line& a : added) out += a.raw;
        if (!lines[i].removed) out += lines[i].raw;
    }
    if (end == lines.size())
        for (const Line& a : added) out += a.raw;

    exchange::Card after;
    if (!readCard(out, after)) {
        error = "die geänderte Karte ist keine lesbare vCard";
        return false;
    }
    agreed = recordOf(after);
    agreed.geloescht = record.geloescht;
    return true;
}

std::string uidOfVCard(std::string_view vcard) {
    std::vector<Line> lines;
    if (!splitLines(vcard, lines)) return {};
    for (const Line& l : lines)
        if (l.name == "UID") return unescaped(l.value);
    return {};
}

std::string newVCard(const AddressRecord& record, const std::string& uid, exchange::VCardVersion version) {
    std::string text = exchange::writeVCard(exchange::cardFromRecord(record), version);
    const std::size_t afterVersion = text.find("\r\n", text.find("VERSION:")) + 2;
    text.insert(afterVersion, folded("UID:" + escaped(uid), false));
    return text;
}

}  // namespace davsync
