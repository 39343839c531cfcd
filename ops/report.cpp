// SPDX-License-Identifier: GPL-3.0-or-later
// What a use case says while it works (see ops/report.h).
#include "ops/report.h"

#include "store/write_lock.h"

namespace ops {

std::string errorText(int err) { return store::resultText(err); }

std::string errorLine(const syserr::Error& error) {
    return error.path + ": " +
           (error.operation.empty() ? errorText(error.err) : error.operation + " (" + errorText(error.err) + ")");
}

void Report::card(LineKind kind, const std::string& text) { put({kind, syserr::shown(text)}); }
void Report::notice(const std::string& text) { put({LineKind::Notice, syserr::shown(text)}); }
void Report::warning(const std::string& text) { put({LineKind::Warning, syserr::shown(text)}); }

Outcome Report::fail(const std::string& text) {
    put({LineKind::Error, syserr::shown(text)});
    return Outcome::Failed;
}

Outcome Report::fail(const syserr::Error& error) { return fail(errorLine(error)); }

std::string KeptReport::text() const {
    std::string all;
    for (const Line& l : lines) all += (all.empty() ? "" : "\n") + l.text;
    return all;
}

std::vector<std::string> KeptReport::texts() const {
    std::vector<std::string> all;
    all.reserve(lines.size());
    for (const Line& l : lines) all.push_back(l.text);
    return all;
}

}  // namespace ops
