// SPDX-License-Identifier: GPL-3.0-or-later
// Double cards found by sorted keys: every card gives one 64-bit key per
// thing it may share with another (its phone, each e-mail, its street, its
// PLZ with its Ort), each key a hash of that thing together with the card's
// name as it sounds and its generation, with the card's place in the low
// bits.  After one sort, the cards that share a key lie side by side; only
// those are compared, by their first names, and linked.  So the work grows
// with the cards and the cards that share a key, never with every pair.
#include "search/duplicates.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>

#include "exchange/card.h"
#include "search/phonetic.h"

namespace doubles {

namespace {

// A letter of Windows-1252 as the upper-case ASCII it is written as
// ("Ä" as "AE", "ß" as "SS", "é" as "E"); empty for anything else.
const char* spelled(unsigned char c) {
    static const char* const high[64] = {
        "A", "A", "A", "A", "AE", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",   // À..Ï
        "D", "N", "O", "O", "O",  "O", "OE", "",  "OE", "U", "U", "U", "UE", "Y", "TH", "SS",  // Ð..ß
        "A", "A", "A", "A", "AE", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",   // à..ï
        "D", "N", "O", "O", "O",  "O", "OE", "",  "OE", "U", "U", "U", "UE", "Y", "TH", "Y",   // ð..ÿ
    };
    static const char* const ascii[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    if (c >= 'a' && c <= 'z') return ascii[c - 'a'];
    if (c >= 'A' && c <= 'Z') return ascii[c - 'A'];
    if (c >= 0xC0) return high[c - 0xC0];
    switch (c) {
        case 0x8A: case 0x9A: return "S";
        case 0x8E: case 0x9E: return "Z";
        case 0x8C: case 0x9C: return "OE";
        case 0x9F: return "Y";
        default: return "";
    }
}

// A short text built in place (the fields are at most 160 bytes).
struct Text {
    char bytes[2 * sizeof AddressRecord::bemerkung];
    std::size_t length = 0;
    void put(char c) {
        if (length < sizeof bytes) bytes[length++] = c;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    std::string_view view() const { return {bytes, length}; }
};

// Letters as spelled, digits as they are, everything else left out.
void putFolded(Text& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= '0' && c <= '9') out.put(ch);
        else out.put(spelled(c));
    }
}

// The generation a name carries as a word of its own.
enum Generation : unsigned char { NoGeneration, Senior, Junior };

Generation generationOf(std::string_view word) {
    Text t;
    putFolded(t, word);
    const std::string_view w = t.view();
    if (w == "SEN" || w == "SENIOR" || w == "SR") return Senior;
    if (w == "JUN" || w == "JUNIOR" || w == "JR") return Junior;
    return NoGeneration;
}

// The field's words between blanks, but a generation's, into `rest` (as
// they are); the generation found.
Generation withoutGeneration(std::string_view field, Text& rest) {
    Generation g = NoGeneration;
    for (std::size_t start = 0; start < field.size();) {
        const std::size_t end = std::min(field.find(' ', start), field.size());
        const std::string_view word = field.substr(start, end - start);
        if (!word.empty()) {
            if (const Generation w = generationOf(word); w != NoGeneration) {
                g = w;
            } else {
                if (rest.length > 0) rest.put(' ');
                for (const char c : word) rest.put(c);
            }
        }
        start = end + 1;
    }
    return g;
}

// A first name for comparing: its words spelled in upper case, one blank
// between them ("Hans-Peter" and "hans peter" alike, "H." as "H"), cut to
// the room a card's entry has.
constexpr std::size_t FIRST_NAME = 12;
struct FirstName {
    char text[FIRST_NAME];
    std::string_view view() const { return {text, ::strnlen(text, FIRST_NAME)}; }
};

FirstName firstNameOf(std::string_view words) {
    Text t;
    bool gap = false;
    for (const char ch : words) {
        const char* s = spelled(static_cast<unsigned char>(ch));
        if (*s == '\0') {
            gap = t.length > 0;
            continue;
        }
        if (gap) t.put(' ');
        gap = false;
        t.put(s);
    }
    FirstName f{};
    std::memcpy(f.text, t.bytes, std::min(t.length, FIRST_NAME));
    return f;
}

// Whether two first names can be one person's: word by word as far as the
// shorter goes, each pair equal or one of them the other's initial.  An
// empty first name fits every other.
bool fitTogether(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const std::size_t ea = std::min(a.find(' '), a.size()), eb = std::min(b.find(' '), b.size());
        const std::string_view wa = a.substr(0, ea), wb = b.substr(0, eb);
        if (wa != wb && !((wa.size() == 1 || wb.size() == 1) && wa[0] == wb[0])) return false;
        a.remove_prefix(std::min(ea + 1, a.size()));
        b.remove_prefix(std::min(eb + 1, b.size()));
    }
    return true;
}

// The shorter first names that fit `name` by the rule above when taken as
// its first words, each word whole or as its initial ("HANS PETER": "",
// "HANS", "H", "HANS PETER", "HANS P", "H PETER", "H P").
void shorterForms(std::string_view name, std::vector<std::string>& forms) {
    forms.assign(1, std::string());
    std::vector<std::string> next;
    std::vector<std::string> prefix(1, std::string());
    while (!name.empty()) {
        const std::size_t e = std::min(name.find(' '), name.size());
        const std::string_view word = name.substr(0, e);
        next.clear();
        for (const std::string& p : prefix) {
            const std::string lead = p.empty() ? p : p + ' ';
            next.push_back(lead + std::string(word));
            if (word.size() > 1) next.push_back(lead + word[0]);
        }
        prefix.swap(next);
        forms.insert(forms.end(), prefix.begin(), prefix.end());
        name.remove_prefix(std::min(e + 1, name.size()));
    }
}

// The phone number's digits, a country prefix ("+49", "0049", with a
// "(0)" behind it or not) as the national 0.  Fewer than five digits are
// no number to compare.
void phoneDigits(std::string_view phone, Text& out) {
    Text digits;
    bool international = false;
    for (const char c : phone) {
        if (c >= '0' && c <= '9') digits.put(c);
        else if (c == '+' && digits.length == 0) international = true;
    }
    std::string_view d = digits.view();
    if (!international && d.substr(0, 2) == "00") {
        international = true;
        d.remove_prefix(2);
    }
    if (international) {
        // The countries' codes have one to three digits; none is the start
        // of another.
        static constexpr std::string_view codes[] = {
            "49", "43", "41", "423", "352", "31", "32", "33", "39", "34", "351", "44", "353", "45", "46", "47",
            "358", "48", "420", "421", "36", "386", "385", "30", "90", "7", "1"};
        for (const std::string_view code : codes)
            if (d.substr(0, code.size()) == code) {
                d.remove_prefix(code.size());
                if (!d.empty() && d[0] == '0') d.remove_prefix(1);
                out.put('0');
                break;
            }
        if (out.length == 0) out.put('+');
    }
    for (const char c : d) out.put(c);
    if (digits.length < 5) out.length = 0;
}

// The street as it is written in any of its usual forms: letters and
// digits only, "Straße", "Strasse" and "Str." all as "STR".
void streetKey(std::string_view street, Text& out) {
    Text folded;
    putFolded(folded, street);
    const std::string_view s = folded.view();
    for (std::size_t i = 0; i < s.size();) {
        if (s.substr(i, 7) == "STRASSE") {
            out.put("STR");
            i += 7;
        } else {
            out.put(s[i++]);
        }
    }
}

std::uint64_t mix(std::uint64_t x) {
    // splitmix64's finaliser: every input bit reaches every output bit.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint64_t keyOf(std::uint64_t person, unsigned kind, std::string_view value) {
    return mix(person ^ mix(std::hash<std::string_view>{}(value) + kind));
}

constexpr unsigned KINDS = 4;  // the bits of Reason, in their order

class Finder {
public:
    Finder(std::int32_t count, const FindRequest& request)
        : request_(request), count_(static_cast<std::size_t>(std::max(count, 0))),
          slotBits_(std::max(1, static_cast<int>(std::bit_width(count_)))),
          firstNames_(count_) {
        // Most cards give three keys and some an e-mail's more.
        keys_.reserve(count_ * KINDS);
    }

