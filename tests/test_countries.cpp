// SPDX-License-Identifier: GPL-3.0-or-later
// The country table: names of every common spelling to the old files'
// codes, and the codes back to the German names.
#include <gtest/gtest.h>

#include <string>

#include "exchange/countries.h"

namespace {

TEST(Countries, NamesAndIsoCodesGiveTheOldCodes) {
    const struct {
        const char* name;
        const char* code;
    } cases[] = {
        {"Deutschland", "D"},     {"GERMANY", "D"},         {"DE", "D"},
        {"deu", "D"},             {"Österreich", "A"},      {"ÖSTERREICH", "A"},
        {"Oesterreich", "A"},     {"AT", "A"},              {"  Schweiz ", "CH"},
        {"ch", "CH"},             {"Großbritannien", "GB"}, {"Grossbritannien", "GB"},
        {"United Kingdom", "GB"}, {"FIN", "FIN"},           {"Dänemark", "DK"},
        // An old code wins over an ISO code of the same letters.
        {"ET", "ET"},             {"Ägypten", "ET"},        {"US", "USA"},
        {"Atlantis", ""},         {"", ""},                 {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange::countryCode(c.name), c.code) << c.name;
}

TEST(Countries, CodesGiveTheGermanNameAndBack) {
    for (const char* code : {"D", "A", "CH", "GB", "ET", "USA", "RUS", "FL"}) {
        const std::string name(exchange::countryName(code));
        ASSERT_FALSE(name.empty()) << code;
        EXPECT_EQ(exchange::countryCode(name), code) << name;
    }
    EXPECT_EQ(exchange::countryName("A"), "Österreich");
    EXPECT_EQ(exchange::countryName("XY"), "");
    EXPECT_EQ(exchange::countryName(""), "");
}

}  // namespace
