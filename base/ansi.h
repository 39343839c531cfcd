// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1252 text in the program's sources.
//
// The sources are UTF-8; the program's texts are Windows-1252.  The literal
// "Gelöschte"_ansi is turned into its Windows-1252 bytes while compiling, so
// a text with umlauts can be written as it reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ansi_detail {

// The code points of the bytes 0x80 to 0x9F; 0 where the code page has
// none.  The one table of the code page: every conversion uses it.
inline constexpr char32_t HIGH_HALF[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Unicode code point -> Windows-1252 byte, or -1 when the code page has none.
constexpr int fromUnicode(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    // The five unassigned bytes stand for themselves, so that any stored
    // byte survives the way through a control and back.
    if (cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D)
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (HIGH_HALF[i] != 0 && HIGH_HALF[i] == cp) return 0x80 + i;
    return -1;
}

template <std::size_t N>
struct Literal {
    char bytes[N]{};
    consteval Literal(const char (&utf8)[N]) {
        std::size_t out = 0;
        for (std::size_t i = 0; i + 1 < N;) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            char32_t cp;
            if (c < 0x80) {
                cp = c;
                i += 1;
            } else if ((c & 0xE0) == 0xC0) {
                cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
                i += 2;
            } else {
                cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
                i += 3;
            }
            int b = fromUnicode(cp);
            if (b < 0) throw "character outside Windows-1252";
            bytes[out++] = static_cast<char>(b);
        }
    }
};

}  // namespace ansi_detail

template <ansi_detail::Literal L>
constexpr const char* operator""_ansi() {
    return L.bytes;
}

// The code point of a Windows-1252 byte (the five unassigned bytes stand
// for themselves), and the byte of a code point, or -1 when there is none.
char32_t unicodeFromAnsi(unsigned char b);
int ansiFromUnicode(char32_t cp);
// Reads one UTF-8 character of `s` at `i` and moves `i` behind it; false
// (with `i` unchanged) on a broken or overlong sequence.
bool nextUtf8(std::string_view s, std::size_t& i, char32_t& cp);

// Whether two Windows-1252 texts are the same but for the case of their
// letters (A-Z, the accented letters, Š Œ Ž Ÿ).  The program's one
// comparison without regard to case.
bool equalNoCase(std::string_view a, std::string_view b);

// Conversions at the layer's edges and for tests: UTF-8 <-> Windows-1252.
// A character Windows-1252 cannot hold becomes '?'.
std::string ansiFromUtf8(std::string_view utf8);
std::string utf8FromAnsi(std::string_view ansi);
// The same conversion appended to `out` (the exports' way: one string
// reused for every field).
void appendUtf8FromAnsi(std::string& out, std::string_view ansi);
// Whether the bytes are valid UTF-8 (file names from old archives often are
// Windows-1252 or Latin-1 instead).
bool isUtf8(std::string_view bytes);
// A file name or path as the program reads it: each of its names in UTF-8
// converted, any other name's bytes taken as Windows-1252 as they stand.
std::string ansiFromFileName(std::string_view name);
