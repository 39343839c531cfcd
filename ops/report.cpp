// SPDX-License-Identifier: GPL-3.0-or-later
// What a use case says while it works (see ops/report.h).
#include "ops/report.h"

#include "base/ansi.h"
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

std::string shownAnsi(std::string_view ansi) {
    // A control character (C0, DEL, and the code page's five unassigned
    // bytes, which stand for the C1 controls of their values) as \xHH, as
    // messages show names: a record cannot steer the terminal or forge a
    // line.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(ansi[i]);
        if (c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0 || unicodeFromAnsi(c) >= 0xA0)) continue;
        appendUtf8FromAnsi(out, ansi.substr(from, i - from));
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        from = i + 1;
    }
    appendUtf8FromAnsi(out, ansi.substr(from));
    return out;
}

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
