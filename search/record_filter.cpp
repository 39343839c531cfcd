// SPDX-License-Identifier: GPL-3.0-or-later
// The filter's keys and its scan over the file in blocks on several threads.
#include "search/record_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/file_ops.h"

#include "search/phonetic.h"

#include "store/worker_threads.h"

namespace {

// Letters of Windows-1252 as a German address book sorts them: without
// case, an accented letter as its base letter, ß as "SS".
const char* foldedLetter(unsigned char c) {
    static const char* const upper[32] = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "SS"};
    if (c >= 'a' && c <= 'z') return nullptr;
    if (c >= 0xC0 && c <= 0xDF) return upper[c - 0xC0];
    if (c == 0xFF) return "Y";
    if (c >= 0xE0 && c != 0xF7) return upper[c - 0xE0] ? upper[c - 0xE0] : nullptr;
    switch (c) {
        case 0x8A: case 0x9A: return "S";
        case 0x8C: case 0x9C: return "OE";
        case 0x8E: case 0x9E: return "Z";
        case 0x9F: return "Y";
        default: return nullptr;
    }
}

// Each byte's key, one or two bytes, looked up once per byte of a card.
struct FoldTable {
    std::array<std::array<char, 2>, 256> text{};
    std::array<unsigned char, 256> length{};
    FoldTable() {
        for (int i = 0; i < 256; ++i) {
            const auto c = static_cast<unsigned char>(i);
            if (c >= 'a' && c <= 'z') {
                text[i][0] = static_cast<char>(c - 'a' + 'A');
                length[i] = 1;
            } else if (const char* f = foldedLetter(c)) {
                length[i] = static_cast<unsigned char>(std::strlen(f));
                std::memcpy(text[i].data(), f, length[i]);
            } else {
                text[i][0] = static_cast<char>(c);
                length[i] = 1;
            }
        }
    }
};

const FoldTable& foldTable() {
    static const FoldTable table;
    return table;
}

// Records read at a time by one thread (about 600 KB).
constexpr std::int32_t BLOCK_RECORDS = 2048;

// One typed word, and which bytes of a card can begin it: those whose key
// holds the word's first letter (ß holds S twice, so "SE" begins at ß in
// "Straße").  Most bytes of a card begin no word, so a card is gone through
// with one look-up a byte and keys are made only where a word may begin.
struct WordTest {
    std::string key;
    std::array<bool, 256> begins{};
    // With the filter's "ähnlich": the names that sound like the word.
    std::optional<phonetic::SoundsLike> sounds;
    WordTest(std::string k, bool similar) : key(std::move(k)) {
        // A word without letters (a number) has no sound.
        if (similar && !phonetic::code(key).empty()) sounds.emplace(key);
        const FoldTable& t = foldTable();
        for (int c = 0; c < 256; ++c)
            for (int i = 0; i < t.length[c]; ++i) begins[c] = begins[c] || t.text[c][i] == key[0];
    }

    // Whether the key begins at byte `at` of `field` (`length` bytes), at
    // letter `part` of that byte's key.
    bool beginsAt(const char* field, std::size_t length, std::size_t at, int part, const FoldTable& t) const {
        for (char want : key) {
            auto c = static_cast<unsigned char>(field[at]);
            if (part == t.length[c]) {
                if (++at == length) return false;
                c = static_cast<unsigned char>(field[at]);
                part = 0;
            }
            if (t.text[c][part] != want) return false;
            ++part;
        }
        return true;
    }

    // Whether the key begins at byte `i` of the field's text (`length`
    // bytes), at any letter of that byte's key.
    bool beginsAtByte(const char* field, std::size_t length, std::size_t i, const FoldTable& t) const {
        const auto c = static_cast<unsigned char>(field[i]);
        if (!begins[c]) return false;
        for (int part = 0; part < t.length[c]; ++part)
            if (t.text[c][part] == key[0] && beginsAt(field, length, i, part, t)) return true;
        return false;
    }

#if defined(__SSE2__)
    // The field is taken 16 bytes at a time (every field's last piece still
    // lies inside the record).  A byte below 0x80 can begin the word only
    // when it is the word's first letter in either case; the bytes above,
    // the accented letters among them, are looked up.  Most bytes of a card
    // are neither, and are passed by sixteen at once.
    template <std::size_t N>
    [[gnu::always_inline]] bool inField(const char (&field)[N], const FoldTable& t) const {
        static_assert(N <= 160);
        constexpr std::size_t PIECES = (N + 15) / 16;
        const __m128i zero = _mm_setzero_si128();
        const __m128i first = _mm_set1_epi8(static_cast<char>(key[0] | 0x20));
        const __m128i bit5 = _mm_set1_epi8(0x20);
        std::uint32_t places[PIECES];
        std::size_t length = N;
        for (std::size_t p = 0; p < PIECES; ++p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16 * p));
            places[p] = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, bit5), first)) |
                                                   _mm_movemask_epi8(v));
            // Up to the field's NUL, never beyond its width.
            const auto nuls = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            if (nuls != 0 && 16 * p + static_cast<std::size_t>(std::countr_zero(nuls)) < N) {
                length = 16 * p + static_cast<std::size_t>(std::countr_zero(nuls));
                break;
            }
        }
        for (std::size_t p = 0; 16 * p < length; ++p) {
            const std::size_t left = length - 16 * p;
            std::uint32_t m = places[p] & (left >= 16 ? 0xFFFFu : (1u << left) - 1);
            for (; m != 0; m &= m - 1)
                if (beginsAtByte(field, length, 16 * p + static_cast<std::size_t>(std::countr_zero(m)), t)) return true;
        }
        return false;
    }