    void add(const AddressRecord* records, std::size_t n, std::size_t first) {
        for (std::size_t i = 0; i < n && first + i < count_; ++i) addCard(records[i], first + i);
    }

    std::vector<Group> finish();

private:
    FindRequest request_;
    std::size_t count_;
    int slotBits_;
    std::vector<FirstName> firstNames_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> parent_;
    std::vector<unsigned char> reasons_;

    void put(std::uint64_t key, unsigned kind, std::size_t slot) {
        const int low = slotBits_ + 2;
        keys_.push_back((low >= 64 ? 0 : key >> low << low) | std::uint64_t(kind) << slotBits_ | slot);
    }
    void addCard(const AddressRecord& r, std::size_t slot);
    void addKeys(const AddressRecord& r, std::size_t slot, std::string_view name, unsigned generation);
    std::uint32_t root(std::uint32_t s) {
        while (parent_[s] != s) s = parent_[s] = parent_[parent_[s]];
        return s;
    }
    void link(std::uint32_t a, std::uint32_t b, unsigned kind) {
        if (a == b) return;  // a card's own keys (a double name's parts)
        a = root(a);
        b = root(b);
        if (a != b) {
            if (b < a) std::swap(a, b);
            parent_[b] = a;
            reasons_[a] |= reasons_[b];
        }
        reasons_[a] |= static_cast<unsigned char>(1u << kind);
    }
    void linkRun(const std::uint64_t* run, std::size_t n, unsigned kind);
};

void Finder::addCard(const AddressRecord& r, std::size_t slot) {
    if (isDeleted(r) && !request_.includeDeleted) return;
    Text name, firstName;
    const Generation g = withoutGeneration(fieldText(r.name), name);
    const Generation h = withoutGeneration(fieldText(r.vorname), firstName);
    firstNames_[slot] = firstNameOf(firstName.view());
    // The name as a whole, and for a double name ("Weber-Schulz", a
    // married name) each of its parts as well.
    const std::string_view whole = name.view();
    const unsigned generation = g != NoGeneration ? g : h;
    addKeys(r, slot, whole, generation);
    if (whole.find_first_of(" -") == std::string_view::npos) return;
    for (std::size_t start = 0; start < whole.size();) {
        const std::size_t end = std::min(whole.find_first_of(" -", start), whole.size());
        if (end > start) addKeys(r, slot, whole.substr(start, end - start), generation);
        start = end + 1;
    }
}

void Finder::addKeys(const AddressRecord& r, std::size_t slot, std::string_view name, unsigned generation) {
    char code[phonetic::maxCodeLength(sizeof r.name)];
    const std::size_t length = phonetic::code(name, code);
    if (length == 0) return;  // no name: no person to find twice
    const std::uint64_t person = mix(std::hash<std::string_view>{}(std::string_view(code, length)) + generation);

    Text phone;
    phoneDigits(fieldText(r.telefon), phone);
    if (phone.length > 0) put(keyOf(person, 0, phone.view()), 0, slot);
    const std::string_view remark = fieldText(r.bemerkung);
    if (exchange::mayHoldLabelledLines(remark)) {
        for (std::size_t start = 0; start < remark.size();) {
            const std::size_t end = std::min(remark.find('\n', start), remark.size());
            std::string_view line = remark.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const std::string_view email = exchange::remarkEmail(line); !email.empty()) {
                Text lower;
                for (const char c : email) lower.put(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
                put(keyOf(person, 1, lower.view()), 1, slot);
            }
            start = end + 1;
        }
    }
    Text street;
    streetKey(fieldText(r.strasse), street);
    if (street.length > 0) {
        // The same street of another town is another address: the town's
        // first word goes with it ("Neustadt" of "Neustadt/W.").
        const std::string_view ort = fieldText(r.ort);
        std::size_t word = 0;
        while (word < ort.size() && *spelled(static_cast<unsigned char>(ort[word])) != '\0') ++word;
        street.put('|');
        putFolded(street, ort.substr(0, word));
        put(keyOf(person, 2, street.view()), 2, slot);
    }
    Text place;
    putFolded(place, fieldText(r.plz));
    const std::size_t plz = place.length;
    place.put('|');
    putFolded(place, fieldText(r.ort));
    if (plz > 0 && place.length > plz + 1) put(keyOf(person, 3, place.view()), 3, slot);
}

void Finder::linkRun(const std::uint64_t* run, std::size_t n, unsigned kind) {
    const std::uint64_t slotMask = (std::uint64_t(1) << slotBits_) - 1;
    const auto slot = [&](std::size_t i) { return static_cast<std::uint32_t>(run[i] & slotMask); };
    if (n <= 32) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (fitTogether(firstNames_[slot(i)].view(), firstNames_[slot(j)].view())) link(slot(i), slot(j), kind);
        return;
    }
    // Many cards of one name share this: first names sorted, the equal ones
    // linked, and each distinct one with the shorter forms that fit it.
    std::vector<std::pair<std::string_view, std::uint32_t>> names(n);
    for (std::size_t i = 0; i < n; ++i) names[i] = {firstNames_[slot(i)].view(), slot(i)};
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string_view, std::uint32_t>> distinct;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && names[i].first == names[i - 1].first) link(names[i - 1].second, names[i].second, kind);
        else distinct.push_back(names[i]);
    }
    std::vector<std::string> forms;
    for (const auto& [name, s] : distinct) {
        shorterForms(name, forms);
        for (const std::string& f : forms) {
            const auto at = std::lower_bound(distinct.begin(), distinct.end(), std::string_view(f),
                                             [](const auto& e, std::string_view v) { return e.first < v; });
            if (at != distinct.end() && at->first == f && at->second != s) link(at->second, s, kind);
        }
    }
}

