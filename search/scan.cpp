// The search's scan: the comparison keys, the record test, the hit line and
// the pass over the address file.
#include "search/scan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "store/file_ops.h"

#include "store/file_ops.h"

namespace {

// The record fields a search can test, in the order they are tested, with
// their criteria.
struct SearchField {
    std::size_t criterionOffset;
    std::size_t recordOffset;
    std::size_t width;
};
#define SEARCH_FIELD(f) \
    SearchField { offsetof(SearchCriteria, f), offsetof(AddressRecord, f), sizeof(AddressRecord::f) }
constexpr SearchField searchFields[7] = {
    SEARCH_FIELD(name), SEARCH_FIELD(vorname), SEARCH_FIELD(strasse), SEARCH_FIELD(land),
    SEARCH_FIELD(plz),  SEARCH_FIELD(ort),     SEARCH_FIELD(telefon),
};
#undef SEARCH_FIELD

static_assert(sizeof(SearchCriteria::name) == sizeof(AddressRecord::name));
static_assert(sizeof(SearchCriteria::vorname) == sizeof(AddressRecord::vorname));
static_assert(sizeof(SearchCriteria::strasse) == sizeof(AddressRecord::strasse));
static_assert(sizeof(SearchCriteria::land) == sizeof(AddressRecord::land));
static_assert(sizeof(SearchCriteria::plz) == sizeof(AddressRecord::plz));
static_assert(sizeof(SearchCriteria::ort) == sizeof(AddressRecord::ort));
static_assert(sizeof(SearchCriteria::telefon) == sizeof(AddressRecord::telefon));

std::size_t textLength(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, '\0', width);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
}

// Whether `key` (already upper-cased) occurs in the field's text.
bool containsKey(const char* field, std::size_t width, const SearchKey& key) {
    const std::size_t n = textLength(field, width);
    const std::size_t m = key.length;
    if (m > n) return false;
    const char first = key.text[0];
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (searchUpper(field[i]) != first) continue;
        std::size_t j = 1;
        while (j < m && searchUpper(field[i + j]) == key.text[j]) ++j;
        if (j == m) return true;
    }
    return false;
}

// The scan reads the file in large sequential blocks of whole records and
// tests them where they lie: one pass, every record read exactly once.
constexpr std::size_t SCAN_BLOCK_RECORDS = 2048;
AddressRecord scanBlock[SCAN_BLOCK_RECORDS];

class LineBuilder {
public:
    explicit LineBuilder(char (&line)[HIT_LINE_SIZE]) : line_(line) { line_[0] = '\0'; }
    LineBuilder& operator<<(std::string_view s) {
        // Room is never short (a line has at most 128 characters); the check
        // keeps it so.
        const std::size_t n = std::min(s.size(), HIT_LINE_SIZE - 1 - length_);
        std::memcpy(line_ + length_, s.data(), n);
        length_ += n;
        line_[length_] = '\0';
        return *this;
    }

private:
    char (&line_)[HIT_LINE_SIZE];
    std::size_t length_ = 0;
};

}  // namespace

bool makeSearchKeys(const SearchCriteria& criteria, SearchKeys& keys) {
    keys.count = 0;
    const char* base = reinterpret_cast<const char*>(&criteria);
    for (const SearchField& f : searchFields) {
        const char* text = base + f.criterionOffset;
        // A criterion holds at most width - 1 characters.
        const std::size_t n = textLength(text, f.width - 1);
        if (n == 0) continue;
        SearchKey& k = keys.keys[keys.count++];
        k.offset = static_cast<std::uint16_t>(f.recordOffset);
        k.width = static_cast<std::uint16_t>(f.width);
        k.length = static_cast<std::uint16_t>(n);
        for (std::size_t i = 0; i < n; ++i) k.text[i] = searchUpper(text[i]);
        k.text[n] = '\0';
    }
    return keys.count > 0;
}

bool recordMatches(const AddressRecord& record, const SearchKeys& keys) {
    const char* base = reinterpret_cast<const char*>(&record);
    for (int i = 0; i < keys.count; ++i) {
        const SearchKey& k = keys.keys[i];
        if (!containsKey(base + k.offset, k.width, k)) return false;
    }
    return true;
}

void buildHitLine(const AddressRecord& r, char (&line)[HIT_LINE_SIZE]) {
    const auto name = fieldText(r.name), vorname = fieldText(r.vorname),
               strasse = fieldText(r.strasse), plz = fieldText(r.plz), ort = fieldText(r.ort);
    LineBuilder(line) << name << (name.empty() ? "" : ",") << vorname << (vorname.empty() ? "" : ",")
                      << strasse << (strasse.empty() ? "" : ",") << fieldText(r.land)
                      << (plz.empty() ? "" : "-") << plz << " " << ort << (ort.empty() ? "" : ",")
                      << fieldText(r.telefon);
}

std::int16_t scanAddressFile(int fd, std::int32_t recordCount, const SearchKeys& keys,
                             bool includeDeleted, char (&hitLines)[MAX_HITS][HIT_LINE_SIZE],
                             std::int32_t (&hitRecords)[MAX_HITS]) {
    std::int16_t hits = 0;
    if (fd < 0) return 0;
    std::int32_t index = 0;
    while (index < recordCount && hits < MAX_HITS) {
        const std::size_t want =
            std::min<std::size_t>(SCAN_BLOCK_RECORDS, static_cast<std::size_t>(recordCount - index));
        const ssize_t bytes = fileops::preadAll(fd, scanBlock, want * sizeof(AddressRecord),
                                                static_cast<off_t>(index) * RECORD_SIZE);
        const std::size_t got = bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(AddressRecord) : 0;
        for (std::size_t i = 0; i < got && hits < MAX_HITS; ++i) {
            const AddressRecord& r = scanBlock[i];
            if (isDeleted(r) && !includeDeleted) continue;
            if (!recordMatches(r, keys)) continue;
            buildHitLine(r, hitLines[hits]);
            hitRecords[hits] = index + static_cast<std::int32_t>(i);
            ++hits;
        }
        index += static_cast<std::int32_t>(got);
        // Fewer whole records than asked for: the file ended early or could
        // not be read.  What is left in the block is not tested again.
        if (got < want) break;
    }
    return hits;
}

std::int64_t scanAddressFd(int fd, std::int32_t recordCount, const SearchKeys& keys, bool includeDeleted,
                           ScanHit onHit, void* context) {
    std::vector<AddressRecord> block(SCAN_BLOCK_RECORDS);
    std::int64_t hits = 0;
    std::int32_t index = 0;
    while (index < recordCount) {
        const std::size_t want =
            std::min<std::size_t>(SCAN_BLOCK_RECORDS, static_cast<std::size_t>(recordCount - index));
        const ssize_t got = fileops::preadAll(fd, block.data(), want * sizeof(AddressRecord), recordPosition(index + 1));
        if (got < 0) return -1;
        const std::size_t whole = static_cast<std::size_t>(got) / sizeof(AddressRecord);
        for (std::size_t i = 0; i < whole; ++i) {
            const AddressRecord& r = block[i];
            if (isDeleted(r) && !includeDeleted) continue;
            if (!recordMatches(r, keys)) continue;
            if (onHit != nullptr) onHit(context, r, index + static_cast<std::int32_t>(i));
            ++hits;
        }
        index += static_cast<std::int32_t>(whole);
        if (whole < want) break;
    }
    return hits;
}
