// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1252 and UTF-8 without the toolkit (the code page's table is in
// ansi.h), used by the layer's edges and by everything below it.
#include "base/ansi.h"

#include <cstdint>

char32_t unicodeFromAnsi(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) {
        const char32_t cp = ansi_detail::HIGH_HALF[b - 0x80];
        return cp ? cp : b;
    }
    return b;
}

int ansiFromUnicode(char32_t cp) { return ansi_detail::fromUnicode(cp); }

namespace {

unsigned char foldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;  // Š
        case 0x8C: return 0x9C;  // Œ
        case 0x8E: return 0x9E;  // Ž
        case 0x9F: return 0xFF;  // Ÿ
        default: return c;
    }
}

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool nextUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t len;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

std::string ansiFromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!nextUtf8(utf8, i, cp)) {
            // A broken sequence stands for one unknown character.
            out.push_back('?');
            ++i;
            continue;
        }
        int b = ansi_detail::fromUnicode(cp);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

void appendUtf8FromAnsi(std::string& out, std::string_view ansi) {
    // Room for the longest form (three bytes, "€"), filled through a pointer
    // and cut back: a reused string is never reallocated for a field.
    std::size_t ascii = 0;
    while (ascii < ansi.size() && static_cast<unsigned char>(ansi[ascii]) < 0x80) ++ascii;
    out.append(ansi.data(), ascii);
    ansi.remove_prefix(ascii);
    if (ansi.empty()) return;
    const std::size_t start = out.size();
    out.resize(start + 3 * ansi.size());
    char* p = out.data() + start;
    for (const char c : ansi) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *p++ = c;
            continue;
        }
        const char32_t cp = unicodeFromAnsi(b);
        if (cp < 0x800) {
            *p++ = static_cast<char>(0xC0 | (cp >> 6));
        } else {
            *p++ = static_cast<char>(0xE0 | (cp >> 12));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string utf8FromAnsi(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 4);
    appendUtf8FromAnsi(out, ansi);
    return out;
}

bool isUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        if (!nextUtf8(bytes, i, cp)) return false;
    }
    return true;
}

std::string ansiFromFileName(std::string_view name) {
    // Each name of a path on its own: an old archive's folder in Windows-1252
    // bytes may hold files named in UTF-8, and the other way round.
    std::string out;
    out.reserve(name.size());
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        out += isUtf8(part) ? ansiFromUtf8(part) : std::string(part);
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}
