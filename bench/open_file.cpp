// SPDX-License-Identifier: GPL-3.0-or-later
// How long opening an address file takes, from the file dialog's OK to the
// record count: the address file component's open, timed inside the
// process (the benchmark compares a large file with a small one).
//
//   open_file FILE     prints the milliseconds
#include <time.h>

#include <cstdio>
#include <cstring>

#include "bench/clock.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_file FILE\n");
        return 2;
    }
    store::AddressFile file;
    const double start = nowMs();
    const int e = file.open(argv[1]);
    const std::int32_t count = file.recordCount();
    const double end = nowMs();
    if (e != 0) {
        std::fprintf(stderr, "open_file: %s: %s\n", argv[1], std::strerror(e));
        return 1;
    }
    std::fprintf(stderr, "%d records\n", static_cast<int>(count));
    std::printf("%.4f\n", end - start);
    return 0;
}
