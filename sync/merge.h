// SPDX-License-Identifier: GPL-3.0-or-later
// The three-way merge of a card kept in step with a server: what the
// record was when both sides last agreed (the base), what the file holds
// now and what the server holds now, field by field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/address_record.h"

namespace davsync {

// A field both sides changed, each in its own way.
struct FieldConflict {
    std::string field;  // its name in the window ("Ort")
    std::string kept;   // the file's value, which the field keeps (UTF-8)
    std::string other;  // the server's value, kept visibly beside it (UTF-8)
};

struct MergeResult {
    // The record both sides are to hold from now on.
    AddressRecord merged;
    std::vector<FieldConflict> conflicts;
    // Where the server's values of the conflicting fields do not fit into
    // the remark as marked lines: the server's version as a card of its
    // own (the fields merged alike, the conflicting ones the server's),
    // which goes to both sides beside `merged`.
    std::optional<AddressRecord> second;
    bool fileChanges = false;    // `merged` differs from the file's record
    bool serverChanges = false;  // `merged` differs from the server's
};

// The merge of the nine text fields; the deletion mark is the file's.  A
// field changed on one side takes that side's value; changed on both to
// different values, the field keeps the file's and the remark gets the line
// `Konflikt, Ort auf dem Server: Hamburg`, or, where the lines do not fit,
// the result has a second card.
MergeResult mergeRecords(const AddressRecord& base, const AddressRecord& file, const AddressRecord& server);

// The base for a card that a cut-short run wrote to the server
// (`written`, made from the file's record `from`) and that the server
// still holds: each field the written card took from the file is agreed as
// written; every other one keeps the old base.
AddressRecord baseAfterWrite(const AddressRecord& base, const AddressRecord& from, const AddressRecord& written);

// The nine text fields of two records alike (what lies behind a field's
// NUL and the deletion mark do not count).
bool sameFields(const AddressRecord& a, const AddressRecord& b);

// The marked line a conflict puts into the remark (Windows-1252).
std::string conflictLine(const std::string& field, const std::string& serverValueAnsi);

}  // namespace davsync
