// SPDX-License-Identifier: GPL-3.0-or-later
// Removes the records marked deleted from an address file, as the window's
// purge does it, through the address file component, and nothing else: the
// purge benchmark times this whole process against cp and sync.
//
//   purge_file FILE
#include <cstdio>
#include <cstring>

#include "store/address_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: purge_file FILE\n");
        return 2;
    }
    store::AddressFile file;
    if (int e = file.open(argv[1])) {
        std::fprintf(stderr, "purge_file: %s: %s\n", argv[1], std::strerror(e));
        return 1;
    }
    store::AddressFile::PurgeResult result;
    if (int e = file.purge(nullptr, result)) {
        std::fprintf(stderr, "purge_file: %s: %s\n", argv[1], std::strerror(e));
        return 1;
    }
    return 0;
}
