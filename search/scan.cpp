// SPDX-License-Identifier: GPL-3.0-or-later
// The search's scan: the comparison keys, the record test, the hit line and
// the pass over the address file.
#include "search/scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/file_ops.h"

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
//
// The field and what follows it are taken 32 bytes at a time: every field a
// search can test starts within the first 126 bytes of the record, so the
// 32 bytes lie inside it.  The bytes are upper-cased by the search's rule,
// the places where the key's first and last byte both fit are found at
// once, and only those are compared byte by byte.  Places beyond the
// field's text (its first NUL, or its width) are never candidates.
#if defined(__SSE2__)
constexpr std::size_t WINDOW = 32;
static_assert(offsetof(AddressRecord, telefon) + WINDOW <= sizeof(AddressRecord));

inline __m128i foldCase(__m128i bytes) {
    // a to z lie between 0x60 and 0x7b; bytes above 0x7f compare as
    // negative and so stay as they are.
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
    return _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}

inline std::uint32_t byteMask(__m128i lo, __m128i hi, char c) {
    const __m128i v = _mm_set1_epi8(c);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, v))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, v))) << 16;
}

bool containsKey(const char* field, std::size_t width, const SearchKey& key) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16));
    // The text ends at its first NUL, at the latest at the field's width.
    const std::uint32_t ends = byteMask(lo, hi, '\0') | (std::uint32_t{1} << width);
    const std::size_t n = static_cast<std::size_t>(std::countr_zero(ends));
    const std::size_t m = key.length;
    if (m > n) return false;
    const __m128i flo = foldCase(lo), fhi = foldCase(hi);
    // Bit i: the key's first byte at i and its last at i + m - 1, for the
    // places i from 0 to n - m.
    std::uint32_t candidates = byteMask(flo, fhi, key.text[0]) & (byteMask(flo, fhi, key.text[m - 1]) >> (m - 1)) &
                               static_cast<std::uint32_t>((std::uint64_t{1} << (n - m + 1)) - 1);
    while (candidates != 0) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(candidates));
        std::size_t j = 1;
        while (j + 1 < m && searchUpper(field[i + j]) == key.text[j]) ++j;
        if (j + 1 >= m) return true;
        candidates &= candidates - 1;
    }
    return false;
}

// A quick look at the first key's field that rules out almost every record
// that cannot match: is there a place where the key's first and last byte
// both fit?  (The full test then decides.)  Bytes are compared with bit 5
// set on both sides: a letter then equals itself in either case, and the
// few other bytes this takes for another (a digit for a control
// character) only let a record through to the full test.
class FirstKeyFilter {
public:
    // Only for keys that are there (count > 0).
    explicit FirstKeyFilter(const SearchKey& key)
        : first_(_mm_set1_epi8(static_cast<char>(key.text[0] | 0x20))),
          last_(_mm_set1_epi8(static_cast<char>(key.text[key.length - 1] | 0x20))), shift_(key.length - 1u),
          offset_(key.offset) {}
    [[gnu::always_inline]] bool mayMatch(const AddressRecord& record) const {
        const char* field = reinterpret_cast<const char*>(&record) + offset_;
        const __m128i bit5 = _mm_set1_epi8(0x20);
        const __m128i lo = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field)), bit5);
        const __m128i hi = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16)), bit5);
        const std::uint32_t firsts = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, first_))) |
                                     static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, first_))) << 16;
        const std::uint32_t lasts = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, last_))) |
                                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, last_))) << 16;
        return (firsts & (lasts >> shift_)) != 0;
    }

private:
    __m128i first_, last_;
    unsigned shift_;
    std::uint16_t offset_;
};
#else
bool containsKey(const char* field, std::size_t width, const SearchKey& key) {
    const std::size_t n = textLength(field, width);
    const std::size_t m = key.length;
    if (m > n) return false;
    for (std::size_t i = 0; i + m <= n; ++i) {
        std::size_t j = 0;
        while (j < m && searchUpper(field[i + j]) == key.text[j]) ++j;
        if (j == m) return true;
    }
    return false;
}

class FirstKeyFilter {
public:
    explicit FirstKeyFilter(const SearchKey&) {}
    bool mayMatch(const AddressRecord&) const { return true; }
};
#endif

// The scan reads the file in large sequential blocks of whole records and
// tests them where they lie: one pass, every record read exactly once.
constexpr std::size_t SCAN_BLOCK_RECORDS = 2048;
// Page-aligned, as the system copies fastest into such a buffer.
alignas(4096) AddressRecord scanBlock[SCAN_BLOCK_RECORDS];

