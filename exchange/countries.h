// SPDX-License-Identifier: GPL-3.0-or-later
// Countries: the short codes the address files keep in their field "land"
// (the letters of the international vehicle registration, "D", "A", "CH")
// and the countries' names.  One table, for reading names in and writing
// them out.
#pragma once

#include <string_view>

namespace exchange {

// The German name of a country code of the old files ("D" -> "Deutschland", "A" -> "Österreich"), UTF-8, or empty when unknown.
std::string_view countryName(std::string_view code);
// The code for a country's name (German or English, any case; also an ISO code), or empty when unknown.
std::string_view countryCode(std::string_view name);

}  // namespace exchange
