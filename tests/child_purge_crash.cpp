// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an address file and purges it, ending itself hard (SIGKILL, as a
// crash or kill -9 would) just before its Nth file operation of the purge.
//
//   child_purge_crash FILE N      N = 0: never; the purge runs to its end
//
// Exit status 0 after a complete purge; the number of file operations the
// purge made is printed on stdout.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/address_file.h"
#include "base/file_ops.h"
#include "tests/support/file_faults.h"

namespace {

long stopAt = 0;
long operations = 0;

int countAndStop(fileops::Op) {
    if (++operations == stopAt) ::kill(::getpid(), SIGKILL);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE N\n", argv[0]);
        return 2;
    }
    stopAt = std::atol(argv[2]);
    store::AddressFile file;
    if (file.open(argv[1]) != 0) return 3;

    faults::setHook(&countAndStop);
    store::AddressFile::PurgeResult result;
    const int error = file.purge(nullptr, result);
    faults::setHook(nullptr);
    std::printf("%ld\n", operations);
    return error == 0 && result.durable ? 0 : 4;
}
