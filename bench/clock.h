// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' one clock: milliseconds on the monotonic clock.
#pragma once

#include <time.h>

inline double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
