// SPDX-License-Identifier: GPL-3.0-or-later
// The search's options on the command line: "--name=T" … "--telefon=T",
// "--email=T" and "--firma=T" and "--deleted", for every command that
// picks addresses by the window's search rules.
#pragma once

#include <string>
#include <string_view>

#include "search/search.h"

namespace ops {

struct SearchOptions {
    SearchCriteria criteria{};  // Windows-1252, as the search dialog fills it
    // "--email=T", "--firma=T": UTF-8, matched in the record's whole card.
    std::string email, firma;
    bool includeDeleted = false;
    // Whether any criterion is given.
    bool any() const;
};

enum class OptionParse {
    Taken,    // the argument was a search option and is in `options`
    NotMine,  // the argument is no search option
    Failed,   // a search option with a bad value; `error` says why, in German
};

// Takes one argument ("--name=Meier", "--deleted") into `options`.  The text
// is the user's UTF-8 (or, where it is no UTF-8, Windows-1252 bytes as they
// stand); it must fit the field as the search dialog's edit would hold it.
OptionParse takeSearchOption(std::string_view arg, SearchOptions& options, std::string& error);

}  // namespace ops
