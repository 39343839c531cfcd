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

std::string errorText(int err) { return store::resultText(err); }

void noteInterrupted(store::AddressFile& file) {
    if (const std::string said = file.takeInterruptedNote(); !said.empty()) note(syserr::shown(file.path()) + ": " + said);
}

int fail(const std::string& text) {
    note(text);
    return EXIT_ERROR;
}

int fail(const syserr::Error& error) {
    return fail(error.path + ": " + (error.operation.empty() ? errorText(error.err)
                                                             : error.operation + " (" + errorText(error.err) + ")"));
}

namespace {
MessageCapture* capture = nullptr;
}

MessageCapture::MessageCapture() : outer_(capture) { capture = this; }
MessageCapture::~MessageCapture() { capture = outer_; }

std::string MessageCapture::text() const {
    std::string all;
    for (const std::string& l : lines) all += (all.empty() ? "" : "\n") + l;
    return all;
}

void note(const std::string& text) {
    if (capture != nullptr) {
        capture->lines.push_back(syserr::shown(text));
        return;
    }
    const std::string line = "kartolin: " + syserr::shown(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Output::~Output() { finish(); }

void Output::put(std::string_view s) {
    if (error_ != 0) return;
    // Output to a standard output that was closed would be lost unseen.
    if (fd_ == 1 && syserr::wasClosedAtStart(1)) {
        error_ = EBADF;
        return;
    }
    if (s.size() >= (1u << 16)) {
        // A large piece (a block of an export) goes out as it is, not
        // copied first.
        flush();
        writeAll(s);
        return;
    }
    buffer_.append(s);
    if (buffer_.size() >= (1u << 20)) flush();
}

void Output::writeAll(std::string_view s) {
    std::size_t done = 0;
    while (error_ == 0 && done < s.size()) {
        const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
}

void Output::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

int Output::finish() {
    flush();
    return error_;
}

bool openAddressFileForReading(store::AddressFile& file, const std::string& path, bool lookOnly) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        fail(syserr::Error{"kann nicht geöffnet werden", path, errno});
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(path + ": ist keine Adressdatei (" +
             (S_ISDIR(st.st_mode) ? std::string("ein Verzeichnis") : std::string("keine gewöhnliche Datei")) + ")");
        return false;
    }
    if (const int err = file.openReadOnly(path, lookOnly); err != 0) {
        fail(syserr::Error{"kann nicht geöffnet werden", path, err});
        return false;
    }
    if (!lookOnly) noteInterrupted(file);
    return true;
}

bool looksLikeAddressRecords(const store::AddressFile& file) {
    if (file.recordCount() < 1) {
        // Less than a record: a piece of one has the NULs of its fields, a
        // short text file has none.
        char head[RECORD_SIZE];
        const std::int64_t size = file.size();
        if (size <= 0) return true;
        const ssize_t got = ::pread(file.fd(), head, static_cast<std::size_t>(std::min<std::int64_t>(size, RECORD_SIZE)), 0);
        return got <= 0 || std::memchr(head, '\0', static_cast<std::size_t>(got)) != nullptr;
    }
    AddressRecord r;
    if (file.read(1, r) != static_cast<ssize_t>(sizeof r)) return true;
    if (r.geloescht == 0 || r.geloescht == 1) return true;
    const auto hasNul = [](const char* f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; };
    return hasNul(r.anrede, sizeof r.anrede) && hasNul(r.name, sizeof r.name) &&
           hasNul(r.vorname, sizeof r.vorname) && hasNul(r.strasse, sizeof r.strasse) &&
           hasNul(r.land, sizeof r.land) && hasNul(r.plz, sizeof r.plz) && hasNul(r.ort, sizeof r.ort) &&
           hasNul(r.telefon, sizeof r.telefon) && hasNul(r.bemerkung, sizeof r.bemerkung);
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
