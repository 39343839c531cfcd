// SPDX-License-Identifier: GPL-3.0-or-later
// The Kölner Phonetik: each letter a digit by itself and its neighbours,
// then runs of one digit as one, then every 0 but a leading one dropped.
#include "search/phonetic.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace phonetic {

namespace {

// The letters of Windows-1252 as the plain letters the code knows ('A' to
// 'Z'), 0 for anything else.  Ä, Ö and Ü are vowels like A, O and U; ß
// sounds as S; Œ and Æ count by their first vowel, which codes the same.
constexpr std::array<char, 256> makeLetters() {
    std::array<char, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned>(c)] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned>(c)] = static_cast<char>(c - 'a' + 'A');
    constexpr const char* upper = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUYPS";  // 0xC0 to 0xDF
    constexpr const char* lower = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUYPY";  // 0xE0 to 0xFF
    for (int i = 0; i < 32; ++i) {
        t[0xC0u + static_cast<unsigned>(i)] = upper[i];
        t[0xE0u + static_cast<unsigned>(i)] = lower[i];
    }
    t[0xDE] = t[0xFE] = 'T';  // Þ þ
    t[0xD0] = t[0xF0] = 'D';  // Ð ð
    t[0x8A] = t[0x9A] = 'S';  // Š š
    t[0x8E] = t[0x9E] = 'Z';  // Ž ž
    t[0x8C] = t[0x9C] = 'O';  // Œ œ
    t[0x9F] = 'Y';            // Ÿ
    t[0x83] = 'F';            // ƒ
    return t;
}
constexpr std::array<char, 256> letters = makeLetters();

constexpr bool oneOf(char c, std::string_view set) { return c != 0 && set.find(c) != std::string_view::npos; }

// The digit of `c` between `before` and `after` (0 at the text's ends);
// 0 for a vowel, -1 for a letter without a digit (H).
int digitOf(char c, char before, char after, bool first) {
    switch (c) {
        case 'A': case 'E': case 'I': case 'J': case 'O': case 'U': case 'Y': return 0;
        case 'H': return -1;
        case 'B': return 1;
        case 'P': return after == 'H' ? 3 : 1;
        case 'D': case 'T': return oneOf(after, "CSZ") ? 8 : 2;
        case 'F': case 'V': case 'W': return 3;
        case 'G': case 'K': case 'Q': return 4;
        case 'C':
            if (first) return oneOf(after, "AHKLOQRUX") ? 4 : 8;
            return oneOf(after, "AHKOQUX") && !oneOf(before, "SZ") ? 4 : 8;
        case 'X': return oneOf(before, "CKQ") ? 8 : 48;
        case 'L': return 5;
        case 'M': case 'N': return 6;
        case 'R': return 7;
        case 'S': case 'Z': return 8;
        default: return -1;
    }
}

}  // namespace

std::size_t code(std::string_view ansi, char* out) {
    // The letters alone, as plain letters.
    char plain[256];
    std::size_t n = 0;
    for (const char ch : ansi) {
        const char l = letters[static_cast<unsigned char>(ch)];
        if (l != 0 && n < sizeof plain) plain[n++] = l;
    }
    std::size_t length = 0;
    int last = -2;  // the digit written last, before runs and 0s are folded
    for (std::size_t i = 0; i < n; ++i) {
        const int d = digitOf(plain[i], i > 0 ? plain[i - 1] : 0, i + 1 < n ? plain[i + 1] : 0, i == 0);
        if (d < 0) continue;  // H: no digit, and no end of a run
        const int digits[2] = {d == 48 ? 4 : d, 8};
        for (int k = 0; k < (d == 48 ? 2 : 1); ++k) {
            const int e = digits[k];
            if (e == last) continue;
            last = e;
            if (e == 0 && length > 0) continue;
            out[length++] = static_cast<char>('0' + e);
        }
    }
    return length;
}

std::string code(std::string_view ansi) {
    std::string out(maxCodeLength(ansi.size()), '\0');
    out.resize(code(ansi, out.data()));
    return out;
}

SoundsLike::SoundsLike(std::string_view ansi) : length_(code(ansi.substr(0, MOST), code_)) {}

bool SoundsLike::sameCode(std::string_view text) const {
    char c[maxCodeLength(MOST)];
    const std::size_t n = code(text.substr(0, MOST), c);
    return n == length_ && std::equal(c, c + n, code_);
}

bool SoundsLike::matches(std::string_view field) const {
    if (field.empty()) return false;
    if (sameCode(field)) return true;
    bool several = false;
    for (std::size_t start = 0; start < field.size();) {
        const std::size_t end = std::min(field.find_first_of(" -", start), field.size());
        if (end < field.size()) several = true;
        if (several && end > start && sameCode(field.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace phonetic
