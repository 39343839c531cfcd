// SPDX-License-Identifier: GPL-3.0-or-later
// The check of an address file (see ops/check.h).
#include "ops/check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/file_ops.h"
#include "base/system_error.h"
#include "ops/address_files.h"
#include "ops/record_blocks.h"
#include "store/identity_store.h"
#include "store/record_fields.h"

namespace ops {

namespace {

constexpr int LISTED = CHECK_LISTED;

using store::RECORD_FIELDS;
using store::RecordField;

#if defined(__SSE2__)
// A field looked at sixteen bytes at once: the smallest of its bytes is 0
// exactly when it holds a NUL.  A field of sixteen bytes or more is read in
// pieces of sixteen from its start, the last piece ending at its end (it
// may overlap the one before), so that no piece reaches into a neighbour;
// a shorter field is read as one piece whose bytes behind it are made
// 0xFF.  Where the pieces lie are constants from the record's table.
constexpr std::size_t PIECE = 16;

constexpr std::size_t piecesOf(std::size_t k) { return (RECORD_FIELDS[k].width + PIECE - 1) / PIECE; }
constexpr std::size_t pieceAt(std::size_t k, std::size_t i) {
    const RecordField& f = RECORD_FIELDS[k];
    return f.width < PIECE ? f.offset : f.offset + std::min(i * PIECE, f.width - PIECE);
}
static_assert([] {
    for (std::size_t k = 0; k < RECORD_FIELDS.size(); ++k)
        if (pieceAt(k, piecesOf(k) - 1) + PIECE > RECORD_SIZE) return false;
    return true;
}(), "every piece lies inside the record");

// Per short field, its piece's bytes behind the field.
constexpr auto BEHIND = [] {
    std::array<std::array<unsigned char, PIECE>, RECORD_FIELDS.size()> behind{};
    for (std::size_t k = 0; k < RECORD_FIELDS.size(); ++k)
        for (std::size_t b = RECORD_FIELDS[k].width; b < PIECE; ++b) behind[k][b] = 0xFF;
    return behind;
}();

// 0xFF in the lanes where the smallest byte of field K's pieces is 0: none
// at all when the field lacks its NUL.
template <std::size_t K, std::size_t... I>
[[gnu::always_inline]] inline __m128i nuls(const unsigned char* bytes, std::index_sequence<I...>) {
    const auto load = [bytes](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    __m128i least = load(pieceAt(K, 0));
    if constexpr (RECORD_FIELDS[K].width < PIECE)
        least = _mm_or_si128(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(BEHIND[K].data())));
    ((least = _mm_min_epu8(least, load(pieceAt(K, 1 + I)))), ...);
    return _mm_cmpeq_epi8(least, _mm_setzero_si128());
}
template <std::size_t K>
[[gnu::always_inline]] inline __m128i nuls(const unsigned char* bytes) {
    return nuls<K>(bytes, std::make_index_sequence<piecesOf(K) - 1>());
}

// The fields without their NUL, one bit each in the order of the record's
// fields.  The first eight fields' lanes are narrowed into one vector
// (signed narrowing keeps a lane's being non-zero), two bytes for each
// field, so that one test answers for all of them.
inline std::uint32_t fieldsWithoutNul(const AddressRecord& r) {
    static_assert(RECORD_FIELDS.size() == 9);
    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    const __m128i eight =
        _mm_packs_epi16(_mm_packs_epi16(_mm_packs_epi16(nuls<0>(b), nuls<1>(b)), _mm_packs_epi16(nuls<2>(b), nuls<3>(b))),
                        _mm_packs_epi16(_mm_packs_epi16(nuls<4>(b), nuls<5>(b)), _mm_packs_epi16(nuls<6>(b), nuls<7>(b))));
    const auto zero = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(eight, _mm_setzero_si128())));
    std::uint32_t missing = _mm_movemask_epi8(nuls<8>(b)) == 0 ? 1u << 8 : 0u;
    for (std::uint32_t both = zero & (zero >> 1) & 0x5555; both != 0; both &= both - 1)
        missing |= 1u << (std::countr_zero(both) / 2);
    return missing;
}
#else
inline std::uint32_t fieldsWithoutNul(const AddressRecord& r) {
    std::uint32_t missing = 0;
    for (std::size_t k = 0; k < RECORD_FIELDS.size(); ++k)
        if (std::memchr(store::fieldBytes(r, RECORD_FIELDS[k]), '\0', RECORD_FIELDS[k].width) == nullptr)
            missing |= 1u << k;
    return missing;
}
#endif

bool isAllZero(const AddressRecord& r) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, sizeof r - 1) == 0;
}

// What one block holds: its counts, its findings in record order (the first
// LISTED of each kind; the blocks before may have listed enough already),
// and the records of nothing but zero bytes at its end.
struct Finding {
    bool oddMark;
    std::int32_t record;
    std::uint32_t missing;  // the fields without their NUL, one bit each
    std::uint16_t mark;
};
struct Findings {
    std::int64_t deleted = 0, missingNul = 0, oddMark = 0;
    std::int32_t zeroRun = 0;
    std::vector<Finding> listed;
};

void examineBlock(const BlockRead& block, Findings& f) {
    f.deleted = f.missingNul = f.oddMark = 0;
    f.zeroRun = 0;
    f.listed.clear();
    std::int64_t listedMissing = 0;
    for (std::int32_t i = 0; i < block.count; ++i) {
        const AddressRecord& r = block.records[i];
        if (isAllZero(r)) ++f.zeroRun;
        else f.zeroRun = 0;
        if (isDeleted(r)) ++f.deleted;
        if (const std::uint32_t missing = fieldsWithoutNul(r);
            missing != 0) {
            const auto count = std::popcount(missing);
            if (listedMissing < LISTED) f.listed.push_back({false, block.first + i, missing, 0});
            listedMissing += count;
            f.missingNul += count;
        }
        if (r.geloescht != 0 && r.geloescht != 1 && ++f.oddMark <= LISTED)
            f.listed.push_back({true, block.first + i, 0, r.geloescht});
    }
}

