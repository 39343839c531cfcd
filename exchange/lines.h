// SPDX-License-Identifier: GPL-3.0-or-later
// An exchange file read a line at a time, from a descriptor or from bytes
// in memory: the readers never hold more of it than one card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/charset.h"

namespace exchange {

// The limits of what the readers take: a logical line (a vCard line with
// its folded continuations, a table's line with the lines of its quoted
// cells) and a whole card.  What goes beyond is refused as its card, the
// rest of the file is read on.
constexpr std::size_t MAX_LINE = std::size_t(1) << 20;  // 1 MiB
constexpr std::size_t MAX_CARD = std::size_t(1) << 24;  // 16 MiB
// The lines of one card and the cells of one table line: beyond them a
// card is no address book's any more.
constexpr std::size_t MAX_CARD_LINES = 10000;
// A source that holds no line end, or no card, in this many bytes is no
// exchange file (a device, a disk image): reading stops there.
constexpr std::uint64_t MAX_RUN = std::uint64_t(64) << 20;  // 64 MiB
constexpr std::size_t MAX_CELLS = 1000;

struct Line {
    std::string text;  // without its line end
    std::size_t number = 0;  // 1 for the file's first line
    // The line was longer than MAX_LINE: `text` holds its start only.
    bool tooLong = false;
    // Where the line and its line end stand in the text read (UTF-8 where
    // the file was UTF-16): the offsets of its first byte and of the byte
    // behind its end.
    std::uint64_t begin = 0, end = 0;
};

// Physical lines.  LF, CR LF, CR and CR CR LF (an iPhone's) each end one
// line.  A UTF-8 byte order mark is passed by; a UTF-16 file (by its byte
// order mark, or by the zero bytes of its first letters) is read as UTF-8.
class LineReader {
public:
    // Reads from `fd` (not closed here).
    explicit LineReader(int fd);
    // Reads the bytes (which must outlive the reader).
    explicit LineReader(std::string_view bytes);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The file's first bytes (up to 64 KiB, fewer where the file is
    // shorter), as UTF-8 where the file is UTF-16, for guessing its format.
    std::string_view head();
    // The next line; false at the end of the file or on a failed read
    // (then error() is its errno, or EILSEQ for broken UTF-16).
    bool next(Line& line);
    int error() const { return error_; }
    // Why reading stopped before the end (a line without an end in
    // MAX_RUN bytes, or what stop() was told), in German; empty when it
    // did not.  error() is then EFBIG.
    const std::string& stopped() const { return stopped_; }
    void stop(std::string why);
    // The bytes of the source passed by so far.
    std::uint64_t offset() const { return passed_ + pos_; }
    // Whether the file was UTF-16: its text is UTF-8 now, whatever
    // character set its cards name.
    bool wasUtf16() const { return utf16_ != nullptr; }

private:
    bool fill();  // more bytes into buf_; false at the end
    void start();

    int fd_ = -1;
    std::string_view memory_;
    std::size_t memoryPos_ = 0;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool started_ = false;
    int error_ = 0;
    std::string stopped_;
    std::uint64_t passed_ = 0;  // bytes dropped from the buffer's front
    std::size_t number_ = 0;
    std::unique_ptr<Utf16Decoder> utf16_;
};

}  // namespace exchange
