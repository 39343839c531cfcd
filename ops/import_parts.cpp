// SPDX-License-Identifier: GPL-3.0-or-later
// The import's parts that know no request (see ops/import_parts.h).
#include "ops/import_parts.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>

#include "base/ansi.h"
#include "base/file_ops.h"
#include "exchange/csv.h"
#include "exchange/lines.h"
#include "exchange/vcard.h"
#include "exchange/vcard_lines.h"
#include "store/identity_store.h"

namespace ops {

// Each field is compacted in place: `i` reads, `out` writes and never passes `i`, so the bytes at
// `i - 1` and `i + 1` that the line break test looks at are still the original ones. The two bytes
// 'A', ESC, 'B' thus become "AB" with one byte dropped.
void dropControls(AddressRecord& r, const exchange::Card& card, std::vector<exchange::Change>& changes) {
    struct Field {
        char* bytes;
        std::size_t size;
        const char* name;
    } fields[] = {{r.anrede, sizeof r.anrede, "Anrede"},  {r.name, sizeof r.name, "Name"},
                  {r.vorname, sizeof r.vorname, "Vorname"}, {r.strasse, sizeof r.strasse, "Straße"},
                  {r.land, sizeof r.land, "Land"},        {r.plz, sizeof r.plz, "Plz"},
                  {r.ort, sizeof r.ort, "Ort"},           {r.telefon, sizeof r.telefon, "Telefon"},
                  {r.bemerkung, sizeof r.bemerkung, "Bemerkung"}};
    for (const Field& f : fields) {
        // Only the remark may keep CR LF. Both halves are tested, so a CR without its LF, or an LF
        // without its CR, is dropped there as well.
        const bool remark = f.bytes == r.bemerkung;
        std::size_t out = 0, dropped = 0;
        for (std::size_t i = 0; i < f.size && f.bytes[i] != '\0'; ++i) {
            // Unsigned, because an umlaut's byte above 0x7F would be negative in a signed char and
            // count as below 0x20.
            const unsigned char c = static_cast<unsigned char>(f.bytes[i]);
            const bool lineBreak = remark && ((c == '\r' && i + 1 < f.size && f.bytes[i + 1] == '\n') ||
                                              (c == '\n' && i > 0 && f.bytes[i - 1] == '\r'));
            if ((c < 0x20 || c == 0x7F) && !lineBreak) {
                ++dropped;
                continue;
            }
            f.bytes[out++] = f.bytes[i];
        }
        if (dropped == 0) continue;
        // Zeroes the freed tail, so the shortened text ends where it should and no old bytes stay
        // behind it. A field that lost nothing is left untouched, including whatever follows its
        // end.
        std::memset(f.bytes + out, 0, f.size - out);
        changes.push_back({card.place + " \"" + exchange::shortened(exchange::displayName(card)) + "\"", f.name,
                           std::to_string(dropped) + " Steuerzeichen" + " weggelassen"});
    }
}

std::string differences(const AddressRecord& before, const AddressRecord& now) {
    const struct {
        const char* name;
        std::string_view a, b;
    } fields[] = {
        {"Anrede", fieldText(before.anrede), fieldText(now.anrede)},
        {"Name", fieldText(before.name), fieldText(now.name)},
        {"Vorname", fieldText(before.vorname), fieldText(now.vorname)},
        {"Straße", fieldText(before.strasse), fieldText(now.strasse)},
        {"Land", fieldText(before.land), fieldText(now.land)},
        {"Plz", fieldText(before.plz), fieldText(now.plz)},
        {"Ort", fieldText(before.ort), fieldText(now.ort)},
        {"Telefon", fieldText(before.telefon), fieldText(now.telefon)},
        {"Bemerkung", fieldText(before.bemerkung), fieldText(now.bemerkung)},
    };
    // Only the old value is given, converted from the record's ANSI bytes to UTF-8 and shortened
    // for the message.
    std::string out;
    for (const auto& f : fields) {
        if (f.a == f.b) continue;
        if (!out.empty()) out += ", ";
        out += std::string(f.name) + " \"" + exchange::shortened(utf8FromAnsi(f.a)) + "\"";
    }
    if (before.geloescht != now.geloescht)
        out += std::string(out.empty() ? "" : ", ") + "Gelöscht " + std::to_string(before.geloescht);
    // Also the answer for two identical records, so the caller has to know beforehand that the
    // bytes differ.
    return out.empty() ? std::string("(nur Bytes hinter den Feldern)") : out;
}

// The multiplier is odd, so for a given record each step maps different `folded` values to
// different results: a difference made early is not lost by folding equal records after it. Both
// sides must start from the same value and take the records in the same order.
std::uint64_t foldHash(std::uint64_t folded, const AddressRecord& r) {
    return (folded ^ store::recordHash(r)) * 0x9E3779B97F4A7C15ull + 1;
}

// Writes one entry as head, UID, card, record, the sequence forEach() expects. A write error isn't
// reported here; Output keeps it until finish(), which must also run before forEach() because the
// last entries may still be in the buffer.
void NewUids::put(std::int64_t index, std::uint64_t hash, std::int64_t rev, const std::string& uid,
                  std::string_view card, const AddressRecord* record) {
    // A card without a record is not written. Size 0 in the head tells forEach() that neither card
    // nor record follows.
    const std::uint64_t cardSize = record != nullptr ? card.size() : 0;
    const Head h{index, hash, rev, uid.size(), cardSize};
    out_.put({reinterpret_cast<const char*>(&h), sizeof h});
    out_.put(uid);
    if (cardSize != 0) {
        out_.put(card);
        out_.put({reinterpret_cast<const char*>(record), sizeof *record});
    }
    ++count_;
}

namespace {

// A card's properties, each as one comparable line: group and name upper
// case, the parameters sorted (TYPE's values split, lower case, sorted),
// the value unescaped.
std::vector<std::string> propertyKeys(std::string_view text) {
    std::vector<std::string> keys;
    exchange::LineReader in(text);
    exchange::ContentLines lines(in);
    exchange::Line line;
    exchange::Property p;
    while (lines.next(line, false)) {
        if (!exchange::parseContentLine(line.text, p)) continue;
        if (p.name == "BEGIN" || p.name == "END" || p.name == "VERSION" || p.name == "UID" || p.name == "REV" ||
            p.name == "PRODID")
            continue;
        std::vector<std::string> params, types;
        for (const exchange::Param& param : p.params) {
            // Parameter values are keywords whose case means nothing.
            if (param.name != "TYPE") {
                params.push_back(param.name + "=" + exchange::upperAscii(param.value));
                continue;
            }
            std::string_view v = param.value;
            // Runs once past the last comma: "HOME,,Work" gives "home", an empty piece that is
            // skipped, and "work"; then `at` is 11, beyond the size of 10, and the loop ends.
            // TYPE=home;TYPE=work therefore gives the same list as TYPE=home,work.
            for (std::size_t at = 0; at <= v.size();) {
                const std::size_t comma = std::min(v.find(',', at), v.size());
                std::string t(exchange::trimmedBlanks(v.substr(at, comma - at)));
                for (char& c : t) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                if (!t.empty()) types.push_back(std::move(t));
                at = comma + 1;
            }
        }
        std::sort(params.begin(), params.end());
        std::sort(types.begin(), types.end());
        // For example TEL;TYPE=Work,Home;PREF=1:5 becomes ".TEL;TYPE=home;TYPE=work;PREF=1:5". The
        // dot stands even without a group, which is what sameProperties() relies on to recognise
        // an FN.
        std::string key = exchange::upperAscii(p.group(line.text)) + "." + p.name;
        for (const std::string& t : types) key += ";TYPE=" + t;
        for (const std::string& q : params) key += ";" + q;
        key += ":" + exchange::unescapeText(p.value, false);
        keys.push_back(std::move(key));
    }
    // Sorted but not made unique: a property given twice in one card must be there twice in the
    // other.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

bool sameProperties(std::string_view a, std::string_view b) {
    std::vector<std::string> ka = propertyKeys(a), kb = propertyKeys(b);
    // A card without a display name gets one from its name wherever it is
    // written: one side's made-up FN is no difference.
    const auto isFn = [](const std::string& k) { return k.rfind(".FN:", 0) == 0 || k.rfind(".FN;", 0) == 0; };
    const bool fnA = std::any_of(ka.begin(), ka.end(), isFn), fnB = std::any_of(kb.begin(), kb.end(), isFn);
    // When both cards have an FN, the names are compared like any other property.
    if (fnA != fnB) {
        std::erase_if(ka, isFn);
        std::erase_if(kb, isFn);
    }
    return ka == kb;
}

std::string tableViewOf(std::string_view kept, const AddressRecord& r) {
    std::string text = exchange::csvCardHeader(false);
    {
        // The writer's scope ends before `text` is read back.
        exchange::TextWriter w(text);
        exchange::writeCsvCardLine(w, kept, r, {}, false);
    }
    exchange::LineReader in(text);
    exchange::CsvReader reader(in, exchange::Charset::Utf8);
    reader.keepWholeCards(true);
    std::string error;
    exchange::Card card;
    // A header or line that can't be read back gives an empty text; the reader's error message is
    // not passed on.
    return reader.start(error) && reader.next(card) ? card.whole : std::string();
}

std::string cardTextOfRecord(const AddressRecord& r) {
    const std::string text = exchange::writeVCard(exchange::cardFromRecord(r), exchange::VCardVersion::V4);
    exchange::LineReader in(text);
    exchange::VCardReader reader(in, exchange::Charset::Utf8);
    reader.keepWholeCards(true);
    exchange::Card card;
    return reader.next(card) ? card.whole : std::string();
}

// The unread bytes lie from `at` to `have`, and `pos` is the file offset of the next byte to
// fetch. With 14 bytes left and 40 needed, the 14 move to the front and the read goes in behind
// them. Pointers into the buffer don't survive a call, since bytes move and the buffer may grow.
int NewUids::Reading::fill(std::size_t need) {
    if (have - at >= need) return 0;
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
    at = 0;
    // A card may be larger than the buffer; without growing, the loop below could never reach
    // `need`.
    if (need > buffer.size()) buffer.resize(need);
    while (have < need) {
        // Asks for all the free room, not just `need`, so that many small entries share one read.
        const ssize_t n = fileops::preadAll(fd, buffer.data() + have, buffer.size() - have, off_t(pos));
        if (n <= 0) return n < 0 ? errno : EIO;  // shorter than written
        have += std::size_t(n);
        pos += n;
    }
    return 0;
}

namespace {

std::string recordText(const AddressRecord& r) {
    std::string t;
    for (const std::string_view f : {fieldText(r.anrede), fieldText(r.name), fieldText(r.vorname), fieldText(r.strasse),
                                     fieldText(r.land), fieldText(r.plz), fieldText(r.ort), fieldText(r.telefon),
                                     fieldText(r.bemerkung)}) {
        // The zero byte after each field keeps the borders apart: "AB" with an empty next field
        // differs from "A" followed by "B".
        t += f;
        t += '\0';
    }
    return t;
}

// Good only within the running process, as std::hash need not give the same value in another run.
// Different texts may share a tag.
std::uint32_t recordTag(const AddressRecord& r) {
    return static_cast<std::uint32_t>(std::hash<std::string>{}(recordText(r)) >> 32);
}

}  // namespace

// Reads the file in blocks of 1024 records, numbered from 1. The index is a snapshot: records
// appended later are not in it.
ContentIndex::ContentIndex(const store::AddressFile& file) {
    std::vector<AddressRecord> block(1024);
    for (std::int32_t first = 1; first <= file.recordCount(); first += 1024) {
        const std::int32_t n = file.readRecords(first, 1024, block.data());
        if (n <= 0) break;
        for (std::int32_t i = 0; i < n; ++i)
            if (!isDeleted(block[std::size_t(i)])) numbers_.push_back({recordTag(block[std::size_t(i)]), first + i});
    }
    // Ordered by tag, then by number, which find() needs for its binary search and for meeting the
    // lowest record number first.
    std::sort(numbers_.begin(), numbers_.end());
}

std::int32_t ContentIndex::find(const store::AddressFile& file, const AddressRecord& r) const {
    const std::uint32_t t = recordTag(r);
    // Record numbers start at 1, so {t, 0} sorts before every entry with tag `t`. If records 3 and
    // 9 share the tag, 3 is tried first, then 9.
    for (auto it = std::lower_bound(numbers_.begin(), numbers_.end(), Entry{t, 0}); it != numbers_.end() && it->tag == t;
         ++it) {
        AddressRecord on{};
        // The record is read anew because a tag can match by chance and the record may have been
        // changed or marked deleted since the index was built.
        if (file.read(it->n, on) == RECORD_SIZE && !isDeleted(on) && recordText(on) == recordText(r)) return it->n;
    }
    return 0;
}

}  // namespace ops
