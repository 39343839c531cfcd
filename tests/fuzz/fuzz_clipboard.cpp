// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard both ways.  A record from outside bytes becomes the
// four-line address exactly as its fields spell it; a text from another
// program reads back as one block that ends in it, with CR LF line breaks,
// and plain text comes back as it was.
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/record_dialog.h"
#include "platform/testseam.h"
#include "platform/winapi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string text(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

// The clipboard's text as the program reads it; `ok` false when it has none.
std::string clipboardText(bool& ok) {
    ok = false;
    std::string out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        const char* p = static_cast<const char*>(GlobalLock(block));
        const std::size_t size = GlobalSize(block);
        if (p) {
            FUZZ_CHECK(::memchr(p, 0, size) != nullptr, "the text ends in its block");
            out.assign(p, ::strnlen(p, size));
            ok = true;
        }
        GlobalUnlock(block);
    }
    CloseClipboard();
    return out;
}

bool plain(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::start();
    fuzz::Input in(data, size);
    const bool record = in.byte() & 1;
    if (record) {
        TMyWindow window(nullptr, "Kartolin");
        window.options.saveConfig = 0;
        in.take(&window.buffer, sizeof window.buffer);
        const AddressRecord& r = window.buffer;
        const std::string anrede = text(r.anrede, 13), name = text(r.name, 24), vorname = text(r.vorname, 24),
                          strasse = text(r.strasse, 24), land = text(r.land, 4), plz = text(r.plz, 9),
                          ort = text(r.ort, 27);
        const std::string expected = anrede + "\r\n" + vorname + " " + name + "\r\n" + strasse + "\r\n" + land +
                                     "-" + plz + " " + ort;
        auto* dialog = new TRecordDialog(&window);
        dialog->copyRecordToClipboard();
        delete dialog;
        bool ok;
        const std::string got = clipboardText(ok);
        FUZZ_CHECK(ok, "the address is on the clipboard");
        // Fields that fill their width without a NUL: 125 characters and the 9 between.
        FUZZ_CHECK(got.size() <= 134, "at most 134 characters");
        if (plain(anrede + name + vorname + strasse + land + plz + ort))
            FUZZ_CHECK(got == expected, "the four lines: " + got);
        return 0;
    }
    // A text another program put there, as UTF-8.
    const std::string theirs = in.rest();
    testseam::setDesktopClipboardText(theirs);
    bool ok;
    const std::string got = clipboardText(ok);
    if (!ok) return 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] == '\n') FUZZ_CHECK(i > 0 && got[i - 1] == '\r', "a line break is CR LF");
    bool simple = true;
    for (unsigned char c : theirs) simple &= (c >= 0x20 && c < 0x7F) || c == '\n';
    if (simple) {
        std::string crlf;
        for (char c : theirs) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        FUZZ_CHECK(got == crlf, "plain text comes back: " + got);
    }
    return 0;
}
