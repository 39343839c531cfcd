// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks' plain Qt references know of an address file: its
// 304-byte records, read as they lie, and a field's text up to its NUL.
// They are written without the program's own code, as any Qt program would
// read such a file.
#pragma once

#include <QString>
#include <cstddef>
#include <cstring>

struct ReferenceRecord {
    char anrede[13];
    char name[24];
    char vorname[24];
    char strasse[24];
    char land[4];
    char plz[9];
    char ort[27];
    char telefon[17];
    char bemerkung[160];
    unsigned char geloescht[2];
};
static_assert(sizeof(ReferenceRecord) == 304);

// Windows-1252 is Latin-1 for every letter the benchmark's files hold.
template <std::size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, N)));
}
