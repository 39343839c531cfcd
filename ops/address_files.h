// SPDX-License-Identifier: GPL-3.0-or-later
// The checks every use case makes on the address file it is given.
#pragma once

#include <string>

#include "ops/report.h"
#include "store/address_file.h"

namespace ops {

// Opens an existing address file for reading, refusing what is no regular
// file; on failure says why in `report` and returns false.  With `lookOnly`
// it changes nothing (a journal left by a crash is not played back:
// interrupted() says whether there is one).
bool openForReading(store::AddressFile& file, const std::string& path, Report& report, bool lookOnly = false);

// Tells, once, what opening `file` found of a change a crash interrupted.
void tellInterrupted(store::AddressFile& file, Report& report);

// Whether the file's first record looks like one: a text file or another
// program's data has neither a deleted mark of 0 or 1 nor its NULs there.
// A file shorter than a record is one when empty or when it holds a NUL.
bool looksLikeAddressRecords(const store::AddressFile& file);

// "PATH: ist keine Adressdatei (ein Verzeichnis)" for what a stat found is
// no regular file.
std::string notAnAddressFile(const std::string& path, bool directory);

}  // namespace ops
