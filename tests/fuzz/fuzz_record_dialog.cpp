// SPDX-License-Identifier: GPL-3.0-or-later
// A record from outside bytes through "Datenerfassung": the dialog shows the
// buffer, and its controls written back (as "Speichern" does) leave every
// field's text ending inside the field, the bytes behind its NUL as they
// were, a plain text as it was (cut to what the edit holds) and the deleted
// mark 1 exactly when it was 1.
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/record_dialog.h"
#include "platform/testseam.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Field {
    const char* name;
    std::size_t offset, width;
};
constexpr Field FIELDS[] = {
    {"anrede", offsetof(AddressRecord, anrede), 13},   {"name", offsetof(AddressRecord, name), 24},
    {"vorname", offsetof(AddressRecord, vorname), 24}, {"strasse", offsetof(AddressRecord, strasse), 24},
    {"land", offsetof(AddressRecord, land), 4},        {"plz", offsetof(AddressRecord, plz), 9},
    {"ort", offsetof(AddressRecord, ort), 27},         {"telefon", offsetof(AddressRecord, telefon), 17},
    {"bemerkung", offsetof(AddressRecord, bemerkung), 160},
};

bool plain(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::start();
    fuzz::Input in(data, size);
    TMyWindow window(nullptr, "Kartolin");
    window.options.saveConfig = 0;
    in.take(&window.buffer, sizeof window.buffer);
    window.currentRecord = 1 + in.byte();
    window.recordCount = window.currentRecord;
    const AddressRecord before = window.buffer;

    testseam::reset();
    bool ran = false;
    testseam::onDialog(300, [&](TDialog& d) {
        ran = true;
        d.TransferData(TF_GETDATA);
        testseam::click(d, IDCANCEL);
    });
    window.editCurrentRecord();
    FUZZ_CHECK(ran, "the dialog came up");

    const auto* was = reinterpret_cast<const unsigned char*>(&before);
    const auto* now = reinterpret_cast<const unsigned char*>(&window.buffer);
    for (const Field& f : FIELDS) {
        const unsigned char* end = static_cast<const unsigned char*>(::memchr(now + f.offset, 0, f.width));
        FUZZ_CHECK(end != nullptr, std::string("the text ends inside ") + f.name);
        const std::size_t length = static_cast<std::size_t>(end - (now + f.offset));
        FUZZ_CHECK(std::memcmp(now + f.offset + length + 1, was + f.offset + length + 1, f.width - length - 1) == 0,
                   std::string("the bytes behind the NUL of ") + f.name);
        const std::string old(reinterpret_cast<const char*>(was + f.offset), ::strnlen(reinterpret_cast<const char*>(was + f.offset), f.width));
        const bool land = f.offset == offsetof(AddressRecord, land);
        std::string shown = old.substr(0, f.width - 1);
        // "Land" shows its letters as capitals (as it takes them when typed).
        if (land)
            for (char& c : shown)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool ascii = true;
        for (unsigned char c : old) ascii &= c < 0x80;
        if (plain(old) && (!land || ascii))
            FUZZ_CHECK(std::string(reinterpret_cast<const char*>(now + f.offset), length) == shown,
                       std::string("the text of ") + f.name);
    }
    FUZZ_CHECK(window.buffer.geloescht == (before.geloescht == 1 ? 1 : 0), "the deleted mark");
    return 0;
}
