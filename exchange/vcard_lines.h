// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of a vCard: content lines (group, name, parameters, value),
// their continuations (folding, 2.1's quoted-printable soft breaks and
// Android's backslash), the escapes of text values and their components.
// The import's reader, the sync's patch of a server's card and the writers
// all read and write a card through these, so that each takes a line alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/lines.h"
#include "exchange/text_writer.h"

namespace exchange {

// Only ASCII letters have a case in vCard's names and keywords: a byte of
// a UTF-8 character is compared as it is.
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upperAscii(std::string_view s);
// Compared byte by byte: every line of a card is compared with the card's
// end, so nothing is copied for it.
bool iequalsAscii(std::string_view a, std::string_view b);
// Blanks and tabs off both ends.
std::string_view trimmedBlanks(std::string_view s);

struct Param {
    std::string name;   // upper case; empty for a 2.1 bare type ("HOME")
    std::string value;  // as written, quotes removed, blanks at its ends cut
    // The parameter's text in the line as written, behind its ";".
    std::size_t from = 0, to = 0;
};

// A content line taken apart.  `value` is the raw text behind the colon:
// escapes, quoted-printable and the character set are the reader's to
// resolve.
struct Property {
    std::string name;        // upper case, without its group
    std::size_t nameAt = 0;  // where the name begins (behind "group.")
    std::vector<Param> params;
    std::string value;
    std::size_t valueAt = 0;  // where the value begins (behind the colon)

    // The group ("item1") of `line`, the text this was parsed from.
    std::string_view group(std::string_view line) const {
        return nameAt == 0 ? std::string_view() : line.substr(0, nameAt - 1);
    }
    // "group.NAME;PARAMS" as written.
    std::string_view head(std::string_view line) const { return line.substr(0, valueAt - 1); }
};

// A line of thousands of parameters is no card's: the first ones are all
// a reader looks at.
constexpr std::size_t MAX_PARAMS = 64;

// Splits a content line into name, parameters and value (the parameters
// beyond `maxParams` left out); false when no colon follows its name and
// parameters (a colon inside a quoted parameter value does not count).
bool parseContentLine(std::string_view line, Property& out, std::size_t maxParams = MAX_PARAMS);

// Whether the line is `what` ("END:VCARD"), case and blanks aside.
bool isCardLine(std::string_view line, std::string_view what);

// The parameter named so (upper case), or none.
const Param* findParam(const Property& p, std::string_view name);
// The TYPE values (TYPE=home,work or TYPE=home;TYPE=work or a bare HOME),
// upper case, at most `most`.
std::vector<std::string> typesOf(const Property& p, std::size_t most = 32);
bool isQuotedPrintable(const Property& p);
std::string decodeQuotedPrintable(std::string_view s);

// A structured value split at its unescaped semicolons, the components
// keeping their escapes; the first `most` components only (a value's
// further parts have no meaning for it).
std::vector<std::string> splitComponents(std::string_view value, std::size_t most = SIZE_MAX);
// The escapes of a text value resolved.  A list's unescaped commas become
// `comma` (", " in a street, " " between given names); vCard 2.1 knows
// only the escaped semicolon and backslash.
std::string unescapeText(std::string_view s, bool v21, std::string_view comma = ",");
// The bytes a text value escapes.
inline constexpr auto VCARD_ESCAPED = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {'\\', ',', ';', '\n', '\r'}) t[c] = true;
    return t;
}();
// A text value with the characters vCard gives a meaning escaped (3.0 and
// 4.0).  A line break is CR LF, a lone CR or a lone LF: each becomes "\n".
void escapeText(TextWriter& w, std::string_view s);
std::string escapedText(std::string_view s);

// A content line folded into lines of at most 75 octets (never inside a
// UTF-8 character), the continuations starting with a blank; no line end
// behind the last piece.
void foldLine(TextWriter& w, std::string_view line);
// The same with CR LF behind every piece.
std::string foldedLine(std::string_view line);

// The logical lines of a card: each physical line with the ones that
// continue it.  Folded lines start with a blank (2.1 keeps the blank, the
// later versions drop it); a quoted-printable value's soft line break is a
// "=" at the line's end (the next line is the value's even when it starts
// with a blank); Android's 2.1 export writes a line break inside a value
// as a backslash at the line's end, the value going on at the start of the
// next line where that line is no property of its own.
class ContentLines {
public:
    explicit ContentLines(LineReader& in) : in_(in) {}
    // The next logical line, its number the first physical line's; its
    // `begin` and `end` span every physical line it took, line ends
    // included.  `v21`: the card is vCard 2.1.
    bool next(Line& line, bool v21);
    // A line that the next call gives back first.
    void pushBack(Line line) { pushedBack_ = std::move(line); }

private:
    bool physical(Line& line);

    LineReader& in_;
    Line ahead_;  // the physical line behind the last logical one, if haveAhead_
    bool haveAhead_ = false;
    std::optional<Line> pushedBack_;
};

}  // namespace exchange