// A block's findings added to the result in the records' order, listed
// while fewer than LISTED of their kind came before.
void addBlock(const BlockRead& block, const Findings& f, CheckResult& c) {
    std::int64_t missingBefore = c.missingNul, oddBefore = c.oddMark;
    for (const Finding& x : f.listed) {
        const std::string at = "Satz " + std::to_string(x.record);
        if (x.oddMark) {
            if (++oddBefore <= LISTED)
                c.listed.push_back(at + ": Löschkennzeichen " + std::to_string(x.mark) +
                                   " (weder 0 noch 1, gilt als nicht gelöscht)");
            continue;
        }
        for (std::size_t k = 0; k < RECORD_FIELDS.size(); ++k)
            if ((x.missing & (1u << k)) != 0 && ++missingBefore <= LISTED)
                c.listed.push_back(at + ": Feld " + RECORD_FIELDS[k].label + " ohne abschließendes NUL");
    }
    c.missingNul += f.missingNul;
    c.oddMark += f.oddMark;
    c.deleted += f.deleted;
    c.zeroRun = f.zeroRun == block.count ? c.zeroRun + f.zeroRun : f.zeroRun;
    c.read += block.count;
}

bool isSound(const CheckResult& c) {
    return c.tail == 0 && c.missingNul == 0 && c.oddMark == 0 && c.read == c.records && c.zeroRun == 0 &&
           c.journal == store::Interrupted::None && c.storeFindings.empty();
}

}  // namespace

CheckResult checkAddressFile(const std::string& path, Report& report) {
    CheckResult c;
    store::AddressFile file;
    if (!openForReading(file, path, report, true)) return c;
    const std::int64_t size = file.size();
    if (size < 0) return report.fail(syserr::Error{"kann nicht gelesen werden", path, errno}), c;
    c.records = file.recordCount();
    const int readError = eachBlockAtOnce<Findings>(
        file, c.records, workerThreads(c.records), [] { return examineBlock; },
        [&](const BlockRead& block, Findings& f) { addBlock(block, f, c); });
    if (readError != 0) return report.fail(syserr::Error{"kann nicht gelesen werden", path, readError}), c;
    c.tail = size - std::int64_t(c.records) * RECORD_SIZE;
    c.journal = file.interrupted();
    // The records' identities beside the file are part of it.
    store::IdentityStore ids;
    if (const int e = ids.examine(path, file, c.storeFindings); e != 0)
        c.storeFindings.push_back(e == EIO || e == ENOSYS ? ids.error() : errorText(e));
    c.outcome = isSound(c) ? Outcome::Clean : Outcome::Remarks;
    return c;
}

std::vector<std::string> checkLines(const std::string& path, const CheckResult& c) {
    std::vector<std::string> out;
    out.push_back(syserr::shown(path) + ": " + std::to_string(c.read) + (c.read == 1 ? " Datensatz" : " Datensätze") +
                  ", davon " + std::to_string(c.deleted) + " als gelöscht markiert");
    out.insert(out.end(), c.listed.begin(), c.listed.end());
    if (c.missingNul > LISTED)
        out.push_back("… und " + std::to_string(c.missingNul - LISTED) + " weitere Felder ohne abschließendes NUL");
    if (c.oddMark > LISTED)
        out.push_back("… und " + std::to_string(c.oddMark - LISTED) + " weitere Sätze mit Löschkennzeichen weder 0 noch 1");
    if (c.tail > 0)
        out.push_back("Unvollständiger Rest am Ende: " + std::to_string(c.tail) + " Bytes hinter Satz " +
                      std::to_string(c.records) + " (kein ganzer Satz)");
    if (c.zeroRun > 0)
        out.push_back(c.zeroRun == 1 ? "Satz " + std::to_string(c.read) +
                                           " am Ende besteht nur aus Nullbytes (verdächtig: ein Rest eines "
                                           "unterbrochenen Anhängens?)"
                                     : "Sätze " + std::to_string(c.read - c.zeroRun + 1) + " bis " +
                                           std::to_string(c.read) +
                                           " am Ende bestehen nur aus Nullbytes (verdächtig: ein Rest eines "
                                           "unterbrochenen Anhängens?)");
    const std::string journalName = syserr::shown(fileops::nameOf(store::journalPathFor(path)));
    if (c.journal == store::Interrupted::Pending)
        out.push_back("Neben der Datei liegt ein Änderungsprotokoll: eine unterbrochene Änderung liegt vor (das "
                      "nächste Öffnen zum Schreiben nimmt sie zurück)");
    if (c.journal == store::Interrupted::SetAside)
        out.push_back("Neben der Datei liegt ein beschädigtes oder fremdes Änderungsprotokoll \"" + journalName +
                      "\" (es wird nicht angewandt)");
    if (c.journal == store::Interrupted::NotOwners)
        out.push_back(journalName + ": gehört nicht dem Besitzer der Adressdatei; nicht verwendet");
    for (const std::string& finding : c.storeFindings)
        out.push_back(syserr::shown(store::IdentityStore::pathFor(path)) + ": " + finding);
    if (c.outcome == Outcome::Clean) out.push_back("Die Datei ist in Ordnung.");
    return out;
}

}  // namespace ops
