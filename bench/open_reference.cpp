// SPDX-License-Identifier: GPL-3.0-or-later
// The least an open of an address file must do to show its record count:
// open the file and ask for its size, timed inside the process on the same
// clock as open_file.
//
//   open_reference FILE     prints the milliseconds
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/clock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_reference FILE\n");
        return 2;
    }
    const double start = nowMs();
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    const long long count = ok ? st.st_size / 304 : 0;
    const double end = nowMs();
    if (!ok) {
        std::fprintf(stderr, "open_reference: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "%lld records\n", count);
    std::printf("%.4f\n", end - start);
    return 0;
}
