// SPDX-License-Identifier: GPL-3.0-or-later
// A shared library loaded when it is first needed (dlopen) and the
// functions taken from it by name, so that a program that never needs it
// does not pay for its load (SQLite, libsecret, CUPS's library).  The
// library stays loaded for the rest of the process.  No Qt.
#pragma once

#include <dlfcn.h>

namespace dynlib {

class Library {
public:
    explicit Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

    // The function `name` into `fn` (null where the library or the
    // function is missing).
    template <typename Fn>
    void take(Fn& fn, const char* name) {
        fn = handle_ != nullptr ? reinterpret_cast<Fn>(::dlsym(handle_, name)) : nullptr;
        complete_ = complete_ && fn != nullptr;
    }
    // The library is there and every function asked for was found.
    bool complete() const { return handle_ != nullptr && complete_; }

private:
    void* handle_;
    bool complete_ = true;
};

}  // namespace dynlib
