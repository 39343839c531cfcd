// SPDX-License-Identifier: GPL-3.0-or-later
// The nine text fields of an address record in their order: where each
// lies, how wide it is, and its German name.  Whatever goes through a
// record field by field (the check, the merge of double cards, the sync's
// merge) takes them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "store/address_record.h"

namespace store {

struct RecordField {
    // As the record dialog and the reports name it ("Plz").
    const char* label;
    // As the list's column and a merged card's lines head it ("PLZ").
    const char* heading;
    std::size_t offset, width;
};

inline constexpr std::array<RecordField, 9> RECORD_FIELDS = {{
    {"Anrede", "Anrede", 0, 13},
    {"Name", "Name", 13, 24},
    {"Vorname", "Vorname", 37, 24},
    {"Straße", "Straße", 61, 24},
    {"Land", "Land", 85, 4},
    {"Plz", "PLZ", 89, 9},
    {"Ort", "Ort", 98, 27},
    {"Telefon", "Telefon", 125, 17},
    {"Bemerkung", "Bemerkung", 142, 160},
}};

// The remark, the last and widest field.
inline constexpr std::size_t REMARK_FIELD = 8;

// The table and the record's layout are one: each field where the struct
// has it, and together the record up to its deleted mark.
namespace record_fields_detail {
template <std::size_t I>
constexpr bool at(std::size_t offset, std::size_t width) {
    return RECORD_FIELDS[I].offset == offset && RECORD_FIELDS[I].width == width;
}
}  // namespace record_fields_detail
static_assert(record_fields_detail::at<0>(offsetof(AddressRecord, anrede), sizeof AddressRecord::anrede));
static_assert(record_fields_detail::at<1>(offsetof(AddressRecord, name), sizeof AddressRecord::name));
static_assert(record_fields_detail::at<2>(offsetof(AddressRecord, vorname), sizeof AddressRecord::vorname));
static_assert(record_fields_detail::at<3>(offsetof(AddressRecord, strasse), sizeof AddressRecord::strasse));
static_assert(record_fields_detail::at<4>(offsetof(AddressRecord, land), sizeof AddressRecord::land));
static_assert(record_fields_detail::at<5>(offsetof(AddressRecord, plz), sizeof AddressRecord::plz));
static_assert(record_fields_detail::at<6>(offsetof(AddressRecord, ort), sizeof AddressRecord::ort));
static_assert(record_fields_detail::at<7>(offsetof(AddressRecord, telefon), sizeof AddressRecord::telefon));
static_assert(record_fields_detail::at<8>(offsetof(AddressRecord, bemerkung), sizeof AddressRecord::bemerkung));
static_assert(REMARK_FIELD + 1 == RECORD_FIELDS.size() &&
              RECORD_FIELDS[REMARK_FIELD].offset + RECORD_FIELDS[REMARK_FIELD].width ==
                  offsetof(AddressRecord, geloescht));

// The field's bytes in the record.
inline const char* fieldBytes(const AddressRecord& r, const RecordField& f) {
    return reinterpret_cast<const char*>(&r) + f.offset;
}
inline char* fieldBytes(AddressRecord& r, const RecordField& f) { return reinterpret_cast<char*>(&r) + f.offset; }

// The field's value: up to its first NUL, never beyond its width.
inline std::string_view fieldText(const AddressRecord& r, const RecordField& f) {
    const char* bytes = fieldBytes(r, f);
    return {bytes, ::strnlen(bytes, f.width)};
}

}  // namespace store
