// SPDX-License-Identifier: GPL-3.0-or-later
// Injected faults of the store's file operations, for the tests of its
// failure paths.
#pragma once

#include <vector>

#include "base/file_ops.h"

// While it lives, the nth file operation of kind `op` fails with `error`.
struct Fault {
    static inline fileops::Op op;
    static inline int nth = 0, seen = 0, error = 0;
    static int hook(fileops::Op o) {
        if (o != op) return 0;
        return ++seen == nth ? error : 0;
    }
    Fault(fileops::Op o, int n, int e) {
        op = o, nth = n, seen = 0, error = e;
        fileops::hook = &Fault::hook;
    }
    ~Fault() { fileops::hook = nullptr; }
};

// While it lives, the kinds of file operation made, in order.
struct OpLog {
    static inline std::vector<fileops::Op> ops;
    OpLog() {
        ops.clear();
        fileops::hook = [](fileops::Op o) {
            ops.push_back(o);
            return 0;
        };
    }
    ~OpLog() { fileops::hook = nullptr; }
};
