// SPDX-License-Identifier: GPL-3.0-or-later
// The export of an address file's records as vCards or as a CSV table, as
// the command line's "export" and the window's "Exportieren..." run it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/report.h"

namespace ops {

enum class ExportFormat { VCard4, VCard3, Csv, VCard21 };

struct ExportRequest {
    ExportFormat format = ExportFormat::VCard4;
    bool withDeleted = false;
    bool ansiOut = false;  // CSV in Windows-1252
    // The target empty or "-": standard output.  A plain file is replaced
    // only when the new one is whole; anything else (a terminal, a pipe) is
    // written directly.
    std::string source, target;
    // When not empty, only these records (numbers from 1, ascending): the
    // cards a user selected.
    std::vector<std::int32_t> only;
};

struct ExportResult {
    Outcome outcome = Outcome::Failed;
    std::int64_t written = 0;  // cards
};

// Each card goes out with its record's UID from the identity store beside
// the file (a record without one is given one now, kept for every later
// export); what could not be kept is a warning.  A record with a whole
// card kept beside it gives the whole card back (the record's changed
// fields winning), a table then the card's further data in columns of
// their own.
ExportResult exportAddresses(const ExportRequest& request, Report& report);

}  // namespace ops
