// SPDX-License-Identifier: GPL-3.0-or-later
// What a use case says while it works: lines with their kind, handed to the
// sink its caller gives (the command line prints them as they come, the
// window keeps them for its dialog), and how the work ended.  A use case
// never prints and never ends the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"

namespace ops {

enum class LineKind {
    Fitted,     // the import's report: a field of a card changed to fit its record
    Skipped,    // the import's report: a card left out
    Matched,    // the import's report: a card that is a record already (updated or unchanged)
    Notice,     // said of the files or the work (a journal played back, a wait, a summary)
    Warning,    // something that did not stop the work but is worth the user's eye
    Error,      // why the work stopped
};

// The report on a card, as against a message about the work.
inline bool isCardLine(LineKind kind) {
    return kind == LineKind::Fitted || kind == LineKind::Skipped || kind == LineKind::Matched;
}

struct Line {
    LineKind kind;
    // UTF-8, one line, shown safely (syserr::shown): a name in it with a
    // line break or bytes that are not UTF-8 cannot break it.
    std::string text;
};

// How a use case ended.
enum class Outcome {
    Clean,    // done, with nothing to remark
    Remarks,  // done, with cards changed to fit, records updated or a warning
    Failed,   // bad input or a failure: nothing was written
};

// The sink.  The helpers make each line safe to show.
class Report {
public:
    virtual ~Report() = default;
    virtual void put(const Line& line) = 0;

    void card(LineKind kind, const std::string& text);
    void notice(const std::string& text);
    void warning(const std::string& text);
    // The error line; returns Outcome::Failed.
    Outcome fail(const std::string& text);
    // "PATH: OPERATION (REASON)" for a failed system call.
    Outcome fail(const syserr::Error& error);
};

// Keeps every line: the window shows them in its dialogs.
class KeptReport final : public Report {
public:
    std::vector<Line> lines;
    void put(const Line& line) override { lines.push_back(line); }
    // The texts, one a line.
    std::string text() const;
    std::vector<std::string> texts() const;
};

// A record's Windows-1252 text as a line shows it: UTF-8, a control
// character as \xHH (a record cannot steer the terminal or forge a line).
std::string shownAnsi(std::string_view ansi);

// The German text of an error of the address file or the system.
std::string errorText(int err);
// "PATH: OPERATION (REASON)", or "PATH: REASON" without an operation.
std::string errorLine(const syserr::Error& error);

}  // namespace ops
