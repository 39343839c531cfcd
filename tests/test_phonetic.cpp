// SPDX-License-Identifier: GPL-3.0-or-later
// The Kölner Phonetik of names as the address file holds them
// (Windows-1252): the published examples, and the German spellings a name
// is found under.
#include <gtest/gtest.h>

#include <string>

#include "base/ansi.h"
#include "search/phonetic.h"

namespace {

struct Case {
    const char* utf8;
    const char* code;
};

TEST(Phonetic, CodesOfNamesAsTheySound) {
    const Case cases[] = {
        // The algorithm's published examples.
        {"Müller-Lüdenscheidt", "65752682"},  // umlauts, double letters, "-", "sch", "dt"
        {"Wikipedia", "3412"},
        {"Breschnew", "17863"},
        // One name in its spellings.
        {"Meier", "67"}, {"Maier", "67"}, {"Mayer", "67"}, {"Meyer", "67"}, {"Mayr", "67"}, {"meier", "67"},
        {"Müller", "657"}, {"Mueller", "657"}, {"Möller", "657"},
        {"Schmidt", "862"}, {"Schmitt", "862"}, {"Schmid", "862"},
        {"Strauß", "8278"}, {"Strauss", "8278"},  // ß as S
        {"Philipp", "351"}, {"Filip", "351"},     // "ph" as F, P otherwise B
        // C and X by their neighbours; a leading vowel keeps its 0.
        {"Christa", "4782"},  // C at the start before H
        {"Cerny", "876"},     // C at the start before E
        {"Xaver", "4837"},    // X not after C, K, Q: KS
        {"Anna", "06"}, {"Otto", "02"},
        {"Hans-Peter", "068127"},  // H has no digit; the parts as one word
        // No letters, no code.
        {"", ""}, {"12 - .", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phonetic::code(ansiFromUtf8(c.utf8)), c.code) << c.utf8;
}

}  // namespace
