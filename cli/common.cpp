// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands share: their messages, their output and the checks on
// the files they are given.
#include "cli/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ansi.h"
#include "base/system_error.h"
#include "store/write_lock.h"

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

std::string shown(std::string_view ansi) {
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

}  // namespace cli
