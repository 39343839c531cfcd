// SPDX-License-Identifier: GPL-3.0-or-later
// The exports' way of writing text: straight into a string through a
// pointer, room made in large steps, so that the many small pieces of a card
// (a property's name, a separator, an escaped value) cost no call each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace exchange {

class TextWriter {
public:
    // Appends to `out`; while writing, `out` holds spare room behind the
    // text, which the destructor (or `done`) cuts off.
    explicit TextWriter(std::string& out) : out_(out), begin_(out.size()) {
        p_ = out_.data() + out_.size();
        end_ = p_;
    }
    // Appends to the text of `length` bytes at the start of `out`, which
    // is as long as the longest text it held: its room is written over
    // without being filled first.  `length` is the text's length again at
    // the end; `out` is never made shorter.
    TextWriter(std::string& out, std::size_t& length) : out_(out), begin_(length), length_(&length) {
        p_ = out_.data() + length;
        end_ = out_.data() + out_.size();
    }
    ~TextWriter() { done(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // At least `n` bytes of room at `at()`; what is written there is taken
    // by `advance`.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
        return p_;
    }
    char* at() const { return p_; }
    void advance(char* to) { p_ = to; }

    [[gnu::always_inline]] void put(char c) { *room(1) = c, ++p_; }
    // The pieces are short: copied byte by byte, without a call.
    [[gnu::always_inline]] void put(std::string_view s) {
        char* p = room(s.size());
        for (const char c : s) *p++ = c;
        p_ = p;
    }

    // Position of the end as an offset into the string, and back to it.
    std::size_t offset() const { return static_cast<std::size_t>(p_ - out_.data()); }
    char* pointer(std::size_t offset) const { return out_.data() + offset; }

    void done() {
        if (length_ != nullptr) {
            *length_ = offset();
            return;
        }
        out_.resize(offset());
        p_ = end_ = out_.data() + out_.size();
    }

private:
    std::string& out_;
    std::size_t begin_;  // the text's length when the writer began
    std::size_t* length_ = nullptr;  // where the text's length is kept apart
    char* p_;
    char* end_;

    // The string's storage grows by doubling; its length by as much as this
    // writer has written so far (the room is filled with zeros first, and a
    // writer of one card must not fill the room of a whole export).
    void grow(std::size_t n) {
        const std::size_t at = offset();
        const std::size_t want = at + std::max(n + 256, at - begin_);
        if (want > out_.capacity()) out_.reserve(std::max(want, 2 * out_.capacity()));
        if (want > out_.size()) out_.resize(want);
        p_ = out_.data() + at;
        end_ = out_.data() + out_.size();
    }
};

}  // namespace exchange
