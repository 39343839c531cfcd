// SPDX-License-Identifier: GPL-3.0-or-later
// The checks every use case makes on the address file it is given.
#include "ops/address_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/system_error.h"

namespace ops {

// Screens a path before its records are used, in two steps: openForReading refuses what cannot be
// opened or is no regular file, and looksLikeAddressRecords then judges the content of the opened
// file. Refusals and notes go into the caller's Report. The content test only returns its verdict
// and reports nothing.
std::string notAnAddressFile(const std::string& path, bool directory) {
    return path + ": ist keine Adressdatei (" +
           (directory ? std::string("ein Verzeichnis") : std::string("keine gewöhnliche Datei")) + ")";
}

void tellInterrupted(store::AddressFile& file, Report& report) {
    if (const std::string said = file.takeInterruptedNote(); !said.empty())
        report.notice(syserr::shown(file.path()) + ": " + said);
}

bool openForReading(store::AddressFile& file, const std::string& path, Report& report, bool lookOnly) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes the check below.
    if (::stat(path.c_str(), &st) != 0) {
        report.fail(syserr::Error{"kann nicht geöffnet werden", path, errno});
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        report.fail(notAnAddressFile(path, S_ISDIR(st.st_mode)));
        return false;
    }
    if (const int err = file.openReadOnly(path, lookOnly); err != 0) {
        report.fail(syserr::Error{"kann nicht geöffnet werden", path, err});
        return false;
    }
    // With lookOnly the note is not taken, so it stays with the file.
    if (!lookOnly) tellInterrupted(file, report);
    return true;
}

bool looksLikeAddressRecords(const store::AddressFile& file) {
    if (file.recordCount() < 1) {
        // Less than a record: a piece of one has the NULs of its fields, a
        // short text file has none.
        char head[RECORD_SIZE];
        const std::int64_t size = file.size();
        if (size <= 0) return true;
        const ssize_t got = ::pread(file.fd(), head, static_cast<std::size_t>(std::min<std::int64_t>(size, RECORD_SIZE)), 0);
        // A failed read counts as a match. Only the bytes read are searched, since the rest of
        // head is uninitialised.
        return got <= 0 || std::memchr(head, '\0', static_cast<std::size_t>(got)) != nullptr;
    }
    AddressRecord r;
    if (file.read(1, r) != static_cast<ssize_t>(sizeof r)) return true;
    // Either mark settles it; a mark of 7, say, leaves the decision to the fields.
    if (r.geloescht == 0 || r.geloescht == 1) return true;
    const auto hasNul = [](const char* f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; };
    // One field filled to its last byte without a NUL is enough for false.
    return hasNul(r.anrede, sizeof r.anrede) && hasNul(r.name, sizeof r.name) &&
           hasNul(r.vorname, sizeof r.vorname) && hasNul(r.strasse, sizeof r.strasse) &&
           hasNul(r.land, sizeof r.land) && hasNul(r.plz, sizeof r.plz) && hasNul(r.ort, sizeof r.ort) &&
           hasNul(r.telefon, sizeof r.telefon) && hasNul(r.bemerkung, sizeof r.bemerkung);
}

}  // namespace ops
