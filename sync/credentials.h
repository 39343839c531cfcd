// SPDX-License-Identifier: GPL-3.0-or-later
// Where the synchronisation's password comes from: the user's ~/.netrc
// (read by libcurl, and only when nobody else can read the file), else the
// desktop's keyring (sync/keyring.h), else the terminal, asked without echo.  Never from the command line, whose
// arguments every user of the machine can read, and never written down.
#pragma once

#include <string>

#include "base/system_error.h"

namespace davsync {

// The netrc file to hand to libcurl: `path` when it is a regular file of
// the user's that only the user can read or write.  Empty when there is
// none; empty with a German `refusal` when there is one that others can
// read or change.
std::string usableNetrc(const std::string& path, syserr::Error& refusal);
// ~/.netrc by $HOME.
std::string defaultNetrcPath();

// Asks for the password on the controlling terminal, echo off; false when
// there is no terminal (then nothing is asked).
bool askPassword(const std::string& prompt, std::string& password);
// Asks a question with the answer "j" or "n" on the controlling terminal;
// true only for "j" (or "ja"); false without a terminal.
bool askYes(const std::string& question);

}  // namespace davsync
