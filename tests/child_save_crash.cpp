// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address file and saves a card over record 2 (or, with "append",
// behind the last one), ending itself hard (SIGKILL, as a crash or kill -9
// would) just before its Nth file operation of the save.
//
//   child_save_crash FILE N [append]      N = 0: never; the save runs to its end
//
// The card saved is journalCard() of tests/support/fixtures.h.  Exit status
// 0 after a complete save; the kinds of file operation the save made are
// printed on stdout, one number a line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_ops.h"
#include "store/address_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/file_faults.h"

namespace {

long stopAt = 0;
std::vector<fileops::Op> operations;

int countAndStop(fileops::Op op) {
    operations.push_back(op);
    if (long(operations.size()) == stopAt) ::kill(::getpid(), SIGKILL);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE N [append]\n", argv[0]);
        return 2;
    }
    stopAt = std::atol(argv[2]);
    const bool append = argc > 3 && std::strcmp(argv[3], "append") == 0;
    store::AddressFile file;
    if (file.open(argv[1]) != 0) return 3;
    const AddressRecord card = fixtures::journalCard();
    faults::setHook(&countAndStop);
    const int error = append ? file.append(card) : file.overwrite(2, card);
    faults::setHook(nullptr);
    for (fileops::Op op : operations) std::printf("%d\n", static_cast<int>(op));
    return error == 0 ? 0 : 4;
}
