// SPDX-License-Identifier: GPL-3.0-or-later
// System errors as both programs tell them: one German text per errno, an
// error that keeps the operation and the path it failed on, names made safe
// to print, and the standard descriptors made safe before anything is
// opened.  No Qt: part of the ground floor.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace syserr {

// The German text of an errno value ("Datei nicht gefunden").  One table
// for the command line and the window program.
std::string text(int err);

// The one value a failure travels as, to the caller that tells the user:
// what was being done (German, e.g. "kann nicht gelesen werden"; empty
// where the reason says it all), on which path (a file, a server's
// address), and why: the errno of a failed system call, or, where no errno
// names it (a server's answer, what a file holds), a German `reason`.  An
// Error that holds neither is no failure.
struct Error {
    Error() = default;
    Error(std::string operation, std::string path, int err, std::string reason = {})
        : operation(std::move(operation)), path(std::move(path)), err(err), reason(std::move(reason)) {}

    std::string operation;
    std::string path;
    int err = 0;
    std::string reason;  // in place of the errno's text where set

    // A failure that its German text says all of.
    static Error because(std::string reason) { return Error({}, {}, 0, std::move(reason)); }
    explicit operator bool() const { return err != 0 || !reason.empty(); }
    // "PATH: OPERATION (REASON)", without an operation "PATH: REASON",
    // without a path "OPERATION (REASON)" or "REASON"; nothing for an Error
    // that is empty.
    std::string message() const;
};

// A name or other outside text as a message shows it: UTF-8 as it stands,
// but a control character (a line break, an escape) and every byte that is
// not UTF-8 written as \xHH, so that a message stays one line and cannot
// steer a terminal.
std::string shown(std::string_view text);

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed, so
// that a file opened later never becomes standard input, output or error.
// Call first in main.  False when /dev/null cannot be opened (then the
// program must not go on).
bool makeStandardDescriptorsSafe();
// Whether standard descriptor `fd` (0 to 2) was closed when the program
// started: what is written to it goes nowhere, which is an error.
bool wasClosedAtStart(int fd);

}  // namespace syserr