#else
    template <std::size_t N>
    bool inField(const char (&field)[N], const FoldTable& t) const {
        // Up to the field's NUL, never beyond its width.
        std::size_t length = 0;
        while (length < N && field[length] != '\0') ++length;
        for (std::size_t i = 0; i < length; ++i)
            if (beginsAtByte(field, length, i, t)) return true;
        return false;
    }
#endif

    template <std::size_t N>
    bool soundsIn(const char (&field)[N]) const {
        return sounds->matches(std::string_view(field, ::strnlen(field, N)));
    }

    bool inCard(const AddressRecord& r, const FoldTable& t) const {
        if (sounds && (soundsIn(r.name) || soundsIn(r.vorname))) return true;
        return inField(r.name, t) || inField(r.vorname, t) || inField(r.ort, t) || inField(r.strasse, t) ||
               inField(r.telefon, t) || inField(r.plz, t) || inField(r.bemerkung, t) || inField(r.anrede, t) ||
               inField(r.land, t);
    }
};

std::vector<WordTest> testsOf(const std::vector<std::string>& words, bool similar) {
    std::vector<WordTest> tests;
    for (const std::string& w : words)
        if (!w.empty()) tests.emplace_back(w, similar);
    return tests;
}

bool cardHolds(const AddressRecord& r, const std::vector<WordTest>& tests) {
    const FoldTable& t = foldTable();
    return std::all_of(tests.begin(), tests.end(), [&](const WordTest& w) { return w.inCard(r, t); });
}

// Whether every word of `before` is still in one of `now`'s: then a card
// that holds `now` held `before`.
bool narrows(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    return std::all_of(before.begin(), before.end(), [&](const std::string& b) {
        return std::any_of(now.begin(), now.end(), [&](const std::string& n) { return n.find(b) != std::string::npos; });
    });
}

bool anyBit(const std::vector<std::uint64_t>& bits, std::int32_t first, std::int32_t count) {
    const auto from = static_cast<std::size_t>(first - 1), to = from + static_cast<std::size_t>(count);
    for (std::size_t w = from / 64; w <= (to - 1) / 64 && w < bits.size(); ++w)
        if (bits[w] != 0) return true;
    return false;
}

bool bitAt(const std::vector<std::uint64_t>& bits, std::int32_t n) {
    const auto i = static_cast<std::size_t>(n - 1);
    return i / 64 < bits.size() && ((bits[i / 64] >> (i % 64)) & 1U);
}

}  // namespace

std::string sortKey(std::string_view ansi) {
    const FoldTable& t = foldTable();
    std::string out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        const auto c = static_cast<unsigned char>(ch);
        out.append(t.text[c].data(), t.length[c]);
    }
    return out;
}

namespace filter {

std::vector<std::string> wordsOf(std::string_view ansi) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < ansi.size()) {
        const std::size_t start = ansi.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        std::size_t end = ansi.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = ansi.size();
        std::string key = sortKey(ansi.substr(start, end - start));
        // A word inside another adds nothing.
        if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return w.find(key) != std::string::npos; })) {
            std::erase_if(words, [&](const std::string& w) { return key.find(w) != std::string::npos; });
            words.push_back(std::move(key));
        }
        at = end;
    }
    // The longest word first: it fails soonest.
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return words;
}

bool matches(const AddressRecord& r, const std::vector<std::string>& words, bool similar) {
    return cardHolds(r, testsOf(words, similar));
}

RecordFilter::~RecordFilter() { cancel(); }

void RecordFilter::join() {
    if (worker_.joinable()) worker_.join();
}

void RecordFilter::cancel() {
    cancelled_.store(true, std::memory_order_relaxed);
    join();
}

void RecordFilter::forget() {
    cancel();
    lastKnown_ = false;
    lastBits_.clear();
    lastBits_.shrink_to_fit();
}

void RecordFilter::start(const store::AddressFile& file, std::int32_t records, std::string_view text, bool similar) {
    cancel();
    std::vector<std::string> words = wordsOf(text);
    std::vector<std::uint64_t> candidates;
    if (lastKnown_ && !similar && !lastSimilar_ && lastRecords_ == records && narrows(lastWords_, words))
        candidates = lastBits_;
    cancelled_.store(false, std::memory_order_relaxed);
    done_.store(false, std::memory_order_relaxed);
    records = std::max(records, 0);
    found_ = std::make_shared<Found>((std::int64_t(records) + BLOCK_RECORDS - 1) / BLOCK_RECORDS, records);
    const int fd = file.isOpen() ? ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    worker_ = std::thread(&RecordFilter::scan, this, fd, records, std::move(words), similar, std::move(candidates),
                          found_);
}

