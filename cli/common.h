// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands share: their messages, their output and the checks on
// the files they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"
#include "ops/address_files.h"
#include "ops/command_line.h"
#include "ops/output.h"
#include "ops/report.h"
#include "store/address_file.h"

namespace cli {

using ops::EXIT_CHANGED;
using ops::EXIT_DONE;
using ops::EXIT_ERROR;
using ops::exitStatus;
using ops::looksLikeAddressRecords;
using ops::Output;
using ops::PrintedReport;
using ops::shownAnsi;
using ops::takeArguments;

// The German text of an error of the address file or the system.
std::string errorText(int err);

// "kartolin: " + text + "\n" on standard error; returns EXIT_ERROR.  The
// line is shown safely (syserr::shown): a name in it with a line break or
// bytes that are not UTF-8 cannot break it or steer the terminal.
int fail(const std::string& text);
// Prints a line on standard error (ops::printMessage).
void note(const std::string& text);
// Tells, once, what opening `file` found of a change a crash interrupted.
void noteInterrupted(store::AddressFile& file);

// "kartolin: PATH: OPERATION (REASON)" for a failed system call; returns
// EXIT_ERROR.
int fail(const syserr::Error& error);

// Opens an existing address file for reading, refusing what is not one;
// on failure prints the message and returns false.
// With `lookOnly` it changes nothing (a journal left by a crash is not
// played back: interrupted() says whether there is one).
bool openAddressFileForReading(store::AddressFile& file, const std::string& path, bool lookOnly = false);


}  // namespace cli
