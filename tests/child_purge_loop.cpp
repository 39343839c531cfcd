// SPDX-License-Identifier: GPL-3.0-or-later
// Purges an address file again and again, as a second program beside the
// ones that write it, and says on stdout how each purge ended:
//
//   purged KEPT        the purge ran to its end
//   failed ERRNO       it did not (the file is as it was)
//
//   child_purge_loop FILE TIMES PAUSE_MS
//
// Exit status 0 when every purge ran to its end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "store/address_file.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE TIMES PAUSE_MS\n", argv[0]);
        return 2;
    }
    const int times = std::atoi(argv[2]);
    const auto pause = std::chrono::milliseconds(std::atoi(argv[3]));
    store::AddressFile file;
    if (file.open(argv[1]) != 0) return 3;
    file.setLockWait(store::WAIT_FOREVER);
    bool all = true;
    for (int i = 0; i < times; ++i) {
        if (i > 0) std::this_thread::sleep_for(pause);
        store::AddressFile::PurgeResult result;
        int error = file.purge(nullptr, result);
        // Another program purged it first: this one purges what is there now.
        for (int again = 0; error == store::FILE_REPLACED && again < 10; ++again) {
            error = file.reopen();
            if (error == 0) error = file.purge(nullptr, result);
        }
        if (error == 0 && result.durable)
            std::printf("purged %d\n", result.kept);
        else
            std::printf("failed %d\n", error), all = false;
        std::fflush(stdout);
    }
    return all ? 0 : 4;
}
