// SPDX-License-Identifier: GPL-3.0-or-later
// Character sets of the exchange files and the way from Unicode into an
// address record's Windows-1252.
#include "exchange/charset.h"

#include <errno.h>
#include <string.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ansi.h"

namespace exchange {

namespace {

// Code page 850 (the DOS code page of Western Europe), bytes 128 to 255.
constexpr char16_t cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Letters Windows-1252 lacks, as their plain form (from their Unicode
// decomposition, and by hand for letters that have none: ł, đ, ı …).
struct Plain {
    char32_t cp;
    const char* plain;  // UTF-8, always inside Windows-1252
};
constexpr Plain plainForms[] = {
    {0x0100, "A"},  // Ā
    {0x0101, "a"},  // ā
    {0x0102, "A"},  // Ă
    {0x0103, "a"},  // ă
    {0x0104, "A"},  // Ą
    {0x0105, "a"},  // ą
    {0x0106, "C"},  // Ć
    {0x0107, "c"},  // ć
    {0x0108, "C"},  // Ĉ
    {0x0109, "c"},  // ĉ
    {0x010A, "C"},  // Ċ
    {0x010B, "c"},  // ċ
    {0x010C, "C"},  // Č
    {0x010D, "c"},  // č
    {0x010E, "D"},  // Ď
    {0x010F, "d"},  // ď
    {0x0110, "D"},  // Đ
    {0x0111, "d"},  // đ
    {0x0112, "E"},  // Ē
    {0x0113, "e"},  // ē
    {0x0114, "E"},  // Ĕ
    {0x0115, "e"},  // ĕ
    {0x0116, "E"},  // Ė
    {0x0117, "e"},  // ė
    {0x0118, "E"},  // Ę
    {0x0119, "e"},  // ę
    {0x011A, "E"},  // Ě
    {0x011B, "e"},  // ě
    {0x011C, "G"},  // Ĝ
    {0x011D, "g"},  // ĝ
    {0x011E, "G"},  // Ğ
    {0x011F, "g"},  // ğ
    {0x0120, "G"},  // Ġ
    {0x0121, "g"},  // ġ
    {0x0122, "G"},  // Ģ
    {0x0123, "g"},  // ģ
    {0x0124, "H"},  // Ĥ
    {0x0125, "h"},  // ĥ
    {0x0126, "H"},  // Ħ
    {0x0127, "h"},  // ħ
    {0x0128, "I"},  // Ĩ
    {0x0129, "i"},  // ĩ
    {0x012A, "I"},  // Ī
    {0x012B, "i"},  // ī
    {0x012C, "I"},  // Ĭ
    {0x012D, "i"},  // ĭ
    {0x012E, "I"},  // Į
    {0x012F, "i"},  // į
    {0x0130, "I"},  // İ
    {0x0131, "i"},  // ı
    {0x0132, "IJ"},  // Ĳ
    {0x0133, "ij"},  // ĳ
    {0x0134, "J"},  // Ĵ
    {0x0135, "j"},  // ĵ
    {0x0136, "K"},  // Ķ
    {0x0137, "k"},  // ķ
    {0x0138, "k"},  // ĸ
    {0x0139, "L"},  // Ĺ
    {0x013A, "l"},  // ĺ
    {0x013B, "L"},  // Ļ
    {0x013C, "l"},  // ļ
    {0x013D, "L"},  // Ľ
    {0x013E, "l"},  // ľ
    {0x013F, "L"},  // Ŀ
    {0x0140, "l"},  // ŀ
    {0x0141, "L"},  // Ł
    {0x0142, "l"},  // ł
    {0x0143, "N"},  // Ń
    {0x0144, "n"},  // ń
    {0x0145, "N"},  // Ņ
    {0x0146, "n"},  // ņ
    {0x0147, "N"},  // Ň
    {0x0148, "n"},  // ň
    {0x0149, "'n"},  // ŉ
    {0x014A, "N"},  // Ŋ
    {0x014B, "n"},  // ŋ
    {0x014C, "O"},  // Ō
    {0x014D, "o"},  // ō
    {0x014E, "O"},  // Ŏ
    {0x014F, "o"},  // ŏ
    {0x0150, "Ö"},  // Ő
    {0x0151, "ö"},  // ő
    {0x0154, "R"},  // Ŕ
    {0x0155, "r"},  // ŕ
    {0x0156, "R"},  // Ŗ
    {0x0157, "r"},  // ŗ
    {0x0158, "R"},  // Ř
    {0x0159, "r"},  // ř
    {0x015A, "S"},  // Ś
    {0x015B, "s"},  // ś
    {0x015C, "S"},  // Ŝ
    {0x015D, "s"},  // ŝ
    {0x015E, "S"},  // Ş
    {0x015F, "s"},  // ş
    {0x0162, "T"},  // Ţ
    {0x0163, "t"},  // ţ
    {0x0164, "T"},  // Ť
    {0x0165, "t"},  // ť
    {0x0166, "T"},  // Ŧ
    {0x0167, "t"},  // ŧ
    {0x0168, "U"},  // Ũ
    {0x0169, "u"},  // ũ
    {0x016A, "U"},  // Ū
    {0x016B, "u"},  // ū
    {0x016C, "U"},  // Ŭ
    {0x016D, "u"},  // ŭ
    {0x016E, "U"},  // Ů
    {0x016F, "u"},  // ů
    {0x0170, "Ü"},  // Ű
    {0x0171, "ü"},  // ű
    {0x0172, "U"},  // Ų
    {0x0173, "u"},  // ų
    {0x0174, "W"},  // Ŵ
    {0x0175, "w"},  // ŵ
    {0x0176, "Y"},  // Ŷ
    {0x0177, "y"},  // ŷ
    {0x0179, "Z"},  // Ź
    {0x017A, "z"},  // ź
    {0x017B, "Z"},  // Ż
    {0x017C, "z"},  // ż
    {0x017F, "s"},  // ſ
    {0x0180, "b"},  // ƀ
    {0x018F, "E"},  // Ə
    {0x0197, "I"},  // Ɨ
    {0x01A0, "O"},  // Ơ
    {0x01A1, "o"},  // ơ
    {0x01AF, "U"},  // Ư
    {0x01B0, "u"},  // ư
    {0x01B5, "Z"},  // Ƶ
    {0x01B6, "z"},  // ƶ
    {0x01C4, "DŽ"},  // Ǆ
    {0x01C6, "dž"},  // ǆ
    {0x01C7, "LJ"},  // Ǉ
    {0x01C9, "lj"},  // ǉ
    {0x01CA, "NJ"},  // Ǌ
    {0x01CC, "nj"},  // ǌ
    {0x01CD, "A"},  // Ǎ
    {0x01CE, "a"},  // ǎ
    {0x01CF, "I"},  // Ǐ
    {0x01D0, "i"},  // ǐ
    {0x01D1, "O"},  // Ǒ
    {0x01D2, "o"},  // ǒ
    {0x01D3, "U"},  // Ǔ
    {0x01D4, "u"},  // ǔ
    {0x01D5, "Ü"},  // Ǖ
    {0x01D6, "ü"},  // ǖ
    {0x01D7, "Ü"},  // Ǘ
    {0x01D8, "ü"},  // ǘ
    {0x01D9, "Ü"},  // Ǚ
    {0x01DA, "ü"},  // ǚ
    {0x01DB, "Ü"},  // Ǜ
    {0x01DC, "ü"},  // ǜ
    {0x01DE, "Ä"},  // Ǟ
    {0x01DF, "ä"},  // ǟ
    {0x01E0, "A"},  // Ǡ
    {0x01E1, "a"},  // ǡ
    {0x01E2, "Æ"},  // Ǣ
    {0x01E3, "æ"},  // ǣ
    {0x01E6, "G"},  // Ǧ
    {0x01E7, "g"},  // ǧ
    {0x01E8, "K"},  // Ǩ
    {0x01E9, "k"},  // ǩ
    {0x01EA, "O"},  // Ǫ
    {0x01EB, "o"},  // ǫ
    {0x01EC, "O"},  // Ǭ
    {0x01ED, "o"},  // ǭ
    {0x01F0, "j"},  // ǰ
    {0x01F4, "G"},  // Ǵ
    {0x01F5, "g"},  // ǵ
    {0x01F8, "N"},  // Ǹ
    {0x01F9, "n"},  // ǹ
    {0x01FA, "Å"},  // Ǻ
    {0x01FB, "å"},  // ǻ
    {0x01FC, "Æ"},  // Ǽ
    {0x01FD, "æ"},  // ǽ
    {0x01FE, "Ø"},  // Ǿ
    {0x01FF, "ø"},  // ǿ
    {0x0200, "A"},  // Ȁ
    {0x0201, "a"},  // ȁ
    {0x0202, "A"},  // Ȃ
    {0x0203, "a"},  // ȃ
    {0x0204, "E"},  // Ȅ
    {0x0205, "e"},  // ȅ
    {0x0206, "E"},  // Ȇ
    {0x0207, "e"},  // ȇ
    {0x0208, "I"},  // Ȉ
    {0x0209, "i"},  // ȉ
    {0x020A, "I"},  // Ȋ
    {0x020B, "i"},  // ȋ
    {0x020C, "O"},  // Ȍ
    {0x020D, "o"},  // ȍ
    {0x020E, "O"},  // Ȏ
    {0x020F, "o"},  // ȏ
    {0x0210, "R"},  // Ȑ
    {0x0211, "r"},  // ȑ
    {0x0212, "R"},  // Ȓ
    {0x0213, "r"},  // ȓ
    {0x0214, "U"},  // Ȕ
    {0x0215, "u"},  // ȕ
    {0x0216, "U"},  // Ȗ
    {0x0217, "u"},  // ȗ
    {0x0218, "S"},  // Ș
    {0x0219, "s"},  // ș
    {0x021A, "T"},  // Ț
    {0x021B, "t"},  // ț
    {0x021E, "H"},  // Ȟ
    {0x021F, "h"},  // ȟ
    {0x0226, "A"},  // Ȧ
    {0x0227, "a"},  // ȧ
    {0x0228, "E"},  // Ȩ
    {0x0229, "e"},  // ȩ
    {0x022A, "Ö"},  // Ȫ
    {0x022B, "ö"},  // ȫ
    {0x022C, "Õ"},  // Ȭ
    {0x022D, "õ"},  // ȭ
    {0x022E, "O"},  // Ȯ
    {0x022F, "o"},  // ȯ
    {0x0230, "O"},  // Ȱ
    {0x0231, "o"},  // ȱ
    {0x0232, "Y"},  // Ȳ
    {0x0233, "y"},  // ȳ
    {0x1E00, "A"},  // Ḁ
    {0x1E01, "a"},  // ḁ
    {0x1E02, "B"},  // Ḃ
    {0x1E03, "b"},  // ḃ
    {0x1E04, "B"},  // Ḅ
    {0x1E05, "b"},  // ḅ
    {0x1E06, "B"},  // Ḇ
    {0x1E07, "b"},  // ḇ
    {0x1E08, "Ç"},  // Ḉ
    {0x1E09, "ç"},  // ḉ
    {0x1E0A, "D"},  // Ḋ
    {0x1E0B, "d"},  // ḋ
    {0x1E0C, "D"},  // Ḍ
    {0x1E0D, "d"},  // ḍ
    {0x1E0E, "D"},  // Ḏ
    {0x1E0F, "d"},  // ḏ
    {0x1E10, "D"},  // Ḑ
    {0x1E11, "d"},  // ḑ
    {0x1E12, "D"},  // Ḓ
    {0x1E13, "d"},  // ḓ
    {0x1E14, "E"},  // Ḕ
    {0x1E15, "e"},  // ḕ
    {0x1E16, "E"},  // Ḗ
    {0x1E17, "e"},  // ḗ
    {0x1E18, "E"},  // Ḙ
    {0x1E19, "e"},  // ḙ
    {0x1E1A, "E"},  // Ḛ
    {0x1E1B, "e"},  // ḛ
    {0x1E1C, "E"},  // Ḝ
    {0x1E1D, "e"},  // ḝ
    {0x1E1E, "F"},  // Ḟ
    {0x1E1F, "f"},  // ḟ
    {0x1E20, "G"},  // Ḡ
    {0x1E21, "g"},  // ḡ
    {0x1E22, "H"},  // Ḣ
    {0x1E23, "h"},  // ḣ
    {0x1E24, "H"},  // Ḥ
    {0x1E25, "h"},  // ḥ
    {0x1E26, "H"},  // Ḧ
    {0x1E27, "h"},  // ḧ
    {0x1E28, "H"},  // Ḩ
    {0x1E29, "h"},  // ḩ
    {0x1E2A, "H"},  // Ḫ
    {0x1E2B, "h"},  // ḫ
    {0x1E2C, "I"},  // Ḭ
    {0x1E2D, "i"},  // ḭ
    {0x1E2E, "Ï"},  // Ḯ
    {0x1E2F, "ï"},  // ḯ
    {0x1E30, "K"},  // Ḱ
    {0x1E31, "k"},  // ḱ
    {0x1E32, "K"},  // Ḳ
    {0x1E33, "k"},  // ḳ
    {0x1E34, "K"},  // Ḵ
    {0x1E35, "k"},  // ḵ
    {0x1E36, "L"},  // Ḷ
    {0x1E37, "l"},  // ḷ
    {0x1E38, "L"},  // Ḹ
    {0x1E39, "l"},  // ḹ
    {0x1E3A, "L"},  // Ḻ
    {0x1E3B, "l"},  // ḻ
    {0x1E3C, "L"},  // Ḽ
    {0x1E3D, "l"},  // ḽ
    {0x1E3E, "M"},  // Ḿ
    {0x1E3F, "m"},  // ḿ
    {0x1E40, "M"},  // Ṁ
    {0x1E41, "m"},  // ṁ
    {0x1E42, "M"},  // Ṃ
    {0x1E43, "m"},  // ṃ
    {0x1E44, "N"},  // Ṅ
    {0x1E45, "n"},  // ṅ
    {0x1E46, "N"},  // Ṇ
    {0x1E47, "n"},  // ṇ
    {0x1E48, "N"},  // Ṉ
    {0x1E49, "n"},  // ṉ
    {0x1E4A, "N"},  // Ṋ
    {0x1E4B, "n"},  // ṋ
    {0x1E4C, "Õ"},  // Ṍ
    {0x1E4D, "õ"},  // ṍ
    {0x1E4E, "Õ"},  // Ṏ
    {0x1E4F, "õ"},  // ṏ
    {0x1E50, "O"},  // Ṑ
    {0x1E51, "o"},  // ṑ
    {0x1E52, "O"},  // Ṓ
    {0x1E53, "o"},  // ṓ
    {0x1E54, "P"},  // Ṕ
    {0x1E55, "p"},  // ṕ
    {0x1E56, "P"},  // Ṗ
    {0x1E57, "p"},  // ṗ
    {0x1E58, "R"},  // Ṙ
    {0x1E59, "r"},  // ṙ
    {0x1E5A, "R"},  // Ṛ
    {0x1E5B, "r"},  // ṛ
    {0x1E5C, "R"},  // Ṝ
    {0x1E5D, "r"},  // ṝ
    {0x1E5E, "R"},  // Ṟ
    {0x1E5F, "r"},  // ṟ
    {0x1E60, "S"},  // Ṡ
    {0x1E61, "s"},  // ṡ
    {0x1E62, "S"},  // Ṣ
    {0x1E63, "s"},  // ṣ
    {0x1E64, "S"},  // Ṥ
    {0x1E65, "s"},  // ṥ
    {0x1E66, "Š"},  // Ṧ
    {0x1E67, "š"},  // ṧ
    {0x1E68, "S"},  // Ṩ
    {0x1E69, "s"},  // ṩ
    {0x1E6A, "T"},  // Ṫ
    {0x1E6B, "t"},  // ṫ
    {0x1E6C, "T"},  // Ṭ
    {0x1E6D, "t"},  // ṭ
    {0x1E6E, "T"},  // Ṯ
    {0x1E6F, "t"},  // ṯ
    {0x1E70, "T"},  // Ṱ
    {0x1E71, "t"},  // ṱ
    {0x1E72, "U"},  // Ṳ
    {0x1E73, "u"},  // ṳ
    {0x1E74, "U"},  // Ṵ
    {0x1E75, "u"},  // ṵ
    {0x1E76, "U"},  // Ṷ
    {0x1E77, "u"},  // ṷ
    {0x1E78, "U"},  // Ṹ
    {0x1E79, "u"},  // ṹ
    {0x1E7A, "U"},  // Ṻ
    {0x1E7B, "u"},  // ṻ
    {0x1E7C, "V"},  // Ṽ
    {0x1E7D, "v"},  // ṽ
    {0x1E7E, "V"},  // Ṿ
    {0x1E7F, "v"},  // ṿ
    {0x1E80, "W"},  // Ẁ
    {0x1E81, "w"},  // ẁ
    {0x1E82, "W"},  // Ẃ
    {0x1E83, "w"},  // ẃ
    {0x1E84, "W"},  // Ẅ
    {0x1E85, "w"},  // ẅ
    {0x1E86, "W"},  // Ẇ
    {0x1E87, "w"},  // ẇ
    {0x1E88, "W"},  // Ẉ
    {0x1E89, "w"},  // ẉ
    {0x1E8A, "X"},  // Ẋ
    {0x1E8B, "x"},  // ẋ
    {0x1E8C, "X"},  // Ẍ
    {0x1E8D, "x"},  // ẍ
    {0x1E8E, "Y"},  // Ẏ
    {0x1E8F, "y"},  // ẏ
    {0x1E90, "Z"},  // Ẑ
    {0x1E91, "z"},  // ẑ
    {0x1E92, "Z"},  // Ẓ
    {0x1E93, "z"},  // ẓ
    {0x1E94, "Z"},  // Ẕ
    {0x1E95, "z"},  // ẕ
    {0x1E96, "h"},  // ẖ
    {0x1E97, "t"},  // ẗ
    {0x1E98, "w"},  // ẘ
    {0x1E99, "y"},  // ẙ
    {0x1E9B, "s"},  // ẛ
    {0x1E9E, "SS"},  // ẞ
    {0x1EA0, "A"},  // Ạ
    {0x1EA1, "a"},  // ạ
    {0x1EA2, "A"},  // Ả
    {0x1EA3, "a"},  // ả
    {0x1EA4, "Â"},  // Ấ
    {0x1EA5, "â"},  // ấ
    {0x1EA6, "Â"},  // Ầ
    {0x1EA7, "â"},  // ầ
    {0x1EA8, "Â"},  // Ẩ
    {0x1EA9, "â"},  // ẩ
    {0x1EAA, "Â"},  // Ẫ
    {0x1EAB, "â"},  // ẫ
    {0x1EAC, "A"},  // Ậ
    {0x1EAD, "a"},  // ậ
    {0x1EAE, "A"},  // Ắ
    {0x1EAF, "a"},  // ắ
    {0x1EB0, "A"},  // Ằ
    {0x1EB1, "a"},  // ằ
    {0x1EB2, "A"},  // Ẳ
    {0x1EB3, "a"},  // ẳ
    {0x1EB4, "A"},  // Ẵ
    {0x1EB5, "a"},  // ẵ
    {0x1EB6, "A"},  // Ặ
    {0x1EB7, "a"},  // ặ
    {0x1EB8, "E"},  // Ẹ
    {0x1EB9, "e"},  // ẹ
    {0x1EBA, "E"},  // Ẻ
    {0x1EBB, "e"},  // ẻ
    {0x1EBC, "E"},  // Ẽ
    {0x1EBD, "e"},  // ẽ
    {0x1EBE, "Ê"},  // Ế
    {0x1EBF, "ê"},  // ế
    {0x1EC0, "Ê"},  // Ề
    {0x1EC1, "ê"},  // ề
    {0x1EC2, "Ê"},  // Ể
    {0x1EC3, "ê"},  // ể
    {0x1EC4, "Ê"},  // Ễ
    {0x1EC5, "ê"},  // ễ
    {0x1EC6, "E"},  // Ệ
    {0x1EC7, "e"},  // ệ
    {0x1EC8, "I"},  // Ỉ
    {0x1EC9, "i"},  // ỉ
    {0x1ECA, "I"},  // Ị
    {0x1ECB, "i"},  // ị
    {0x1ECC, "O"},  // Ọ
    {0x1ECD, "o"},  // ọ
    {0x1ECE, "O"},  // Ỏ
    {0x1ECF, "o"},  // ỏ
    {0x1ED0, "Ô"},  // Ố
    {0x1ED1, "ô"},  // ố
    {0x1ED2, "Ô"},  // Ồ
    {0x1ED3, "ô"},  // ồ
    {0x1ED4, "Ô"},  // Ổ
    {0x1ED5, "ô"},  // ổ
    {0x1ED6, "Ô"},  // Ỗ
    {0x1ED7, "ô"},  // ỗ
    {0x1ED8, "O"},  // Ộ
    {0x1ED9, "o"},  // ộ
    {0x1EDA, "O"},  // Ớ
    {0x1EDB, "o"},  // ớ
    {0x1EDC, "O"},  // Ờ
    {0x1EDD, "o"},  // ờ
    {0x1EDE, "O"},  // Ở
    {0x1EDF, "o"},  // ở
    {0x1EE0, "O"},  // Ỡ
    {0x1EE1, "o"},  // ỡ
    {0x1EE2, "O"},  // Ợ
    {0x1EE3, "o"},  // ợ
    {0x1EE4, "U"},  // Ụ
    {0x1EE5, "u"},  // ụ
    {0x1EE6, "U"},  // Ủ
    {0x1EE7, "u"},  // ủ
    {0x1EE8, "U"},  // Ứ
    {0x1EE9, "u"},  // ứ
    {0x1EEA, "U"},  // Ừ
    {0x1EEB, "u"},  // ừ
    {0x1EEC, "U"},  // Ử
    {0x1EED, "u"},  // ử
    {0x1EEE, "U"},  // Ữ
    {0x1EEF, "u"},  // ữ
    {0x1EF0, "U"},  // Ự
    {0x1EF1, "u"},  // ự
    {0x1EF2, "Y"},  // Ỳ
    {0x1EF3, "y"},  // ỳ
    {0x1EF4, "Y"},  // Ỵ
    {0x1EF5, "y"},  // ỵ
    {0x1EF6, "Y"},  // Ỷ
    {0x1EF7, "y"},  // ỷ
    {0x1EF8, "Y"},  // Ỹ
    {0x1EF9, "y"},  // ỹ
    {0x1E9E, "SS"},  // ẞ
    // Punctuation and spaces with a plain equivalent.
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2015, "—"}, {0x2212, "-"},
    {0x2032, "'"}, {0x2033, "\""}, {0x2044, "/"}, {0x2116, "Nr."},
    {0x2000, " "}, {0x2001, " "}, {0x2002, " "}, {0x2003, " "}, {0x2004, " "}, {0x2005, " "},
    {0x2006, " "}, {0x2007, " "}, {0x2008, " "}, {0x2009, " "}, {0x200A, " "}, {0x202F, " "},
    {0x205F, " "}, {0x3000, " "},
    // Marks without a glyph of their own.
    {0x200B, ""}, {0x200C, ""}, {0x200D, ""}, {0x2060, ""}, {0xFEFF, ""}, {0x200E, ""}, {0x200F, ""},
};

// A letter and a combining mark that Windows-1252 holds as one character.
struct Composed {
    char32_t base, mark, composed;
};
constexpr Composed composedForms[] = {
    {0x0041, 0x0300, 0x00C0},  // À
    {0x0041, 0x0301, 0x00C1},  // Á
    {0x0041, 0x0302, 0x00C2},  // Â
    {0x0041, 0x0303, 0x00C3},  // Ã
    {0x0041, 0x0308, 0x00C4},  // Ä
    {0x0041, 0x030A, 0x00C5},  // Å
    {0x0043, 0x0327, 0x00C7},  // Ç
    {0x0045, 0x0300, 0x00C8},  // È
    {0x0045, 0x0301, 0x00C9},  // É
    {0x0045, 0x0302, 0x00CA},  // Ê
    {0x0045, 0x0308, 0x00CB},  // Ë
    {0x0049, 0x0300, 0x00CC},  // Ì
    {0x0049, 0x0301, 0x00CD},  // Í
    {0x0049, 0x0302, 0x00CE},  // Î
    {0x0049, 0x0308, 0x00CF},  // Ï
    {0x004E, 0x0303, 0x00D1},  // Ñ
    {0x004F, 0x0300, 0x00D2},  // Ò
    {0x004F, 0x0301, 0x00D3},  // Ó
    {0x004F, 0x0302, 0x00D4},  // Ô
    {0x004F, 0x0303, 0x00D5},  // Õ
    {0x004F, 0x0308, 0x00D6},  // Ö
    {0x0055, 0x0300, 0x00D9},  // Ù
    {0x0055, 0x0301, 0x00DA},  // Ú
    {0x0055, 0x0302, 0x00DB},  // Û
    {0x0055, 0x0308, 0x00DC},  // Ü
    {0x0059, 0x0301, 0x00DD},  // Ý
    {0x0061, 0x0300, 0x00E0},  // à
    {0x0061, 0x0301, 0x00E1},  // á
    {0x0061, 0x0302, 0x00E2},  // â
    {0x0061, 0x0303, 0x00E3},  // ã
    {0x0061, 0x0308, 0x00E4},  // ä
    {0x0061, 0x030A, 0x00E5},  // å
    {0x0063, 0x0327, 0x00E7},  // ç
    {0x0065, 0x0300, 0x00E8},  // è
    {0x0065, 0x0301, 0x00E9},  // é
    {0x0065, 0x0302, 0x00EA},  // ê
    {0x0065, 0x0308, 0x00EB},  // ë
    {0x0069, 0x0300, 0x00EC},  // ì
    {0x0069, 0x0301, 0x00ED},  // í
    {0x0069, 0x0302, 0x00EE},  // î
    {0x0069, 0x0308, 0x00EF},  // ï
    {0x006E, 0x0303, 0x00F1},  // ñ
    {0x006F, 0x0300, 0x00F2},  // ò
    {0x006F, 0x0301, 0x00F3},  // ó
    {0x006F, 0x0302, 0x00F4},  // ô
    {0x006F, 0x0303, 0x00F5},  // õ
    {0x006F, 0x0308, 0x00F6},  // ö
    {0x0075, 0x0300, 0x00F9},  // ù
    {0x0075, 0x0301, 0x00FA},  // ú
    {0x0075, 0x0302, 0x00FB},  // û
    {0x0075, 0x0308, 0x00FC},  // ü
    {0x0079, 0x0301, 0x00FD},  // ý
    {0x0079, 0x0308, 0x00FF},  // ÿ
    {0x0053, 0x030C, 0x0160},  // Š
    {0x0073, 0x030C, 0x0161},  // š
    {0x0059, 0x0308, 0x0178},  // Ÿ
    {0x005A, 0x030C, 0x017D},  // Ž
    {0x007A, 0x030C, 0x017E},  // ž
};

bool isCombiningMark(char32_t cp) { return cp >= 0x0300 && cp <= 0x036F; }

char32_t compose(char32_t base, char32_t mark) {
    for (const Composed& c : composedForms)
        if (c.base == base && c.mark == mark) return c.composed;
    return 0;
}

const char* plainForm(char32_t cp) {
    for (const Plain& p : plainForms)
        if (p.cp == cp) return p.plain;
    return nullptr;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void noteChange(RecordText& t, std::string from, std::string to) {
    for (const auto& c : t.changes)
        if (c.first == from && c.second == to) return;
    t.changes.emplace_back(std::move(from), std::move(to));
}

}  // namespace

const Charset Charset::Utf8{Charset::Kind::Utf8, "UTF-8"};
const Charset Charset::Windows1252{Charset::Kind::Windows1252, "Windows-1252"};
const Charset Charset::Latin1{Charset::Kind::Latin1, "ISO-8859-1"};
const Charset Charset::Cp850{Charset::Kind::Cp850, "CP850"};

bool charsetByName(std::string_view name, Charset& out) {
    std::string n = lowerAscii(name);
    n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == '-' || c == '_' || c == ' '; }), n.end());
    if (n == "utf8") {
        out = Charset::Utf8;
    } else if (n == "windows1252" || n == "cp1252" || n == "win1252" || n == "ansi") {
        out = Charset::Windows1252;
    } else if (n == "iso88591" || n == "latin1" || n == "l1") {
        out = Charset::Latin1;
    } else if (n == "cp850" || n == "ibm850" || n == "850" || n == "dos850") {
        out = Charset::Cp850;
    } else {
        // Every other name goes to iconv as it was written (iconv knows the
        // spellings with and without dashes); a name with a slash would
        // select iconv's conversion options, which are not a charset.
        const std::string written(name);
        if (written.empty() || written.size() > 64 || written.find('/') != std::string::npos) return false;
        const iconv_t cd = ::iconv_open("UTF-8", written.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        ::iconv_close(cd);
        out = Charset(Charset::Kind::Iconv, written);
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII runs are the common case: skip them eight at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            if ((w & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        char32_t cp;
        if (!nextUtf8(bytes, i, cp)) return false;
    }
    return true;
}

namespace {

// iconv's answer for a whole text: false at the first byte it cannot take.
bool convertWithIconv(iconv_t cd, std::string_view bytes, std::string& out, std::size_t* bad) {
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char block[4096];
    while (inLeft > 0) {
        char* to = block;
        std::size_t toLeft = sizeof block;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(block, static_cast<std::size_t>(to - block));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (bad) *bad = bytes.size() - inLeft;
            return false;
        }
    }
    char* to = block;
    std::size_t toLeft = sizeof block;
    ::iconv(cd, nullptr, nullptr, &to, &toLeft);  // the shift state's end (ISO-2022 …)
    out.append(block, static_cast<std::size_t>(to - block));
    return true;
}

}  // namespace

bool toUtf8(std::string_view bytes, const Charset& from, std::string& out, std::size_t* bad) {
    out.clear();
    switch (from.kind()) {
        case Charset::Kind::Utf8:
            for (std::size_t i = 0; i < bytes.size();) {
                if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // most of a card's text
                    ++i;
                    continue;
                }
                char32_t cp;
                const std::size_t at = i;
                if (!nextUtf8(bytes, i, cp)) {
                    if (bad) *bad = at;
                    return false;
                }
            }
            out.assign(bytes);
            return true;
        case Charset::Kind::Iconv: {
            const iconv_t cd = ::iconv_open("UTF-8", from.name().c_str());
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                if (bad) *bad = 0;
                return false;
            }
            out.reserve(bytes.size());
            const bool ok = convertWithIconv(cd, bytes, out, bad);
            ::iconv_close(cd);
            return ok;
        }
        default: break;
    }
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        char32_t cp = b;
        if (b >= 0x80) {
            if (from.kind() == Charset::Kind::Windows1252) cp = unicodeFromAnsi(b);
            if (from.kind() == Charset::Kind::Cp850) cp = cp850High[b - 0x80];
        }
        appendUtf8(out, cp);
    }
    return true;
}

