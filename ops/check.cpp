// SPDX-License-Identifier: GPL-3.0-or-later
// The check of an address file (see ops/check.h).
#include "ops/check.h"

#include <algorithm>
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

namespace ops {

namespace {

struct FieldName {
    std::size_t offset, width;
    const char* name;
};
#define FIELD(f, n) FieldName{offsetof(AddressRecord, f), sizeof(AddressRecord::f), n}
constexpr FieldName fields[] = {FIELD(anrede, "Anrede"), FIELD(name, "Name"),     FIELD(vorname, "Vorname"),
                                FIELD(strasse, "Straße"), FIELD(land, "Land"),     FIELD(plz, "Plz"),
                                FIELD(ort, "Ort"),        FIELD(telefon, "Telefon"), FIELD(bemerkung, "Bemerkung")};
#undef FIELD

constexpr int LISTED = CHECK_LISTED;

// Whether the field holds its NUL.  The check tests every field of every
// record: sixteen bytes are compared at once.
[[gnu::always_inline]] inline bool hasNul(const AddressRecord& r, const FieldName& f) {
    const char* bytes = reinterpret_cast<const char*>(&r) + f.offset;
#if defined(__SSE2__)
    // Sixteen bytes from any field's start lie inside the record.
    static_assert(offsetof(AddressRecord, bemerkung) + 16 <= RECORD_SIZE && sizeof(AddressRecord::bemerkung) % 16 == 0);
    // Every piece is tested, without a branch on where the NUL lies: its
    // place varies from record to record, a branch on it would be guessed
    // wrong half of the time.
    std::uint32_t any = 0;
    for (std::size_t at = 0; at < f.width; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const auto nuls = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        any |= nuls & ((1u << std::min<std::size_t>(f.width - at, 16)) - 1);
    }
    return any != 0;
#else
    return std::memchr(bytes, '\0', f.width) != nullptr;
#endif
}

// The fields without their NUL, one bit each in the order of `fields`; the
// fields written out one after the other, so that their places are constants.
template <std::size_t... I>
std::uint32_t fieldsWithoutNul(const AddressRecord& r, std::index_sequence<I...>) {
    return ((hasNul(r, fields[I]) ? 0u : 1u << I) | ...);
}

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
        if (const std::uint32_t missing = fieldsWithoutNul(r, std::make_index_sequence<std::size(fields)>());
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
        for (std::size_t k = 0; k < std::size(fields); ++k)
            if ((x.missing & (1u << k)) != 0 && ++missingBefore <= LISTED)
                c.listed.push_back(at + ": Feld " + fields[k].name + " ohne abschließendes NUL");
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
