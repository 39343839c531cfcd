// SPDX-License-Identifier: GPL-3.0-or-later
// The window's search over an address file as "kartolin search" runs it:
// every hit as the hit list's line behind its record number, or only
// their number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ops/report.h"
#include "ops/selection.h"

namespace ops {

struct SearchRequest {
    std::string path;
    Selection selection;  // at least one criterion; with `similar` Name or Vorname
    bool countOnly = false;
};

struct SearchResult {
    // Clean: hits; Remarks: none; Failed: the report says why.
    Outcome outcome = Outcome::Failed;
    std::int64_t hits = 0;
};

// The hits' lines ("17\tMeier,Hans,Hauptstr. 5,A-1234 Wien,01 234\n",
// UTF-8, shown safely), handed a block of them at a time in the records'
// order; returns false to stop (its output failed).
using HitLines = std::function<bool(std::string_view lines)>;

SearchResult searchAddresses(const SearchRequest& request, Report& report, const HitLines& lines);

}  // namespace ops
