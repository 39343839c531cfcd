// SPDX-License-Identifier: GPL-3.0-or-later
// The card updated from its changed record.
#include "exchange/card_update.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/vcard.h"
#include "exchange/lines.h"
#include "exchange/vcard_lines.h"
#include "exchange/whole_card.h"
#include "base/ansi.h"

namespace exchange {

namespace {

// One content line of the card: its bytes as they stand (folds and line
// end included) and its parts, unfolded.
struct CardLine {
    std::string raw;
    std::string prefix;  // "group.NAME;PARAMS", as written
    std::string name;    // upper case, without the group
    std::string value;   // behind the first colon outside quotes
    bool removed = false;
    bool replaced = false;
};

std::string upper(std::string_view s) { return upperAscii(s); }

std::string withoutCr(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '\r') out += c;
    return out;
}

// A value as the import reads it: quoted-printable decoded and in UTF-8
// (a card's text is UTF-8 where a line names no other character set); a
// line written anew is plain UTF-8.
std::string decodedValue(const Property& p) {
    std::string raw = isQuotedPrintable(p) ? decodeQuotedPrintable(p.value) : p.value;
    const Param* named = findParam(p, "CHARSET");
    Charset cs = Charset::Utf8;
    std::string out;
    if (named == nullptr || !charsetByName(named->value, cs) || !toUtf8(raw, cs, out)) return raw;
    return out;
}

bool parse(CardLine& l, std::string_view logical) {
    Property p;
    // Every parameter counts: a line written anew keeps them all.
    if (!parseContentLine(logical, p, SIZE_MAX)) return false;
    l.prefix.assign(p.head(logical));
    l.name = std::move(p.name);
    l.value = isQuotedPrintable(p) || findParam(p, "CHARSET") != nullptr ? decodedValue(p) : std::move(p.value);
    return true;
}

// The card's lines, read as the import reads them, each with its bytes as
// they stand; false when a line has no colon.  A blank line belongs to the
// line before it (kept as it is).
bool splitLines(std::string_view text, std::vector<CardLine>& lines) {
    LineReader in(text);
    ContentLines logical(in);
    Line physical;
    bool v21 = false;
    while (logical.next(physical, v21)) {
        const std::string_view raw = text.substr(physical.begin, physical.end - physical.begin);
        if (physical.text.empty()) {
            if (!lines.empty()) lines.back().raw += raw;
            continue;
        }
        CardLine l;
        l.raw = std::string(raw);
        if (!parse(l, physical.text)) return false;
        if (l.name == "VERSION") v21 = trimmedBlanks(l.value) == "2.1";
        lines.push_back(std::move(l));
    }
    // The offsets are those of the text read: UTF-16 would be another text.
    return in.error() == 0 && !in.wasUtf16();
}

// A text value's escapes resolved; an unescaped comma (a list) as `comma`.
std::string unescaped(std::string_view s, std::string_view comma = ",") {
    return unescapeText(s, false, comma);
}

// The record's lone CR is no line break to the server: left out.
std::string escaped(std::string_view s) { return escapedText(withoutCr(s)); }

std::vector<std::string> components(std::string_view value) { return splitComponents(value); }

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
    return out;
}

// The line's prefix without the parameters that said how the old value was
// encoded: the new one is plain UTF-8.
std::string plainPrefix(const std::string& prefix) {
    Property p;
    const std::string line = prefix + ":";
    if (!parseContentLine(line, p, SIZE_MAX)) return prefix;
    std::string out = prefix.substr(0, p.params.empty() ? prefix.size() : p.params.front().from - 1);
    for (const Param& param : p.params) {
        if (param.name == "CHARSET" || param.name == "ENCODING" ||
            (param.name.empty() && upperAscii(param.value) == "QUOTED-PRINTABLE"))
            continue;
        out += ";";
        out.append(prefix, param.from, param.to - param.from);
    }
    return out;
}

