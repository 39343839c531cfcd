// kartolin check: what an address file holds and where it is not sound,
// without changing it.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "platform/system_error.h"

namespace cli {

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
    if (!openAddressFileForReading(file, path)) return EXIT_ERROR;
    const std::int64_t size = file.size();
    if (size < 0) return fail(path + ": " + errorText(errno));
    const std::int32_t records = file.recordCount();

    Output out(1);
    std::int64_t deleted = 0, missingNul = 0, oddMark = 0;
    std::string findings;
    AddressRecord r;
    std::int32_t n = 1;
    for (; n <= records; ++n) {
        const ssize_t got = file.read(n, r);
        if (got < 0) return fail(path + ": " + errorText(errno));
        if (got != static_cast<ssize_t>(sizeof r)) break;  // the file shrank meanwhile
        if (isDeleted(r)) ++deleted;
        for (const FieldName& f : fields) {
            if (std::memchr(reinterpret_cast<const char*>(&r) + f.offset, '\0', f.width) != nullptr) continue;
            if (++missingNul <= LISTED)
                findings += "Satz " + std::to_string(n) + ": Feld " + f.name + " ohne abschließendes NUL\n";
        }
        if (r.geloescht != 0 && r.geloescht != 1 && ++oddMark <= LISTED)
            findings += "Satz " + std::to_string(n) + ": Löschkennzeichen " + std::to_string(r.geloescht) +
                        " (weder 0 noch 1, gilt als nicht gelöscht)\n";
    }
    const std::int32_t read = n - 1;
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
    const bool sound = tail == 0 && missingNul == 0 && oddMark == 0 && read == records;
    if (sound) out.put("Die Datei ist in Ordnung.\n");
    if (const int err = out.finish(); err != 0) return fail("Ausgabe: " + errorText(err));
    return sound ? EXIT_DONE : EXIT_CHANGED;
}

}  // namespace cli
