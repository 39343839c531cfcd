// SPDX-License-Identifier: GPL-3.0-or-later
// A card's whole text as the identity store keeps it beside its record:
// vCard 4.0 in UTF-8, every property the card was read with (groups,
// parameters, X- properties, pictures) but the card's version, UID and
// REV, which are the record's own.  2.1's quoted-printable values, bare
// types and character sets and the inline pictures of 2.1 and 3.0 are
// written in 4.0's forms, so that every later reader takes one syntax.
#pragma once

#include <string>
#include <string_view>

#include "exchange/vcard_lines.h"

namespace exchange {

class CardText {
public:
    // Begins a new card.
    void start();
    // A property: `line` is the logical line `p` was parsed from, `value`
    // its value in UTF-8, still escaped as the card's version escapes.
    void add(std::string_view line, const Property& p, std::string_view value, bool v21);
    // A picture, a sound or a key: inline data (BASE64 or "b") becomes a
    // data URI, a reference stays as it is.
    void addBinary(std::string_view line, const Property& p, bool v21);
    // The card's text, ended; empty where nothing but the card's frame was
    // read.
    std::string finish();

private:
    std::string text_;
    std::string line_;  // the content line being made, unfolded
    bool any_ = false;
    void head(std::string_view line, const Property& p, bool binary);
    void endLine();
};

}  // namespace exchange
