// SPDX-License-Identifier: GPL-3.0-or-later
// What the rollback journal costs: saves of one record in place, or one
// import of the records of another file, with the journal or without it,
// timed inside the process.
//
//   journal_cost save FILE N  on|off     N saves over record 2, one after another
//   journal_cost import FILE FROM on|off  the records of FROM appended to FILE
//
// Prints the milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_ops.h"
#include "bench/clock.h"
#include "store/address_file.h"
#include "store/journal.h"

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "save") != 0 && std::strcmp(argv[1], "import") != 0)) {
        std::fprintf(stderr, "usage: journal_cost save FILE N on|off | import FILE FROM on|off\n");
        return 2;
    }
    fileops::Seam withoutJournal;
    withoutJournal.withoutJournal = true;
    if (std::strcmp(argv[4], "on") != 0) fileops::install(&withoutJournal);
    store::AddressFile file;
    if (const int e = file.open(argv[2]); e != 0) {
        std::fprintf(stderr, "journal_cost: %s: %s\n", argv[2], std::strerror(e));
        return 1;
    }
    AddressRecord r;
    if (file.read(2, r) != static_cast<ssize_t>(sizeof r)) return 1;
    int e = 0;
    const double start = nowMs();
    if (std::strcmp(argv[1], "save") == 0) {
        for (long i = 0, n = std::atol(argv[3]); i < n && e == 0; ++i) {
            r.telefon[0] = static_cast<char>('0' + i % 10);
            e = file.overwrite(2, r);
        }
    } else {
        const int from = ::open(argv[3], O_RDONLY | O_CLOEXEC);
        if (from < 0) return 1;
        e = file.appendRecords(from, ::lseek(from, 0, SEEK_END) / RECORD_SIZE);
        ::close(from);
    }
    const double end = nowMs();
    if (e != 0) {
        std::fprintf(stderr, "journal_cost: %s\n", std::strerror(e));
        return 1;
    }
    std::printf("%.4f\n", end - start);
    return 0;
}
