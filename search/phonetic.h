// SPDX-License-Identifier: GPL-3.0-or-later
// Names as they sound: the Kölner Phonetik of a Windows-1252 text, the
// German phonetic code that gives "Meier", "Maier", "Mayer", "Meyer" and
// "Mayr" one code ("67").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace phonetic {

// The longest code a text of `letters` letters can have (an X codes as two
// digits).
constexpr std::size_t maxCodeLength(std::size_t letters) { return 2 * letters; }

// The code of `ansi` (Windows-1252) into `out`, which has room for
// maxCodeLength(ansi.size()) digits; returns the code's length.  Only
// letters count: blanks, "-", "." and digits are left out, the letters on
// both sides of them coded as one word.  Umlauts and accented letters are
// their vowels or consonants, "ß" an S; case does not matter.  A text
// without letters has the empty code.
std::size_t code(std::string_view ansi, char* out);
std::string code(std::string_view ansi);

// A name to find the names that sound like it: a field's text does when
// its whole code, or the code of one of its words (between blanks and "-":
// "Meier" in "Müller-Meier"), is the name's.  An empty field never does.
class SoundsLike {
public:
    explicit SoundsLike(std::string_view ansi);
    bool matches(std::string_view field) const;

private:
    static constexpr std::size_t MOST = 64;
    char code_[maxCodeLength(MOST)];
    std::size_t length_;
    bool sameCode(std::string_view text) const;
};

}  // namespace phonetic
