// SPDX-License-Identifier: GPL-3.0-or-later
// An exchange file read a line at a time.
#include "exchange/lines.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace exchange {

namespace {

constexpr std::size_t BLOCK = 65536;

// The first CR or LF at `i` or behind it, else `size`: sixteen bytes at a
// look, as a card's lines are a few dozen bytes each.
std::size_t lineEnd(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
    return i;
}

}  // namespace

LineReader::LineReader(int fd) : fd_(fd) {}
LineReader::LineReader(std::string_view bytes) : memory_(bytes) {}
LineReader::~LineReader() = default;

bool LineReader::fill() {
    if (eof_) return false;
    // What is consumed goes, so the buffer never holds more than a line
    // and a block.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        passed_ += pos_;
        pos_ = 0;
    }
    char block[BLOCK];
    std::size_t n = 0;
    if (fd_ >= 0) {
        for (;;) {
            const ssize_t r = ::read(fd_, block, sizeof block);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error_ = errno;
                eof_ = true;
                return false;
            }
            n = static_cast<std::size_t>(r);
            break;
        }
    } else {
        n = std::min(sizeof block, memory_.size() - memoryPos_);
        std::memcpy(block, memory_.data() + memoryPos_, n);
        memoryPos_ += n;
    }
    if (n == 0) {
        eof_ = true;
        if (utf16_ && utf16_->pending()) error_ = EILSEQ;
        return false;
    }
    if (utf16_) {
        if (!utf16_->decode(std::string_view(block, n), buf_)) {
            error_ = EILSEQ;
            eof_ = true;
            return false;
        }
    } else {
        buf_.append(block, n);
    }
    return true;
}

// The byte order mark, or a UTF-16 file's zero bytes: "B\0E\0" is the start
// of "BEGIN" and "N\0a\0" of a table's "Name" in UTF-16LE.
void LineReader::start() {
    started_ = true;
    while (buf_.size() < 4 && fill()) {
    }
    const auto at = [&](std::size_t i) { return i < buf_.size() ? static_cast<unsigned char>(buf_[i]) : 0x100u; };
    bool bigEndian = false;
    std::size_t skip = 0;
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        pos_ = 3;
        return;
    }
    if (at(0) == 0xFF && at(1) == 0xFE) {
        skip = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        skip = 2;
        bigEndian = true;
    } else if (at(0) != 0 && at(0) < 0x80 && at(1) == 0 && at(2) != 0 && at(2) < 0x80 && at(3) == 0) {
        skip = 0;
    } else if (at(0) == 0 && at(1) != 0 && at(1) < 0x80 && at(2) == 0 && at(3) != 0 && at(3) < 0x80) {
        bigEndian = true;
    } else {
        return;
    }
    // From here on every byte read goes through the decoder, the ones
    // already read first.
    const std::string raw = buf_.substr(skip);
    buf_.clear();
    pos_ = 0;
    utf16_ = std::make_unique<Utf16Decoder>(bigEndian);
    if (!utf16_->decode(raw, buf_)) {
        error_ = EILSEQ;
        eof_ = true;
    }
}

std::string_view LineReader::head() {
    if (!started_) start();
    while (buf_.size() - pos_ < BLOCK && fill()) {
    }
    return std::string_view(buf_).substr(pos_);
}

void LineReader::stop(std::string why) {
    stopped_ = std::move(why);
    error_ = EFBIG;
    eof_ = true;
}

bool LineReader::next(Line& line) {
    if (!started_) start();
    if (!stopped_.empty()) return false;
    line.text.clear();
    line.tooLong = false;
    std::size_t scan = pos_;
    const std::uint64_t lineStart = offset();
    for (;;) {
        const char* data = buf_.data();
        const std::size_t size = buf_.size();
        const std::size_t i = lineEnd(data, scan, size);
        if (i < size) {
            std::size_t endLength = 1;
            if (data[i] == '\r') {
                // CR LF and CR CR LF need the bytes behind the CR.
                if (i + 2 >= size && !eof_) {
                    const std::size_t offset = i - pos_;
                    fill();
                    scan = pos_ + offset;
                    continue;
                }
                if (i + 1 < size && data[i + 1] == '\n') endLength = 2;
                else if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') endLength = 3;
            }
            if (!line.tooLong) {
                const std::size_t length = i - pos_;
                if (line.text.size() + length > MAX_LINE) {
                    line.text.append(buf_, pos_, MAX_LINE - line.text.size());
                    line.tooLong = true;
                } else {
                    line.text.append(buf_, pos_, length);
                }
            }
            pos_ = i + endLength;
            line.number = ++number_;
            line.begin = lineStart;
            line.end = offset();
            return true;
        }
        // No line end in the buffer: a line too long is kept only up to
        // the limit, the rest passed by.
        if (size - pos_ > MAX_LINE || line.tooLong) {
            if (!line.tooLong) {
                line.text.append(buf_, pos_, MAX_LINE - line.text.size());
                line.tooLong = true;
            }
            pos_ = size;
            if (offset() - lineStart > MAX_RUN) {
                stop("keine Zeile endet in " + std::to_string(MAX_RUN >> 20) + " MiB; keine Adressen");
                return false;
            }
        }
        const std::size_t offset = size - pos_;
        if (!fill()) {
            if (pos_ >= buf_.size() && !line.tooLong) return false;
            if (!line.tooLong) line.text.append(buf_, pos_, std::string::npos);
            pos_ = buf_.size();
            if (error_ != 0) return false;
            line.number = ++number_;
            line.begin = lineStart;
            line.end = passed_ + pos_;
            return true;
        }
        scan = pos_ + offset;
    }
}

}  // namespace exchange
