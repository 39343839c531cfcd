// SPDX-License-Identifier: GPL-3.0-or-later
// Output in large pieces to a descriptor.
#include "ops/output.h"

#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

namespace ops {

Output::~Output() { finish(); }

void Output::put(std::string_view s) {
    if (error_ != 0) return;
    // Output to a standard output that was closed would be lost unseen.
    if (fd_ == 1 && syserr::wasClosedAtStart(1)) {
        error_ = EBADF;
        return;
    }
    if (s.size() >= (1u << 16)) {
        // A large piece (a block of an export) goes out as it is, not
        // copied first.
        flush();
        writeAll(s);
        return;
    }
    buffer_.append(s);
    if (buffer_.size() >= (1u << 20)) flush();
}

void Output::writeAll(std::string_view s) {
    std::size_t done = 0;
    while (error_ == 0 && done < s.size()) {
        const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
}

void Output::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

int Output::finish() {
    flush();
    return error_;
}

}  // namespace ops