std::vector<Group> Finder::finish() {
    std::sort(keys_.begin(), keys_.end());
    parent_.resize(count_);
    std::iota(parent_.begin(), parent_.end(), 0u);
    reasons_.assign(count_, 0);
    std::vector<bool> linked(count_);
    const int shift = slotBits_;
    for (std::size_t i = 0; i < keys_.size();) {
        std::size_t j = i + 1;
        while (j < keys_.size() && keys_[j] >> shift == keys_[i] >> shift) ++j;
        if (j - i > 1) {
            linkRun(keys_.data() + i, j - i, static_cast<unsigned>(keys_[i] >> shift & 3));
            for (std::size_t k = i; k < j; ++k) linked[keys_[k] & ((std::uint64_t(1) << shift) - 1)] = true;
        }
        i = j;
    }
    std::vector<std::uint64_t>().swap(keys_);
    std::vector<Group> groups;
    std::vector<std::int32_t> groupOf(count_, -1);
    for (std::uint32_t s = 0; s < count_; ++s) {
        if (!linked[s]) continue;
        const std::uint32_t r = root(s);
        if (r == s && reasons_[r] == 0) continue;  // shared a key, but no first name fit
        if (groupOf[r] < 0) {
            groupOf[r] = static_cast<std::int32_t>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<std::size_t>(groupOf[r])].records.push_back(static_cast<std::int32_t>(s + 1));
    }
    static constexpr int weights[KINDS] = {30, 30, 20, 10};
    for (Group& g : groups) {
        const std::uint32_t r = static_cast<std::uint32_t>(g.records.front() - 1);
        g.reasons = reasons_[root(r)];
        g.score = 40;
        for (unsigned k = 0; k < KINDS; ++k)
            if (g.reasons >> k & 1) g.score += weights[k];
        g.score = std::min(g.score, 100);
    }
    return groups;
}

}  // namespace

