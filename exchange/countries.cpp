// SPDX-License-Identifier: GPL-3.0-or-later
// Countries: the codes of the address files and the countries' names.
#include "exchange/countries.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace exchange {

namespace {

struct Country {
    const char* code;    // as the address files keep it
    const char* german;  // the name written out, UTF-8
    const char* others;  // further names and ISO codes, separated by '|'
};

// The old codes come first in every look-up, so "ET" (Egypt's plate) is
// never taken for the ISO code of Ethiopia.
constexpr Country countries[] = {
    {"D", "Deutschland", "Germany|Bundesrepublik Deutschland|BRD|DE|DEU"},
    {"A", "Österreich", "Austria|AT|AUT"},
    {"CH", "Schweiz", "Switzerland|Suisse|Svizzera|CHE"},
    {"FL", "Liechtenstein", "LI|LIE"},
    {"F", "Frankreich", "France|FR|FRA"},
    {"I", "Italien", "Italy|Italia|IT|ITA"},
    {"NL", "Niederlande", "Netherlands|The Netherlands|Holland|NLD"},
    {"B", "Belgien", "Belgium|BE|BEL"},
    {"L", "Luxemburg", "Luxembourg|LU|LUX"},
    {"DK", "Dänemark", "Denmark|DNK"},
    {"S", "Schweden", "Sweden|SE|SWE"},
    {"N", "Norwegen", "Norway|NO|NOR"},
    {"FIN", "Finnland", "Finland|FI"},
    {"IS", "Island", "Iceland|ISL"},
    {"GB", "Großbritannien", "Vereinigtes Königreich|United Kingdom|Great Britain|England|Schottland|Scotland|Wales|UK|GBR"},
    {"IRL", "Irland", "Ireland|IE"},
    {"E", "Spanien", "Spain|España|ES|ESP"},
    {"P", "Portugal", "PT|PRT"},
    {"GR", "Griechenland", "Greece|GRC"},
    {"M", "Malta", "MT|MLT"},
    {"CY", "Zypern", "Cyprus|CYP"},
    {"MC", "Monaco", "MCO"},
    {"AND", "Andorra", "AD"},
    {"RSM", "San Marino", "SM|SMR"},
    {"V", "Vatikanstadt", "Vatikan|Vatican|Vatican City|VA|VAT"},
    {"PL", "Polen", "Poland|Polska|POL"},
    {"CZ", "Tschechien", "Tschechische Republik|Czech Republic|Czechia|CZE"},
    {"SK", "Slowakei", "Slovakia|SVK"},
    {"H", "Ungarn", "Hungary|HU|HUN"},
    {"SLO", "Slowenien", "Slovenia|SI|SVN"},
    {"HR", "Kroatien", "Croatia|HRV"},
    {"BIH", "Bosnien und Herzegowina", "Bosnien-Herzegowina|Bosnia and Herzegovina|BA"},
    {"SRB", "Serbien", "Serbia|RS"},
    {"MNE", "Montenegro", "ME"},
    {"MK", "Nordmazedonien", "Mazedonien|North Macedonia|Macedonia|MKD"},
    {"AL", "Albanien", "Albania|ALB"},
    {"RO", "Rumänien", "Romania|ROU"},
    {"BG", "Bulgarien", "Bulgaria|BGR"},
    {"TR", "Türkei", "Turkey|Türkiye|TUR"},
    {"EST", "Estland", "Estonia|EE"},
    {"LV", "Lettland", "Latvia|LVA"},
    {"LT", "Litauen", "Lithuania|LTU"},
    {"BY", "Belarus", "Weißrussland|BLR"},
    {"UA", "Ukraine", "UKR"},
    {"MD", "Moldau", "Moldawien|Moldova|MDA"},
    {"RUS", "Russland", "Russia|Russische Föderation|Russian Federation|RU"},
    {"IL", "Israel", "ISR"},
    {"ET", "Ägypten", "Egypt|EG|EGY"},
    {"MA", "Marokko", "Morocco|MAR"},
    {"TN", "Tunesien", "Tunisia|TUN"},
    {"ZA", "Südafrika", "South Africa|ZAF"},
    {"USA", "Vereinigte Staaten", "Vereinigte Staaten von Amerika|United States|United States of America|Amerika|US"},
    {"CDN", "Kanada", "Canada|CA|CAN"},
    {"MEX", "Mexiko", "Mexico|MX"},
    {"BR", "Brasilien", "Brazil|Brasil|BRA"},
    {"RA", "Argentinien", "Argentina|AR|ARG"},
    {"RCH", "Chile", "CL|CHL"},
    {"IND", "Indien", "India|IN"},
    {"J", "Japan", "JP|JPN"},
    {"AUS", "Australien", "Australia|AU"},
    {"NZ", "Neuseeland", "New Zealand|NZL"},
};

// The form names are compared in: blanks around it dropped, letters in
// lower case (the Latin-1 capitals of UTF-8 too), umlauts and ß written
// out, so "ÖSTERREICH", "Oesterreich" and "österreich" are one name.
std::string comparable(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out;
    out.reserve(s.size() + 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            ++i;
            switch (d) {
                case 0xA4: out += "ae"; break;
                case 0xB6: out += "oe"; break;
                case 0xBC: out += "ue"; break;
                case 0x9F: out += "ss"; break;
                default: out += static_cast<char>(0xC3); out += static_cast<char>(d);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The table's names in the form they are compared in, made once: every
// card of an import asks for its country.
struct ComparableNames {
    std::vector<std::string> codes, germans;
    std::vector<std::pair<std::string, std::string_view>> others;  // name, code
};

const ComparableNames& comparableNames() {
    static const ComparableNames names = [] {
        ComparableNames n;
        for (const Country& c : countries) {
            n.codes.push_back(comparable(c.code));
            n.germans.push_back(comparable(c.german));
        }
        for (const Country& c : countries) {
            std::string_view rest = c.others;
            while (!rest.empty()) {
                const std::size_t bar = rest.find('|');
                n.others.emplace_back(comparable(rest.substr(0, bar)), c.code);
                if (bar == std::string_view::npos) break;
                rest.remove_prefix(bar + 1);
            }
        }
        return n;
    }();
    return names;
}

}  // namespace

std::string_view countryName(std::string_view code) {
    for (const Country& c : countries)
        if (code == c.code) return c.german;
    return {};
}

std::string_view countryCode(std::string_view name) {
    const std::string wanted = comparable(name);
    if (wanted.empty()) return {};
    const ComparableNames& names = comparableNames();
    for (std::size_t i = 0; i < std::size(countries); ++i)
        if (wanted == names.codes[i]) return countries[i].code;
    for (std::size_t i = 0; i < std::size(countries); ++i)
        if (wanted == names.germans[i]) return countries[i].code;
    for (const auto& [other, code] : names.others)
        if (wanted == other) return code;
    return {};
}

}  // namespace exchange