Utf16Decoder::Utf16Decoder(bool bigEndian)
    : cd_(reinterpret_cast<void*>(::iconv_open("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE"))) {}

Utf16Decoder::~Utf16Decoder() {
    if (cd_ != reinterpret_cast<void*>(-1)) ::iconv_close(reinterpret_cast<iconv_t>(cd_));
}

bool Utf16Decoder::decode(std::string_view piece, std::string& out) {
    if (cd_ == reinterpret_cast<void*>(-1)) return false;
    std::string input = carry_;
    input.append(piece);
    carry_.clear();
    char* in = input.data();
    std::size_t inLeft = input.size();
    char block[8192];
    while (inLeft > 0) {
        char* to = block;
        std::size_t toLeft = sizeof block;
        const std::size_t r = ::iconv(reinterpret_cast<iconv_t>(cd_), &in, &inLeft, &to, &toLeft);
        out.append(block, static_cast<std::size_t>(to - block));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) {  // a character goes on in the next piece
            carry_.assign(in, inLeft);
            return true;
        }
        return false;
    }
    return true;
}

std::string windows1252FromUtf8(std::string_view utf8) { return ansiFromUtf8(utf8); }

const std::array<Utf8Bytes, 256> UTF8_OF_ANSI = [] {
    std::array<Utf8Bytes, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::string utf8;
        appendUtf8(utf8, b < 0x80 ? char32_t(b) : unicodeFromAnsi(static_cast<unsigned char>(b)));
        utf8.copy(t[b].bytes, 3);
        t[b].length = static_cast<unsigned char>(std::min<std::size_t>(utf8.size(), 3));
    }
    return t;
}();