// One pass over the first `recordCount` records of `fd`, in blocks read
// one after the other; `onHit(record, index)` is called for every hit in
// file order and returns false to end the pass.  The record is tested
// before its deleted mark: most records fail the test, and the mark lies
// in another part of the record.  Returns the hits, or -1 when a read
// failed; a file that ends early ends the pass.
// Tests `count` records in memory, the first of them record `index`
// (0-based); `onHit(record, index)` for every hit, in order, returns false
// to end the test there (then `stopped` is set).  Returns the hits.
template <typename OnHit>
std::int64_t testRecords(const AddressRecord* records, std::size_t count, std::int32_t index, const SearchKeys& keys,
                         bool includeDeleted, OnHit&& onHit, bool& stopped) {
    // Without keys every record is a hit.
    const bool filtered = keys.count > 0;
    static const SearchKey none{0, 1, 1, "?"};
    const FirstKeyFilter filter(filtered ? keys.keys[0] : none);
    std::int64_t hits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const AddressRecord& r = records[i];
        if (filtered && (!filter.mayMatch(r) || !recordMatches(r, keys))) continue;
        if (isDeleted(r) && !includeDeleted) continue;
        ++hits;
        if (!onHit(r, index + static_cast<std::int32_t>(i))) {
            stopped = true;
            return hits;
        }
    }
    return hits;
}

template <typename OnHit>
std::int64_t scanPass(int fd, std::int32_t recordCount, const SearchKeys& keys, bool includeDeleted,
                      OnHit&& onHit) {
    if (fd < 0) return 0;
    // The file is read once from its start: the system may read ahead.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t hits = 0;
    std::int32_t index = 0;
    while (index < recordCount) {
        const std::size_t want =
            std::min<std::size_t>(SCAN_BLOCK_RECORDS, static_cast<std::size_t>(recordCount - index));
        const ssize_t bytes = fileops::preadAll(fd, scanBlock, want * sizeof(AddressRecord), recordPosition(index + 1));
        if (bytes < 0) return -1;
        const std::size_t got = static_cast<std::size_t>(bytes) / sizeof(AddressRecord);
        bool stopped = false;
        hits += testRecords(scanBlock, got, index, keys, includeDeleted, onHit, stopped);
        if (stopped) return hits;
        index += static_cast<std::int32_t>(got);
        // Fewer whole records than asked for: the file ended early.  What is
        // left in the block is not tested again.
        if (got < want) break;
    }
    return hits;
}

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
                             std::int32_t (&hitRecords)[MAX_HITS], std::int64_t* allHits) {
    std::int16_t hits = 0;
    std::int64_t all = 0;
    // A read that fails ends the pass with the hits found so far.
    (void)scanPass(fd, recordCount, keys, includeDeleted, [&](const AddressRecord& r, std::int32_t index) {
        ++all;
        if (hits < MAX_HITS) {
            buildHitLine(r, hitLines[hits]);
            hitRecords[hits] = index;
            ++hits;
        }
        return allHits != nullptr || hits < MAX_HITS;
    });
    if (allHits != nullptr) *allHits = all;
    return hits;
}

std::int64_t scanAddressFd(int fd, std::int32_t recordCount, const SearchKeys& keys, bool includeDeleted,
                           ScanHit onHit, void* context) {
    return scanPass(fd, recordCount, keys, includeDeleted, [&](const AddressRecord& r, std::int32_t index) {
        if (onHit != nullptr) onHit(context, r, index);
        return true;
    });
}

std::int64_t scanRecords(const AddressRecord* records, std::int32_t count, std::int32_t firstIndex,
                         const SearchKeys& keys, bool includeDeleted, ScanHit onHit, void* context) {
    bool stopped = false;
    return testRecords(records, static_cast<std::size_t>(std::max(count, 0)), firstIndex, keys, includeDeleted,
                       [&](const AddressRecord& r, std::int32_t index) {
                           if (onHit != nullptr) onHit(context, r, index);
                           return true;
                       },
                       stopped);
}

bool startIsCached(int fd, std::int64_t bytes) {
    if (bytes <= 0) return true;
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto length = static_cast<std::size_t>(bytes);
    // Mapped only to be asked about: no page of it is touched.
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return true;
    std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    const bool asked = ::mincore(at, length, resident.data()) == 0;
    ::munmap(at, length);
    if (!asked) return true;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}
