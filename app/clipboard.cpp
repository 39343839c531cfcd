// SPDX-License-Identifier: GPL-3.0-or-later
// "Z&w.-Ablage": the current address as a four-line text on the clipboard.
#include <cstring>
#include <string_view>

#include "app/record_dialog.h"
#include "platform/winapi.h"

namespace {

// Longest text: 127 characters and the NUL from fields the dialog wrote, 134
// from a damaged record whose fields fill their widths without a NUL.
constexpr std::size_t WORK_SIZE = 500;

class TextBuilder {
public:
    explicit TextBuilder(char* out) : out_(out) { out_[0] = '\0'; }
    TextBuilder& operator<<(std::string_view s) {
        std::memcpy(out_ + length_, s.data(), s.size());
        length_ += s.size();
        out_[length_] = '\0';
        return *this;
    }

private:
    char* out_;
    std::size_t length_ = 0;
};

}  // namespace

void TRecordDialog::copyRecordToClipboard() {
    // From the buffer, not from the controls: what was last read or saved.
    const AddressRecord& r = window()->buffer;
    char text[WORK_SIZE];
    TextBuilder(text) << fieldText(r.anrede) << "\r\n"
                      << fieldText(r.vorname) << " " << fieldText(r.name) << "\r\n"
                      << fieldText(r.strasse) << "\r\n"
                      << fieldText(r.land) << "-" << fieldText(r.plz) << " " << fieldText(r.ort);

    const int length = lstrlen(text);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(length) + 1);
    if (!block) return;
    char* memory = static_cast<char*>(GlobalLock(block));
    if (!memory) {
        GlobalFree(block);
        return;
    }
    lstrcpy(memory, text);
    GlobalUnlock(block);
    if (!OpenClipboard(HWindow)) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);  // the block is the clipboard's from here on
    CloseClipboard();
}
