// SPDX-License-Identifier: GPL-3.0-or-later
// Character sets of the exchange files and the way from Unicode into an
// address record's Windows-1252.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exchange {

// A character set: one of the four the program converts by its own tables
// (they are the common ones, and the import's hot path), or any other the
// system's iconv knows, by the name iconv knows it by.
class Charset {
public:
    enum class Kind { Utf8, Windows1252, Latin1, Cp850, Iconv };
    static const Charset Utf8, Windows1252, Latin1, Cp850;

    Charset() = default;
    Kind kind() const { return kind_; }
    // The name as the user or the file gave it (for the report), or the
    // table's own name.
    const std::string& name() const { return name_; }
    bool operator==(const Charset& o) const { return kind_ == o.kind_ && (kind_ != Kind::Iconv || name_ == o.name_); }

private:
    Charset(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_ = Kind::Utf8;
    std::string name_ = "UTF-8";
    friend bool charsetByName(std::string_view name, Charset& out);
};

// The character set of a name as users and files write it ("UTF-8",
// "windows-1252", "cp1252", "ISO-8859-15", "us-ascii", "Shift_JIS", any
// case, every name iconv knows); false when unknown.
bool charsetByName(std::string_view name, Charset& out);

// The bytes as UTF-8.  False for bytes that are not text of that set
// (`bad` then holds the offset of the first such byte where it is known,
// else 0).
bool toUtf8(std::string_view bytes, const Charset& from, std::string& out, std::size_t* bad = nullptr);

// Whether the bytes are valid UTF-8 as they stand.
bool isUtf8(std::string_view bytes);

// A converter from UTF-16 (little or big endian) into UTF-8 that takes its
// input in pieces: a character split between two pieces is kept for the
// next one.  False at bytes that are no UTF-16.
class Utf16Decoder {
public:
    explicit Utf16Decoder(bool bigEndian);
    ~Utf16Decoder();
    Utf16Decoder(const Utf16Decoder&) = delete;
    Utf16Decoder& operator=(const Utf16Decoder&) = delete;
    bool decode(std::string_view piece, std::string& out);
    // Whether bytes of an unfinished character are left at the end.
    bool pending() const { return !carry_.empty(); }

private:
    void* cd_;
    std::string carry_;
};

// UTF-8 as Windows-1252, for a file written in it.  Characters it cannot
// hold become '?'; the program writes only text that came from records.
std::string windows1252FromUtf8(std::string_view utf8);

void appendUtf8(std::string& out, char32_t cp);

// The UTF-8 of each Windows-1252 byte (one to three bytes), for turning a
// record's text into UTF-8 a byte at a time.  `bytes` always holds three
// bytes, so that a writer may copy all three and step on by `length`.
struct Utf8Bytes {
    char bytes[3];
    unsigned char length;
};
extern const std::array<Utf8Bytes, 256> UTF8_OF_ANSI;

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
