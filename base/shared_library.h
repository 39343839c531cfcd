// SPDX-License-Identifier: GPL-3.0-or-later
// A shared library loaded when it is first needed (dlopen) and the
// functions taken from it by name, so that a program that never needs it
// does not pay for its load (SQLite, libsecret, CUPS's library).  The
// library stays loaded for the rest of the process.  No Qt.
//
// A library's functions are declared once, as a list of (member, symbol)
// pairs, from which DYNLIB_TABLE makes the table and its loading:
//
//     #define CUPS_FUNCTIONS(F) F(getNamedDest, cupsGetNamedDest) F(freeDests, cupsFreeDests)
//     DYNLIB_TABLE(Cups, "libcups.so.2", CUPS_FUNCTIONS);
//     ...
//     if (const Cups* c = dynlib::loaded<Cups>()) c->freeDests(1, dest);
//
// Each member has the type of the symbol's own declaration (the library's
// header is needed to build, never its library to link).
#pragma once

#include <dlfcn.h>

#include <optional>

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

// The table `Table` (made by DYNLIB_TABLE), loaded from its library at the
// first call from any thread; null, then and ever after, when the library
// or one of the functions is missing.
template <typename Table>
const Table* loaded() {
    static const std::optional<Table> table = []() -> std::optional<Table> {
        Library lib(Table::library);
        Table t;
        t.takeFrom(lib);
        if (!lib.complete()) return std::nullopt;
        return t;
    }();
    return table ? &*table : nullptr;
}

}  // namespace dynlib

#define DYNLIB_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
#define DYNLIB_TAKE(member, symbol) lib.take(member, #symbol);
#define DYNLIB_TABLE(Name, soname, LIST)                            \
    struct Name {                                                   \
        static constexpr const char* library = soname;              \
        LIST(DYNLIB_MEMBER)                                         \
        void takeFrom(::dynlib::Library& lib) { LIST(DYNLIB_TAKE) } \
    }
