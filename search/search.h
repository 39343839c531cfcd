// SPDX-License-Identifier: GPL-3.0-or-later
// The search's criteria record: the seven searchable fields with the widths
// of the address record.
#pragma once

#include <cstddef>

struct SearchCriteria {
    char name[24];
    char vorname[24];
    char strasse[24];
    char land[4];
    char plz[9];
    char ort[27];
    char telefon[17];
};

static_assert(sizeof(SearchCriteria) == 129);

constexpr int MAX_HITS = 100;
constexpr std::size_t HIT_LINE_SIZE = 255;