RecordFilter::Found::Found(std::int64_t count, std::int32_t scanned)
    : blocks(static_cast<std::size_t>(count)),
      done(std::make_unique<std::atomic<bool>[]>(std::size_t(count))),
      records(scanned) {}

bool RecordFilter::moreHits(std::vector<std::int32_t>& hits) {
    if (!found_) return false;
    Found& f = *found_;
    const std::int64_t before = f.handedOut;
    const auto count = static_cast<std::int64_t>(f.blocks.size());
    while (f.handedOut < count && f.done[std::size_t(f.handedOut)].load(std::memory_order_acquire)) {
        const std::vector<std::int32_t>& block = f.blocks[std::size_t(f.handedOut++)];
        hits.insert(hits.end(), block.begin(), block.end());
    }
    return f.handedOut != before;
}

std::int32_t RecordFilter::handedThrough() const {
    return found_ ? static_cast<std::int32_t>(std::min<std::int64_t>(found_->handedOut * BLOCK_RECORDS, found_->records))
                  : 0;
}

void RecordFilter::scan(int fd, std::int32_t records, std::vector<std::string> words, bool similar,
                        std::vector<std::uint64_t> candidates, std::shared_ptr<Found> shared) {
    const bool narrowing = !candidates.empty();
    const std::vector<WordTest> tests = testsOf(words, similar);
    const auto blocks = static_cast<std::int64_t>(shared->blocks.size());
    std::vector<std::vector<std::int32_t>>& found = shared->blocks;
    std::atomic<std::int64_t> next{0};
    std::atomic<int> failure{0};
    // A block's hits' bits are words of their own (its records are a
    // multiple of 64), so the threads set them without a lock.
    static_assert(BLOCK_RECORDS % 64 == 0);
    std::vector<std::uint64_t> bits(static_cast<std::size_t>(records / 64 + 1), 0);
    // Each thread takes the next block nobody has taken, into a buffer of
    // its own; the hits wait in their block's place.
    auto work = [&] {
        auto buffer = std::make_unique<AddressRecord[]>(BLOCK_RECORDS);
        // A block's hits are gathered here and then kept in one piece of
        // their size: grown hit by hit, the keys that most cards hold spent
        // a quarter of their scan on the growing.
        std::vector<std::int32_t> gathered;
        gathered.reserve(BLOCK_RECORDS);
        for (;;) {
            if (cancelled_.load(std::memory_order_relaxed) || failure.load(std::memory_order_relaxed) != 0) return;
            const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) return;
            const auto first = static_cast<std::int32_t>(1 + b * BLOCK_RECORDS);
            const std::int32_t want = std::min(BLOCK_RECORDS, records - first + 1);
            std::atomic<bool>& blockDone = shared->done[static_cast<std::size_t>(b)];
            if (narrowing && !anyBit(candidates, first, want)) {
                blockDone.store(true, std::memory_order_release);
                continue;
            }
            const ssize_t read = fileops::preadAll(fd, buffer.get(), std::size_t(want) * RECORD_SIZE, recordPosition(first));
            if (read < 0) {
                failure.store(errno != 0 ? errno : EIO, std::memory_order_relaxed);
                return;
            }
            // A file that shrank meanwhile ends early.
            const auto got = static_cast<std::int32_t>(static_cast<std::size_t>(read) / RECORD_SIZE);
            gathered.clear();
            for (std::int32_t i = 0; i < got; ++i) {
                const std::int32_t n = first + i;
                if (narrowing && !bitAt(candidates, n)) continue;
                if (!cardHolds(buffer[static_cast<std::size_t>(i)], tests)) continue;
                gathered.push_back(n);
                bits[static_cast<std::size_t>(n - 1) / 64] |= std::uint64_t{1} << ((n - 1) % 64);
            }
            found[static_cast<std::size_t>(b)].assign(gathered.begin(), gathered.end());
            blockDone.store(true, std::memory_order_release);
        }
    };
    // At the process's limit of threads, fewer: the others do their share.
    store::WorkerPool pool(store::workerThreads(blocks), work);
    if (fd < 0) failure.store(EBADF);
    work();
    pool.join();
    if (fd >= 0) ::close(fd);
    if (cancelled_.load(std::memory_order_relaxed)) return;

    hits_.clear();
    error_ = failure.load();
    std::size_t total = 0;
    for (const auto& block : found) total += block.size();
    hits_.reserve(total);
    for (const auto& block : found) hits_.insert(hits_.end(), block.begin(), block.end());
    // Only a whole scan is a base to narrow from.
    lastKnown_ = error_ == 0;
    lastWords_ = std::move(words);
    lastSimilar_ = similar;
    lastRecords_ = records;
    lastBits_ = std::move(bits);
    done_.store(true, std::memory_order_release);
}

}  // namespace filter