// A content line, written in 3.0's escapes, as the card's version writes
// it: 3.0 and 4.0 folded at 75 octets; 2.1 in its own escapes, a line
// break (also one a kept part of the value holds, Android's, read from a
// backslash at a line's end) and other than ASCII letters in
// quoted-printable.
std::string folded(const std::string& line, bool v21) {
    Property p;
    if (!v21 || !parseContentLine(line, p, SIZE_MAX)) return foldedLine(line);
    std::string out;
    {
        TextWriter w(out);
        putProperty(w, line, p, p.value, VCardVersion::V3, VCardVersion::V21);
    }
    return out;
}

void replace(CardLine& l, const std::string& value, bool v21) {
    l.raw = folded(plainPrefix(l.prefix) + ":" + value, v21);
    l.value = value;
    l.replaced = true;
}

// A text field of two records alike.
template <std::size_t N>
bool same(const char (&a)[N], const char (&b)[N]) {
    return fieldText(a) == fieldText(b);
}

bool readCard(std::string_view vcard, Card& card) {
    std::vector<Card> cards;
    std::string error;
    if (!readVCards(vcard, Charset::Utf8, cards, error) || cards.size() != 1) return false;
    card = std::move(cards.front());
    return true;
}

AddressRecord recordOf(const Card& c) {
    std::vector<Change> ignored;
    return recordFromCard(c, ignored);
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
std::string noteOf(const AddressRecord& record, const Card& before) {
    Card noteOnly = before;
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

bool sameLabelled(const Labelled& a, const Labelled& b) {
    return a.property == b.property && a.types == b.types && a.value == b.value;
}

// The labelled lines of `from` that `without` lacks, each as often as it
// is missing.
std::vector<Labelled> missing(const std::vector<Labelled>& from,
                                        std::vector<Labelled> without) {
    std::vector<Labelled> out;
    for (const Labelled& l : from) {
        const auto it = std::find_if(without.begin(), without.end(),
                                     [&](const Labelled& x) { return sameLabelled(x, l); });
        if (it == without.end()) out.push_back(l);
        else without.erase(it);
    }
    return out;
}

std::string textOf(const std::vector<CardLine>& lines, std::size_t leaveOut) {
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
// (as the vCard export would write them: takeRemarkLines): the
// labelled lines of a card that holds only that line (with the lines of
// its group, a phone's label for it) beside the record's own number and
// address, so that what else had room in the remark does not count.  The
// record's own number or address stands for none.
std::vector<std::vector<Labelled>> labelledByLine(const std::vector<CardLine>& lines,
                                                            const Card& before) {
    std::string context = "BEGIN:VCARD\r\n";
    std::size_t ownTel = lines.size(), ownAdr = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CardLine& l = lines[i];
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
    const auto groupOf = [](const CardLine& l) {
        const std::string head = l.prefix.substr(0, l.prefix.find(';'));
        const std::size_t dot = head.rfind('.');
        return dot == std::string::npos ? std::string() : upper(head.substr(0, dot));
    };
    std::vector<std::vector<Labelled>> out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!showsInRemark(lines[i].name) || i == ownTel || i == ownAdr) continue;
        std::string text = context + lines[i].raw;
        const std::string group = groupOf(lines[i]);
        for (std::size_t k = 0; k < lines.size() && !group.empty(); ++k)
            if (k != i && groupOf(lines[k]) == group && !showsInRemark(lines[k].name)) text += lines[k].raw;
        Card one;
        if (readCard(text + "END:VCARD\r\n", one)) out[i] = cardFromRecord(recordOf(one)).labelled;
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
        const Card c = cardFromRecord(was);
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
std::vector<std::string> linesFor(const Labelled& l, bool v4) {
    Card one;
    one.labelled.push_back(l);
    std::vector<CardLine> written;
    splitLines(writeVCard(one, v4 ? VCardVersion::V4 : VCardVersion::V3), written);
    std::vector<std::string> out;
    for (const CardLine& w : written)
        if (w.name == l.property) out.push_back(w.prefix + ":" + w.value);
    return out;
}


// Every labelled line in a remark's end, in whatever order it stands.
class AnyLabelledLines : public RemarkLines {
public:
    int rank(const RemarkLine&) const override { return 0; }
    bool shared(int) const override { return true; }
    void take(const RemarkLine&) override {}
};

// The note of a record's card: its remark without the labelled lines at
// its end (however many of the card's properties had room there).
std::string noteOfRemark(const Card& c) {
    AnyLabelledLines lines;
    return c.bemerkung.substr(0, takeRemarkLines(c, lines));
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
        out += withoutCr(utf8FromAnsi(recordText(text.substr(start, i - start)).ansi));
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

// One update of a card: its lines, what the record was and is, and the
// lines that come new, changed field by field.
class CardPatch {
public:
    CardPatch(std::vector<CardLine> lines, const Card& before, const AddressRecord& was, const AddressRecord& record,
              std::vector<CardUpdate::Lost>& lost);
    void name();
    void displayName();
    void address();
    void telephone();
    void labelledLines();
    void note();
    std::string text() const;

    bool nameChanged() const { return !same(was_.name, record_.name) || !same(was_.vorname, record_.vorname); }
    bool remarkChanged() const { return !same(was_.bemerkung, record_.bemerkung); }
    bool mapped() const { return mapped_; }

private:
    void addLine(const std::string& text) {
        CardLine l;
        parse(l, text);
        l.raw = folded(text, v21_);
        added_.push_back(std::move(l));
    }
    template <typename Matches>
    CardLine* find(const char* name, Matches matches) {
        for (CardLine& l : lines_)
            if (l.name == name && !l.removed && matches(l)) return &l;
        return nullptr;
    }
    // The parts of the name and the address the remark shows ("Postfach:
    // …"), where they go into N and ADR.
    bool part(std::string Card::*member) const { return mapped_ && wasCard_.*member != want_.*member; }
    std::string full(const std::string& card, const std::string& heldUtf8, const std::string& now, const char* label);
    std::string fieldFull(const std::string& card, std::string_view heldAnsi, const std::string& now,
                          const char* label) {
        return full(card, utf8FromAnsi(heldAnsi), now, label);
    }
    std::string noteBesidesOthers() const;

    std::vector<CardLine> lines_;
    const Card& before_;
    const AddressRecord& was_;
    const AddressRecord& record_;
    std::vector<CardUpdate::Lost>& lost_;
    Card want_, wasCard_;
    bool v4_ = false, v21_ = false;
    std::size_t end_;  // the line of END:VCARD
    std::vector<CardLine> added_;
    // Which of the remark's labelled lines stand for which of the card's
    // lines; `mapped_` when each has one.
    std::vector<std::vector<Labelled>> byLine_;
    bool mapped_ = false;
    Card named_;  // the name in full as it will stand in N
};

CardPatch::CardPatch(std::vector<CardLine> lines, const Card& before, const AddressRecord& was,
                     const AddressRecord& record, std::vector<CardUpdate::Lost>& lost)
    : lines_(std::move(lines)), before_(before), was_(was), record_(record), lost_(lost), end_(lines_.size()) {
    // The labelled lines are matched without the unchanged lines at the
    // remark's end that no property is taken back from.
    AddressRecord wasShort = was, recordShort = record;
    if (remarkChanged()) trailingShownLines(wasShort, recordShort);
    want_ = cardFromRecord(recordShort);
    wasCard_ = cardFromRecord(wasShort);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].name == "VERSION") v4_ = lines_[i].value.rfind("4.0", 0) == 0;
        if (lines_[i].name == "VERSION") v21_ = trimmedBlanks(lines_[i].value) == "2.1";
        if (lines_[i].name == "END" && upper(lines_[i].value).rfind("VCARD", 0) == 0) end_ = i;
    }
    byLine_.resize(lines_.size());
    if (remarkChanged()) {
        byLine_ = labelledByLine(lines_, before);
        std::vector<Labelled> backed;
        for (const auto& l : byLine_) backed.insert(backed.end(), l.begin(), l.end());
        mapped_ = missing(wasCard_.labelled, backed).empty();
    }
    named_.name = before.name;
    named_.vorname = before.vorname;
}

// A field's new value in full: the user's edit of what the record held of
// the card's value, applied to the card's value.
std::string CardPatch::full(const std::string& card, const std::string& heldUtf8, const std::string& now,
                            const char* label) {
    const std::string held = withoutCr(heldUtf8);
    if (card == held) return now;
    bool cut = false;
    std::optional<std::string> s = spliced(card, held, withoutCr(now), cut);
    if (!s || cut) lost_.push_back({label, card});
    return s ? *s : now;
}

// The name: N's components.
void CardPatch::name() {
    if (!nameChanged() && same(was_.anrede, record_.anrede) && !part(&Card::namenszusatz)) return;
    CardLine* n = find("N", [](const CardLine&) { return true; });
    if (n == nullptr) {
        named_.name = want_.name;
        named_.vorname = want_.vorname;
        addLine("N:" + escaped(want_.name) + ";" + escaped(want_.vorname) + ";;" + escaped(want_.anrede) + ";" +
                escaped(want_.namenszusatz));
        return;
    }
    std::vector<std::string> c = components(n->value);
    c.resize(std::max<std::size_t>(c.size(), 5));
    if (!same(was_.name, record_.name)) {
        named_.name = fieldFull(before_.name, fieldText(was_.name), want_.name, "Name");
        c[0] = escaped(named_.name);
    }
    if (!same(was_.vorname, record_.vorname)) {
        named_.vorname = fieldFull(before_.vorname, fieldText(was_.vorname), want_.vorname, "Vorname");
        c[1] = escaped(named_.vorname);
        c[2].clear();
    }
    if (!same(was_.anrede, record_.anrede))
        c[3] = escaped(fieldFull(before_.anrede, fieldText(was_.anrede), want_.anrede, "Anrede"));
    if (part(&Card::namenszusatz)) c[4] = escaped(want_.namenszusatz);
    replace(*n, joined(c), v21_);
}

// The display name from the full name; one the card writes otherwise
// ("Dr. Anna Alt") keeps its own words, the changed part put in where it
// stood.
void CardPatch::displayName() {
    if (!nameChanged()) return;
    Card old;
    old.name = before_.name;
    old.vorname = before_.vorname;
    std::string fn = exchange::displayName(named_);
    if (!before_.fn.empty() && before_.fn != exchange::displayName(old)) {
        std::string own = before_.fn;
        bool placed = true;
        for (const auto& [from, to] : {std::pair{old.vorname, named_.vorname}, std::pair{old.name, named_.name}}) {
            if (from == to) continue;
            const std::size_t at = from.empty() ? std::string::npos : own.find(from);
            placed = placed && at != std::string::npos;
            if (at != std::string::npos) own.replace(at, from.size(), to);
        }
        if (placed) fn = own;
    }
    if (CardLine* f = find("FN", [](const CardLine&) { return true; })) replace(*f, escaped(fn), v21_);
    else addLine("FN:" + escaped(fn));
}

// The address the record holds: the one it was read from.
void CardPatch::address() {
    if (same(was_.strasse, record_.strasse) && same(was_.plz, record_.plz) && same(was_.ort, record_.ort) &&
        same(was_.land, record_.land) && !part(&Card::postfach) && !part(&Card::adresszusatz) && !part(&Card::region))
        return;
    CardLine* adr = find("ADR", [&](const CardLine& l) {
        std::vector<std::string> c = components(l.value);
        c.resize(std::max<std::size_t>(c.size(), 7));
        return unescaped(c[2], ", ") == before_.strasse && unescaped(c[3], ", ") == before_.ort &&
               unescaped(c[5], ", ") == before_.plz && unescaped(c[6], ", ") == before_.land;
    });
    const bool empty = want_.strasse.empty() && want_.plz.empty() && want_.ort.empty() && want_.land.empty() &&
                       (!mapped_ || (want_.postfach.empty() && want_.adresszusatz.empty() && want_.region.empty()));
    if (adr == nullptr) {
        if (empty) return;
        const auto mine = [&](const std::string& v) { return mapped_ ? escaped(v) : std::string(); };
        addLine("ADR:" + mine(want_.postfach) + ";" + mine(want_.adresszusatz) + ";" + escaped(want_.strasse) + ";" +
                escaped(want_.ort) + ";" + mine(want_.region) + ";" + escaped(want_.plz) + ";" + escaped(want_.land));
        return;
    }
    std::vector<std::string> c = components(adr->value);
    c.resize(std::max<std::size_t>(c.size(), 7));
    if (!same(was_.strasse, record_.strasse))
        c[2] = escaped(fieldFull(before_.strasse, fieldText(was_.strasse), want_.strasse, "Straße"));
    if (!same(was_.ort, record_.ort)) c[3] = escaped(fieldFull(before_.ort, fieldText(was_.ort), want_.ort, "Ort"));
    if (!same(was_.plz, record_.plz)) c[5] = escaped(want_.plz);
    if (!same(was_.land, record_.land)) c[6] = escaped(want_.land);
    if (part(&Card::postfach)) c[0] = escaped(want_.postfach);
    if (part(&Card::adresszusatz)) c[1] = escaped(want_.adresszusatz);
    if (part(&Card::region)) c[4] = escaped(want_.region);
    bool anything = false;
    for (const std::string& p : c) anything = anything || !p.empty();
    if (anything) replace(*adr, joined(c), v21_);
    else adr->removed = true;
}

// The telephone number the record holds.
void CardPatch::telephone() {
    if (same(was_.telefon, record_.telefon)) return;
    CardLine* tel = find("TEL", [&](const CardLine& l) {
        std::string number = unescaped(l.value);
        if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
        return number == before_.telefon;
    });
    if (tel != nullptr && want_.telefon.empty()) {
        tel->removed = true;
    } else if (tel != nullptr) {
        const bool uri = tel->value.rfind("tel:", 0) == 0;
        replace(*tel, uri ? "tel:" + want_.telefon : escaped(want_.telefon), v21_);
    } else if (!want_.telefon.empty()) {
        addLine((v4_ ? "TEL;VALUE=text:" : "TEL:") + escaped(want_.telefon));
    }
}

// The remark's labelled lines as the properties they stand for (an edited
// "E-Mail: …" line is the card's EMAIL, a new one a new EMAIL), as the
// vCard export would write them.  A line taken out of the remark takes
// nothing away: the remark is short, and a phone's further address is not
// lost because the note was rewritten.  Where the card's remark has a
// labelled line that no property stands for (the phone's note ends in
// one), no property changes.
void CardPatch::labelledLines() {
    if (!remarkChanged() || !mapped_) return;
    std::vector<Labelled> gone = missing(wasCard_.labelled, want_.labelled);
    for (const Labelled& n : missing(want_.labelled, wasCard_.labelled)) {
        const std::vector<std::string> texts = linesFor(n, v4_);
        // An edited line: the property it stood for, in its place.
        const auto g = std::find_if(gone.begin(), gone.end(), [&](const auto& x) { return x.property == n.property; });
        CardLine* at = nullptr;
        for (std::size_t i = 0; g != gone.end() && at == nullptr && i < lines_.size(); ++i)
            if (!lines_[i].replaced &&
                std::any_of(byLine_[i].begin(), byLine_[i].end(), [&](const auto& x) { return sameLabelled(x, *g); }))
                at = &lines_[i];
        if (at == nullptr || texts.size() != 1) {
            for (const std::string& text : texts) addLine(text);
            continue;
        }
        const bool sameKind = n.types == g->types;
        const std::string heldValue = g->value;
        gone.erase(g);
        CardLine w;
        parse(w, texts.front());
        // The group stays (a phone's label for the value hangs on it); so
        // do the parameters where the kind is the same.
        if (!sameKind) {
            const std::size_t dot = at->prefix.substr(0, at->prefix.find(';')).rfind('.');
            at->prefix = (dot == std::string::npos ? std::string() : at->prefix.substr(0, dot + 1)) + w.prefix;
        }
        // A value the record held only in part (a company in Greek
        // letters) takes the edit into the card's text.
        const std::string value = unescaped(at->value);
        if (projected(value) != value)
            replace(*at, escaped(full(value, heldValue, n.value, labelOf(n.property))), v21_);
        else
            replace(*at, w.value, v21_);
    }
}

// The note the remark says beyond what the card's other data shows.
std::string CardPatch::noteBesidesOthers() const {
    std::string note = noteOf(record_, before_);
    std::vector<CardLine> withoutNote;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i == end_) withoutNote.insert(withoutNote.end(), added_.begin(), added_.end());
        if (lines_[i].name != "NOTE") withoutNote.push_back(lines_[i]);
    }
    Card others;
    if (readCard(textOf(withoutNote, withoutNote.size()), others)) {
        const std::string shown(fieldText(recordOf(others).bemerkung));
        const std::string remark(fieldText(record_.bemerkung));
        if (shown.empty()) note = utf8Note(remark);
        else if (remark == shown) note.clear();
        else if (remark.size() > shown.size() + 2 &&
                 remark.compare(remark.size() - shown.size() - 2, std::string::npos, "\r\n" + shown) == 0)
            note = utf8Note(remark.substr(0, remark.size() - shown.size() - 2));
    }
    return note;
}

