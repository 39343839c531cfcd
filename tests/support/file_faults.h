// SPDX-License-Identifier: GPL-3.0-or-later
// Injected faults of the store's file operations, for the tests of its
// failure paths.
#pragma once

#include <cstddef>
#include <vector>

#include "base/file_ops.h"

namespace faults {

// The tests' one seam: each call changes one part of it and installs it
// (none when every part is off), from the test's thread while no other
// thread makes file calls, as fileops::install asks.
inline void change(void (*part)(fileops::Seam&)) {
    static fileops::Seam seam;
    fileops::install(nullptr);
    part(seam);
    const bool any = seam.hook != nullptr || seam.recorder != nullptr || seam.writeChunkLimit != 0 || seam.withoutJournal;
    fileops::install(any ? &seam : nullptr);
}

// Makes the file calls fail where `hook` returns an errno (null: none fail).
inline void setHook(int (*hook)(fileops::Op)) {
    static int (*next)(fileops::Op);
    next = hook;
    change([](fileops::Seam& s) { s.hook = next; });
}
// Shows every file call to `recorder` (null: to none).
inline void setRecorder(void (*recorder)(const fileops::Call&)) {
    static void (*next)(const fileops::Call&);
    next = recorder;
    change([](fileops::Seam& s) { s.recorder = next; });
}
// Every write call moves at most `limit` bytes (0: all it can).
inline void setWriteChunkLimit(std::size_t limit) {
    static std::size_t next;
    next = limit;
    change([](fileops::Seam& s) { s.writeChunkLimit = next; });
}

// The address files' changes made with their journal or without it.
inline void setJournalling(bool on) {
    static bool without;
    without = !on;
    change([](fileops::Seam& s) { s.withoutJournal = without; });
}

}  // namespace faults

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
        faults::setHook(&Fault::hook);
    }
    ~Fault() { faults::setHook(nullptr); }
};

// While it lives, the kinds of file operation made, in order.
struct OpLog {
    static inline std::vector<fileops::Op> ops;
    OpLog() {
        ops.clear();
        faults::setHook([](fileops::Op o) {
            ops.push_back(o);
            return 0;
        });
    }
    ~OpLog() { faults::setHook(nullptr); }
};
