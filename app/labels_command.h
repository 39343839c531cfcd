// SPDX-License-Identifier: GPL-3.0-or-later
// "kartolin labels": address labels from an address file, into a PDF file or
// onto a CUPS queue.  Draws nothing on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/report.h"
#include "ops/search_options.h"
#include "platform/winapi.h"

// argv[0] is "labels"; returns the exit status (0 done, 1 failed, 2 wrong
// arguments).
int labelsCommand(int argc, char** argv);

// The labels themselves, as "kartolin labels" and the window's "Etiketten
// drucken..." print them: the records of `source` that the search picks,
// onto `sheet` (a known sheet's name or "custom:…") from label `start` on,
// into the PDF file `target` or onto the CUPS queue `printer`.  What went
// wrong, and what a label had to leave out, is said in `report` (with the
// usage text on standard error as well when `withUsage`: the command line).
struct LabelsRequest {
    std::string sheet = "70x37";
    int start = 1;
    ops::SearchOptions search;
    std::string home = "D";
    // A line with the company the record's card names (its ORG) above
    // the name ("--firma").
    bool company = false;
    std::string printer;
    bool toPrinter = false;
    std::string source, target;
    // When not empty, only these records (numbers from 1, ascending).
    std::vector<std::int32_t> only;
    // The paper the sheet is printed on (a PWG media name); A4 when empty.
    std::string paper;
    // With a preview control, the first sheet is drawn there instead.
    HWND preview = nullptr;
    // Every sheet in a preview window over this one instead.
    HWND previewOwner = nullptr;
    bool previewWindow = false;
};
struct LabelsResult {
    std::int64_t count = 0;
    int sheets = 0;
};
ops::Outcome printLabels(const LabelsRequest& request, ops::Report& report, LabelsResult* result = nullptr,
                         bool withUsage = false);