std::string reasonText(unsigned reasons) {
    static const char* const texts[KINDS] = {"gleiche Telefonnummer", "gleiche E-Mail-Adresse", "gleiche Straße",
                                             "gleiche PLZ und gleicher Ort"};
    std::string out;
    for (unsigned k = 0; k < KINDS; ++k)
        if (reasons >> k & 1) {
            if (!out.empty()) out += ", ";
            out += texts[k];
        }
    return out;
}

std::vector<Group> findGroups(const AddressRecord* records, std::int32_t count, const FindRequest& request) {
    Finder finder(count, request);
    finder.add(records, static_cast<std::size_t>(std::max(count, 0)), 0);
    return finder.finish();
}

int findGroups(const store::AddressFile& file, const FindRequest& request, std::vector<Group>& groups) {
    const std::int32_t count = file.recordCount();
    Finder finder(count, request);
    constexpr std::int32_t BLOCK = 2048;
    std::vector<AddressRecord> block(BLOCK);
    for (std::int32_t first = 1; first <= count;) {
        const std::int32_t got = file.readRecords(first, std::min(BLOCK, count - first + 1), block.data());
        if (got < 0) return errno;
        finder.add(block.data(), static_cast<std::size_t>(got), static_cast<std::size_t>(first - 1));
        if (got < std::min(BLOCK, count - first + 1)) break;  // the file ended early
        first += got;
    }
    groups = finder.finish();
    return 0;
}

