// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands share: their messages, their output and the checks on
// the files they are given.
#include "cli/common.h"

#include "base/system_error.h"

namespace cli {

std::string errorText(int err) { return ops::errorText(err); }

void noteInterrupted(store::AddressFile& file) {
    PrintedReport report;
    ops::tellInterrupted(file, report);
}

int fail(const std::string& text) {
    note(text);
    return EXIT_ERROR;
}

int fail(const syserr::Error& error) { return fail(ops::errorLine(error)); }

void note(const std::string& text) { ops::printMessage(text); }

bool openAddressFileForReading(store::AddressFile& file, const std::string& path, bool lookOnly) {
    PrintedReport report;
    return ops::openForReading(file, path, report, lookOnly);
}

}  // namespace cli
