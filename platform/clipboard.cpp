// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard is the desktop's.  Inside the program its one format is
// CF_TEXT: Windows-1252 bytes with CR LF line ends.  Other programs see the
// same text as Unicode with LF line ends.  The block the program hands over
// stays here, so the program reads back exactly the bytes it put there for as
// long as nobody else has replaced the desktop's text.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/qt_internal.h"
#include "platform/winapi.h"

namespace {

struct ClipboardState {
    bool open = false;
    HWND owner = nullptr;
    HGLOBAL text = nullptr;  // the CF_TEXT block, the clipboard's own
    QString published;       // what the desktop was given for it
    // The blocks of registered formats since the clipboard was emptied.
    std::map<UINT, HGLOBAL> others;
    ~ClipboardState() {
        for (auto& [format, block] : others) GlobalFree(block);
    }
};

// Registered formats: their ids from 0xC000 on, as the system numbers them.
constexpr UINT FIRST_REGISTERED = 0xC000;
std::vector<std::string>& registeredFormats() {
    static std::vector<std::string> names;
    return names;
}

ClipboardState& clip() {
    static ClipboardState state;
    return state;
}

QClipboard* desktopClipboard() { return qGuiApp ? QGuiApplication::clipboard() : nullptr; }

void dropBlock(ClipboardState& s) {
    if (s.text) GlobalFree(s.text);
    s.text = nullptr;
    s.published.clear();
}

void dropOthers(ClipboardState& s) {
    for (auto& [format, block] : s.others) GlobalFree(block);
    s.others.clear();
}

// The text and the registered formats' blocks together, as one offer.
void publish(ClipboardState& s, QClipboard* desktop) {
    auto* data = new QMimeData;
    if (s.text) data->setText(s.published);
    for (const auto& [format, block] : s.others) {
        const DWORD size = GlobalSize(block);
        const char* p = static_cast<const char*>(GlobalLock(block));
        if (!p) continue;
        data->setData(QString::fromStdString(registeredFormats()[format - FIRST_REGISTERED]),
                      QByteArray(p, static_cast<qsizetype>(size)));
        GlobalUnlock(block);
    }
    desktop->setMimeData(data);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// The block's text: up to its NUL, never beyond its size.
std::string blockText(HGLOBAL block) {
    const DWORD size = GlobalSize(block);
    const char* p = static_cast<const char*>(GlobalLock(block));
    if (!p) return {};
    const void* nul = std::memchr(p, '\0', size);
    std::string text(p, nul ? static_cast<const char*>(nul) - p : size);
    GlobalUnlock(block);
    return text;
}

HGLOBAL blockFromText(const std::string& ansi) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(ansi.size() + 1));
    if (!block) return nullptr;
    char* p = static_cast<char*>(GlobalLock(block));
    std::memcpy(p, ansi.c_str(), ansi.size() + 1);
    GlobalUnlock(block);
    return block;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
    ClipboardState& s = clip();
    if (!desktopClipboard()) return FALSE;
    if (s.open && s.owner != owner) return FALSE;  // another window holds it
    s.open = true;
    s.owner = owner;
    return TRUE;
}

BOOL EmptyClipboard() {
    ClipboardState& s = clip();
    QClipboard* desktop = desktopClipboard();
    if (!s.open || !desktop) return FALSE;
    dropBlock(s);
    dropOthers(s);
    desktop->clear();
    return TRUE;
}

UINT RegisterClipboardFormat(LPCSTR mimeType) {
    if (!mimeType || !*mimeType) return 0;
    std::vector<std::string>& names = registeredFormats();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == mimeType) return FIRST_REGISTERED + static_cast<UINT>(i);
    names.emplace_back(mimeType);
    return FIRST_REGISTERED + static_cast<UINT>(names.size() - 1);
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    ClipboardState& s = clip();
    QClipboard* desktop = desktopClipboard();
    if (!s.open || !desktop || !data) return nullptr;
    if (format >= FIRST_REGISTERED && format - FIRST_REGISTERED < registeredFormats().size()) {
        auto it = s.others.find(format);
        if (it != s.others.end() && it->second != data) GlobalFree(it->second);
        s.others[format] = data;
        publish(s, desktop);
        return data;
    }
    if (format != CF_TEXT) return nullptr;
    if (s.text != data) dropBlock(s);
    s.text = data;
    s.published = qFromAnsi(replaceAll(blockText(data), "\r\n", "\n"));
    if (s.others.empty())
        desktop->setText(s.published);
    else
        publish(s, desktop);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    ClipboardState& s = clip();
    QClipboard* desktop = desktopClipboard();
    if (!s.open || !desktop || format != CF_TEXT) return nullptr;
    const QString current = desktop->text();
    if (s.text && current == s.published) return s.text;
    // Another program has put its text there since.
    dropBlock(s);
    dropOthers(s);
    if (current.isEmpty()) return nullptr;
    std::string ansi = ansiFromQ(current);
    ansi = replaceAll(replaceAll(std::move(ansi), "\r\n", "\n"), "\n", "\r\n");
    s.text = blockFromText(ansi);
    if (s.text) s.published = current;
    return s.text;
}

BOOL CloseClipboard() {
    ClipboardState& s = clip();
    if (!s.open) return FALSE;
    s.open = false;
    s.owner = nullptr;
    return TRUE;
}
