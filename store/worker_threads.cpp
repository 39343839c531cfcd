// SPDX-License-Identifier: GPL-3.0-or-later
// The number of worker threads for a pass over an address file.
#include "store/worker_threads.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace store {

int workerThreads(std::int64_t blocks) {
    if (blocks <= 2) return 0;
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) return 0;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int cpus = CPU_COUNT(&set);
    if (cpus < 2) return 0;
    return static_cast<int>(std::min<std::int64_t>({cpus, 8, blocks}));
}

}  // namespace store
