// SPDX-License-Identifier: GPL-3.0-or-later
// The check of an address file: what it holds and where it is not sound,
// without changing it ("kartolin check").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/report.h"
#include "store/journal.h"

namespace ops {

struct CheckResult {
    // Clean: the file is sound; Remarks: it is read, and not sound; Failed:
    // it could not be read (the report says why).
    Outcome outcome = Outcome::Failed;
    std::int32_t records = 0;  // whole records the file's length holds
    std::int32_t read = 0;     // records read
    std::int64_t deleted = 0;
    std::int64_t missingNul = 0;  // fields without their NUL
    std::int64_t oddMark = 0;     // deleted marks neither 0 nor 1
    std::int64_t tail = 0;        // bytes behind the last whole record
    // The records of nothing but zero bytes at the end: what a power loss
    // leaves of an append whose length reached the disk but not its bytes.
    std::int32_t zeroRun = 0;
    store::Interrupted journal = store::Interrupted::None;
    // The first findings of each kind, in the records' order, as lines.
    std::vector<std::string> listed;
    // What the identity store beside the file is not sound in.
    std::vector<std::string> storeFindings;
};

// Findings of one kind are listed up to this many; the rest are counted.
constexpr int CHECK_LISTED = 20;

CheckResult checkAddressFile(const std::string& path, Report& report);

// The result as "kartolin check" shows it, one line each (UTF-8, shown
// safely), the last "Die Datei ist in Ordnung." when it is sound.
std::vector<std::string> checkLines(const std::string& path, const CheckResult& result);

}  // namespace ops