namespace {

// The text when each of its characters is one of Windows-1252 (no marks to
// compose, nothing to replace: what nearly every card's field is), else
// false.
bool plainRecordText(std::string_view utf8, std::string& ansi) {
    ansi.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            ansi += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp;
        if (!nextUtf8(utf8, i, cp)) return false;
        // Windows-1252 has no combining mark: a letter followed by one is
        // left to the full conversion by the mark.
        const int a = ansiFromUnicode(cp);
        if (a < 0) return false;
        ansi += static_cast<char>(a);
    }
    return true;
}

}  // namespace

RecordText recordText(std::string_view utf8) {
    RecordText t;
    if (plainRecordText(utf8, t.ansi)) return t;
    t.ansi.clear();
    std::u32string cps;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!nextUtf8(utf8, i, cp)) {
            cp = 0xFFFD;
            ++i;
        }
        cps += cp;
    }
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        std::string original;
        appendUtf8(original, cp);
        // A letter followed by its marks: composed where Windows-1252 has
        // the result, otherwise the marks are left out.
        while (i + 1 < cps.size() && isCombiningMark(cps[i + 1])) {
            appendUtf8(original, cps[i + 1]);
            if (const char32_t c = compose(cp, cps[i + 1]); c != 0) {
                cp = c;
            } else {
                std::string mark;
                appendUtf8(mark, cps[i + 1]);
                std::string base;
                appendUtf8(base, cp);
                noteChange(t, base + mark, base);
            }
            ++i;
        }
        const int b = ansiFromUnicode(cp);
        if (b >= 0) {
            t.ansi += static_cast<char>(b);
            continue;
        }
        if (const char* plain = plainForm(cp)) {
            t.ansi += ansiFromUtf8(plain);
            std::string from;
            appendUtf8(from, cp);
            noteChange(t, from, plain);
        } else if (isCombiningMark(cp)) {
            noteChange(t, original, "");
        } else {
            t.ansi += '?';
            std::string from;
            appendUtf8(from, cp);
            noteChange(t, from, "?");
        }
    }
    return t;
}

}  // namespace exchange
