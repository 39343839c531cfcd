// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/testseam.h"

namespace fuzz {

namespace {
// Empty until start() has run, which is also how start() knows a later call from the first.
std::string dir;
}  // namespace

void start() {
    if (!dir.empty()) return;
    std::string templ = (std::filesystem::temp_directory_path() / "kartolin-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside templ itself, so the name is copied to dir only
    // afterwards.
    if (!::mkdtemp(templ.data())) fail("no working directory");
    dir = templ;
    std::filesystem::current_path(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    // Static, so the argument vector stays valid after start() returns.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    testseam::init(argc, argv);
    testseam::onFailure([](const std::string& what) { fail(what); });
}

const std::string& workDir() { return dir; }

// Does not return: the abort is what makes the fuzzer count the input as a crash.
void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// The backslash is escaped as well, so the output is unambiguous; byte 0x0A becomes \x0a.
std::string escaped(const void* bytes, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<const unsigned char*>(bytes)[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Input that runs out leaves zeros: asked for 2 bytes with 1 left, it copies 1, keeps the second 0
// and moves on by 1.
void Input::take(void* to, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(to);
    std::memset(out, 0, n);
    const std::size_t k = std::min(n, left());
    if (k) std::memcpy(out, data_ + at_, k);
    at_ += k;
}

std::uint8_t Input::byte() {
    std::uint8_t b = 0;
    take(&b, 1);
    return b;
}

std::string Input::rest() {
    std::string s(reinterpret_cast<const char*>(data_ + at_), left());
    at_ = size_;
    return s;
}

}  // namespace fuzz
