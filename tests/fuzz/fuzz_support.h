// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: the program's layer started headless with a
// scripted user, in a directory of its own; a broken rule or a surprise of
// the seam ends the run with its text (as a crash, which the fuzzer keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Once per process: the application, the scripted user, the directory.
void start();
// The directory the target works in (also the current directory and the
// home of the desktop's settings).
const std::string& workDir();
[[noreturn]] void fail(const std::string& what);
// Bytes made readable for a failure's text: printable ASCII as it stands,
// everything else as \xHH.
std::string escaped(const void* bytes, std::size_t n);

// Takes bytes off the front of the input; what is missing reads as zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void take(void* to, std::size_t n);
    std::uint8_t byte();
    std::size_t left() const { return size_ - at_; }
    std::string rest();

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                                                       \
    do {                                                                                  \
        if (!(condition)) ::fuzz::fail(std::string(#condition) + ": " + std::string(what)); \
    } while (0)
