// Character sets of the exchange files and the way from Unicode into an
// address record's Windows-1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exchange {

enum class Charset { Utf8, Windows1252, Latin1, Cp850 };

// The character set of a name as users and files write it ("UTF-8",
// "windows-1252", "cp1252", "ISO-8859-1", "latin1", "CP850", "IBM850" …, any
// case); false when unknown.
bool charsetByName(std::string_view name, Charset& out);

// The bytes as UTF-8.  False for broken UTF-8 (`bad` then holds the offset
// of the first broken sequence); the single-byte sets always convert.
bool toUtf8(std::string_view bytes, Charset from, std::string& out, std::size_t* bad = nullptr);

// UTF-8 as Windows-1252, for a file written in it.  Characters it cannot
// hold become '?'; the program writes only text that came from records.
std::string windows1252FromUtf8(std::string_view utf8);

void appendUtf8(std::string& out, char32_t cp);

// UTF-8 text made Windows-1252 for a record field.  Letters with a mark
// that Windows-1252 lacks are written as their plain letter (ř as r, ł as
// l), decomposed letters are composed (u and a combining diaeresis as ü),
// and what has no plain form becomes '?'.  Every character that was not
// taken as it stands is listed once in `changes` (what it was, what it
// became; empty when it was left out).
struct RecordText {
    std::string ansi;
    std::vector<std::pair<std::string, std::string>> changes;
};
RecordText recordText(std::string_view utf8);

}  // namespace exchange