void CardPatch::note() {
    if (!remarkChanged()) return;
    std::string note = noteBesidesOthers();
    std::string heldNote = noteOf(was_, before_);
    // Where each labelled line has its property, the note is what the
    // remark says besides them, however many of them had room and
    // whichever of them the user edited.
    if (mapped_) {
        const auto shorter = [](std::string a, std::string b) { return b.size() < a.size() ? b : a; };
        note = shorter(note, withoutCr(noteOfRemark(want_)));
        heldNote = shorter(heldNote, withoutCr(noteOfRemark(wasCard_)));
    }
    if (note == heldNote) note = before_.bemerkung;
    else note = full(before_.bemerkung, heldNote, note, "Bemerkung");
    if (note == before_.bemerkung) return;
    bool first = true;
    for (CardLine& l : lines_) {
        if (l.name != "NOTE") continue;
        if (first && !note.empty()) replace(l, escaped(note), v21_);
        else l.removed = true;
        first = false;
    }
    if (first && !note.empty()) addLine("NOTE:" + escaped(note));
}

std::string CardPatch::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i == end_)
            for (const CardLine& a : added_) out += a.raw;
        if (!lines_[i].removed) out += lines_[i].raw;
    }
    if (end_ == lines_.size())
        for (const CardLine& a : added_) out += a.raw;
    return out;
}

}  // namespace

AddressRecord recordOfCard(std::string_view vcard) {
    Card c;
    if (!readCard(vcard, c)) {
        AddressRecord empty;
        std::memset(&empty, 0, sizeof empty);
        return empty;
    }
    return recordOf(c);
}

bool updateCard(std::string_view vcard, const AddressRecord& projected, const AddressRecord& record,
                CardUpdate& result) {
    result.lost.clear();
    Card before;
    std::vector<CardLine> lines;
    if (!readCard(vcard, before) || !splitLines(vcard, lines)) {
        result.error = UNREADABLE_CARD;
        return false;
    }
    CardPatch patch(std::move(lines), before, projected, record, result.lost);
    patch.name();
    patch.displayName();
    patch.address();
    patch.telephone();
    patch.labelledLines();
    patch.note();
    result.card = patch.text();
    Card after;
    if (!readCard(result.card, after)) {
        result.error = "die geänderte Karte ist keine lesbare vCard";
        return false;
    }
    result.agreed = recordOf(after);
    result.agreed.geloescht = record.geloescht;
    return true;
}

}  // namespace exchange