Choice preselect(const std::vector<AddressRecord>& cards) {
    Choice choice{};
    for (std::size_t f = 0; f < choice.size(); ++f) {
        std::size_t best = 0;
        for (std::size_t c = 0; c < cards.size(); ++c) {
            const std::string_view v = store::fieldText(cards[c], store::RECORD_FIELDS[f]);
            const auto fullness = static_cast<std::size_t>(std::count_if(
                v.begin(), v.end(), [](char ch) { return ch != ' ' && ch != '\r' && ch != '\n' && ch != '\t'; }));
            if (fullness > best) {
                best = fullness;
                choice[f] = c;
            }
        }
    }
    return choice;
}

AddressRecord mergedCard(const std::vector<AddressRecord>& cards, const Choice& choice) {
    AddressRecord merged = cards.front();
    for (std::size_t f = 0; f < choice.size(); ++f) {
        if (choice[f] == 0 || choice[f] >= cards.size()) continue;
        const store::RecordField& field = store::RECORD_FIELDS[f];
        const std::string_view v = store::fieldText(cards[choice[f]], field);
        char* to = store::fieldBytes(merged, field);
        std::memcpy(to, v.data(), v.size());
        if (v.size() < field.width) to[v.size()] = '\0';
    }
    return merged;
}

int readCards(const store::AddressFile& file, const Group& group, std::vector<AddressRecord>& cards) {
    cards.resize(group.records.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const ssize_t got = file.read(group.records[i], cards[i]);
        if (got < 0) return errno;
        if (got != RECORD_SIZE) return ERANGE;
    }
    return 0;
}

namespace {

// Record i of the group from `from[i]` to `to[i]`, as one change of the
// file: all or nothing, also across a crash, and nothing where another
// program changed one of them meanwhile.
int rewrite(store::AddressFile& file, const Group& group, const std::vector<AddressRecord>& from,
            const std::vector<AddressRecord>& to) {
    if (group.records.size() != from.size() || from.size() != to.size() || from.empty()) return EINVAL;
    std::vector<store::AddressFile::Overwrite> overwrites;
    overwrites.reserve(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) overwrites.push_back({group.records[i], to[i], from[i]});
    return file.change(-1, 0, overwrites);
}

std::vector<AddressRecord> afterMerge(const std::vector<AddressRecord>& cards, const AddressRecord& merged) {
    std::vector<AddressRecord> after = cards;
    if (after.empty()) return after;
    after[0] = merged;
    for (std::size_t i = 1; i < after.size(); ++i) after[i].geloescht = 1;
    return after;
}

}  // namespace

int applyMerge(store::AddressFile& file, const Group& group, const std::vector<AddressRecord>& cards,
               const AddressRecord& merged) {
    return rewrite(file, group, cards, afterMerge(cards, merged));
}

int undoMerge(store::AddressFile& file, const Group& group, const std::vector<AddressRecord>& cards,
              const AddressRecord& merged) {
    return rewrite(file, group, afterMerge(cards, merged), cards);
}

}  // namespace doubles
