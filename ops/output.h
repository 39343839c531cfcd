// SPDX-License-Identifier: GPL-3.0-or-later
// Output in large pieces to a descriptor.
#pragma once

#include <string>
#include <string_view>

namespace ops {

// A failed write is remembered and the rest is dropped.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    void put(std::string_view s);
    // Writes what is buffered; 0 or the errno of the first failed write.
    int finish();
    // 0, or the errno of the first failed write so far.
    int error() const { return error_; }
    int fd() const { return fd_; }

private:
    int fd_;
    int error_ = 0;
    std::string buffer_;
    void flush();
    void writeAll(std::string_view s);
};

}  // namespace ops
