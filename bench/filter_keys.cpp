// SPDX-License-Identifier: GPL-3.0-or-later
// How long the list's filter takes a keystroke: a text typed one key at a
// time, each key's scan timed from the key to its hits (as the window
// starts it), timed inside the process; with --first, from the key to the
// first hits the list shows while the scan goes on (the hits of the file's
// first blocks, or the whole answer where it comes first), looked for as
// the window looks.  The reference is one plain pass that reads every
// record once in the same blocks.
//
//   filter_keys FILE TEXT [--first]  prints the slowest key's milliseconds
//   filter_keys FILE --read          prints the plain pass's milliseconds
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "search/record_filter.h"
#include "store/address_file.h"

int main(int argc, char** argv) {
    const bool first = argc == 4 && std::strcmp(argv[3], "--first") == 0;
    if (argc != 3 && !first) {
        std::fprintf(stderr, "usage: filter_keys FILE TEXT [--first] | FILE --read\n");
        return 2;
    }
    store::AddressFile file;
    if (const int e = file.openReadOnly(argv[1]); e != 0) {
        std::fprintf(stderr, "filter_keys: %s: %s\n", argv[1], std::strerror(e));
        return 1;
    }
    const std::int32_t records = file.recordCount();
    if (std::strcmp(argv[2], "--read") == 0) {
        std::vector<AddressRecord> block(2048);
        const double start = nowMs();
        std::int64_t bytes = 0;
        for (std::int32_t first = 1; first <= records; first += 2048)
            bytes += fileops::preadAll(file.fd(), block.data(), block.size() * RECORD_SIZE, recordPosition(first));
        std::fprintf(stderr, "%lld bytes\n", static_cast<long long>(bytes));
        std::printf("%.4f\n", nowMs() - start);
        return 0;
    }
    const std::string text = ansiFromUtf8(argv[2]);
    filter::RecordFilter f;
    double slowest = 0;
    for (std::size_t keys = 1; keys <= text.size(); ++keys) {
        const double start = nowMs();
        f.start(file, records, std::string_view(text).substr(0, keys));
        std::vector<std::int32_t> shown;
        double firstAt = -1;
        while (!f.done()) {
            if (firstAt < 0 && f.moreHits(shown) && !shown.empty()) firstAt = nowMs() - start;
            ::usleep(200);
        }
        const double took = nowMs() - start;
        if (firstAt < 0) firstAt = took;
        slowest = std::max(slowest, first ? firstAt : took);
        std::fprintf(stderr, "%-24s %9zu hits, first %8.1f ms, all %8.1f ms\n", text.substr(0, keys).c_str(),
                     f.hits().size(), firstAt, took);
    }
    std::printf("%.4f\n", slowest);
    return 0;
}
