// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin check: what an address file holds and where it is not sound,
// without changing it.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/commands.h"
#include "cli/common.h"
#include "ops/record_blocks.h"
#include "base/file_ops.h"
#include "base/system_error.h"
#include "store/identity_store.h"

namespace cli {

using ops::BlockRead;
using ops::eachBlockAtOnce;
using ops::forEachBlock;
using ops::workerThreads;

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

// Findings of one kind are listed up to this many; the rest are counted.
constexpr int LISTED = 20;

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

}  // namespace

int runCheck(int argc, char** argv) {
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [](std::string_view arg) -> std::optional<int> {
        return fail("check: unbekannte Option \"" + std::string(arg) + "\"");
    });
    if (stop) return *stop;
    if (files.size() != 1) return fail("check: genau eine Adressdatei angeben (Hilfe: kartolin --help)");
    const std::string& path = files[0];

    store::AddressFile file;
    if (!openAddressFileForReading(file, path, true)) return EXIT_ERROR;
    const std::int64_t size = file.size();
    if (size < 0) return fail(syserr::Error{"kann nicht gelesen werden", path, errno});
    const std::int32_t records = file.recordCount();

    Output out(1);
    // What one block holds: its counts, its findings in record order (the
    // first LISTED of each kind; the blocks before may have listed enough
    // already), and the records of nothing but zero bytes at its end.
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
    auto work = [] {
        return [](const BlockRead& block, Findings& f) {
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
        };
    };
    std::int64_t deleted = 0, missingNul = 0, oddMark = 0;
    // The records of nothing but zero bytes at the end: what a power loss
    // leaves of an append whose length reached the disk but not its bytes.
    std::int32_t zeroRun = 0;
    std::int32_t read = 0;
    std::string findings;
    const int readError =
        eachBlockAtOnce<Findings>(file, records, workerThreads(records), work, [&](const BlockRead& block, Findings& f) {
            // Listed while fewer than LISTED of their kind came before.
            std::int64_t missingBefore = missingNul, oddBefore = oddMark;
            for (const Finding& x : f.listed) {
                const std::string at = "Satz " + std::to_string(x.record);
                if (x.oddMark) {
                    if (++oddBefore <= LISTED)
                        findings += at + ": Löschkennzeichen " + std::to_string(x.mark) +
                                    " (weder 0 noch 1, gilt als nicht gelöscht)\n";
                    continue;
                }
                for (std::size_t k = 0; k < std::size(fields); ++k)
                    if ((x.missing & (1u << k)) != 0 && ++missingBefore <= LISTED)
                        findings += at + ": Feld " + fields[k].name + " ohne abschließendes NUL\n";
            }
            missingNul += f.missingNul;
            oddMark += f.oddMark;
            deleted += f.deleted;
            zeroRun = f.zeroRun == block.count ? zeroRun + f.zeroRun : f.zeroRun;
            read += block.count;
        });
    if (readError != 0) return fail(syserr::Error{"kann nicht gelesen werden", path, readError});
    const std::int64_t tail = size - std::int64_t(records) * RECORD_SIZE;

    out.put(syserr::shown(path) + ": " + std::to_string(read) + (read == 1 ? " Datensatz" : " Datensätze") + ", davon " +
            std::to_string(deleted) + " als gelöscht markiert\n");
    out.put(findings);
    if (missingNul > LISTED)
        out.put("… und " + std::to_string(missingNul - LISTED) + " weitere Felder ohne abschließendes NUL\n");
    if (oddMark > LISTED)
        out.put("… und " + std::to_string(oddMark - LISTED) + " weitere Sätze mit Löschkennzeichen weder 0 noch 1\n");
    if (tail > 0)
        out.put("Unvollständiger Rest am Ende: " + std::to_string(tail) + " Bytes hinter Satz " +
                std::to_string(records) + " (kein ganzer Satz)\n");
    if (zeroRun > 0)
        out.put(zeroRun == 1 ? "Satz " + std::to_string(read) + " am Ende besteht nur aus Nullbytes (verdächtig: ein Rest "
                                                               "eines unterbrochenen Anhängens?)\n"
                             : "Sätze " + std::to_string(read - zeroRun + 1) + " bis " + std::to_string(read) +
                                   " am Ende bestehen nur aus Nullbytes (verdächtig: ein Rest eines unterbrochenen "
                                   "Anhängens?)\n");
    const store::Interrupted journal = file.interrupted();
    if (journal == store::Interrupted::Pending) out.put("Neben der Datei liegt ein Änderungsprotokoll: eine unterbrochene Änderung liegt vor (das nächste Öffnen zum Schreiben nimmt sie zurück)\n");
    if (journal == store::Interrupted::SetAside)
        out.put("Neben der Datei liegt ein beschädigtes oder fremdes Änderungsprotokoll \"" +
                syserr::shown(fileops::nameOf(store::journalPathFor(path))) + "\" (es wird nicht angewandt)\n");
    if (journal == store::Interrupted::NotOwners)
        out.put(syserr::shown(fileops::nameOf(store::journalPathFor(path))) +
                ": gehört nicht dem Besitzer der Adressdatei; nicht verwendet\n");
    // The records' identities beside the file are part of it.
    std::vector<std::string> storeFindings;
    {
        store::IdentityStore ids;
        if (const int e = ids.examine(path, file, storeFindings); e != 0)
            storeFindings.push_back(e == EIO || e == ENOSYS ? ids.error() : errorText(e));
    }
    for (const std::string& finding : storeFindings)
        out.put(syserr::shown(store::IdentityStore::pathFor(path)) + ": " + finding + "\n");
    const bool sound = tail == 0 && missingNul == 0 && oddMark == 0 && read == records && zeroRun == 0 &&
                       journal == store::Interrupted::None && storeFindings.empty();
    if (sound) out.put("Die Datei ist in Ordnung.\n");
    if (const int err = out.finish(); err != 0) return fail(syserr::Error{"kann nicht geschrieben werden", "Standardausgabe", err});
    return sound ? EXIT_DONE : EXIT_CHANGED;
}

}  // namespace cli
