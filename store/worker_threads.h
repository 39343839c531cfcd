// SPDX-License-Identifier: GPL-3.0-or-later
// How many threads work beside the calling one through an address file's
// records in blocks (the export, the check, the search, the identity
// store's hashing and reading).
#pragma once

#include <cstdint>

namespace store {

// The workers for `blocks` blocks of records: none for two blocks or
// fewer, on a single processor, or under a limit on the address space
// (each thread's stack and heap reserve tens of megabytes, which would
// spend it); else one per processor the program may run on, at most
// eight (the memory's bandwidth is spent by then), and no more than there
// are blocks.
int workerThreads(std::int64_t blocks);

}  // namespace store
