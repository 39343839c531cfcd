// SPDX-License-Identifier: GPL-3.0-or-later
// One address card: the 304-byte record of an address file.  The same bytes
// are the main window's record buffer and the record entry dialog's transfer
// buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "the record's words are stored little-endian, as in memory");

struct AddressRecord {
    char anrede[13];
    char name[24];
    char vorname[24];
    char strasse[24];
    char land[4];
    char plz[9];
    char ort[27];
    char telefon[17];
    char bemerkung[160];
    std::uint16_t geloescht;
};

static_assert(sizeof(AddressRecord) == 304);
static_assert(offsetof(AddressRecord, anrede) == 0);
static_assert(offsetof(AddressRecord, name) == 13);
static_assert(offsetof(AddressRecord, vorname) == 37);
static_assert(offsetof(AddressRecord, strasse) == 61);
static_assert(offsetof(AddressRecord, land) == 85);
static_assert(offsetof(AddressRecord, plz) == 89);
static_assert(offsetof(AddressRecord, ort) == 98);
static_assert(offsetof(AddressRecord, telefon) == 125);
static_assert(offsetof(AddressRecord, bemerkung) == 142);
static_assert(offsetof(AddressRecord, geloescht) == 302);

constexpr std::int32_t RECORD_SIZE = sizeof(AddressRecord);

// Byte position of record n (n >= 1).
constexpr std::int64_t recordPosition(std::int32_t n) { return std::int64_t(n - 1) * RECORD_SIZE; }
// Records in a file of `size` bytes: the tail behind the last whole record
// is no record.
constexpr std::int32_t recordCountOf(std::int64_t size) {
    return static_cast<std::int32_t>(size / RECORD_SIZE);
}
inline bool isDeleted(const AddressRecord& r) { return r.geloescht == 1; }

// A text field's value: up to its first NUL, never beyond its width.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    return {field, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N};
}
