// SPDX-License-Identifier: GPL-3.0-or-later
// SQLite as the store's files use it: the library loaded when a store is
// first opened (dlopen), not when the program starts, and one statement
// type that finalizes itself.  The header needs only sqlite3.h to build.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/shared_library.h"

namespace store::sql {

// The part of SQLite's interface the store uses.
#define STORE_SQLITE_FUNCTIONS(F)          \
    F(open_v2, sqlite3_open_v2)            \
    F(close, sqlite3_close)                \
    F(exec, sqlite3_exec)                  \
    F(prepare_v2, sqlite3_prepare_v2)      \
    F(step, sqlite3_step)                  \
    F(reset, sqlite3_reset)                \
    F(finalize, sqlite3_finalize)          \
    F(bind_int64, sqlite3_bind_int64)      \
    F(bind_text, sqlite3_bind_text)        \
    F(bind_blob, sqlite3_bind_blob)        \
    F(column_int64, sqlite3_column_int64)  \
    F(column_text, sqlite3_column_text)    \
    F(column_blob, sqlite3_column_blob)    \
    F(column_bytes, sqlite3_column_bytes)  \
    F(errmsg, sqlite3_errmsg)              \
    F(errcode, sqlite3_errcode)            \
    F(busy_timeout, sqlite3_busy_timeout)  \
    F(system_errno, sqlite3_system_errno)
DYNLIB_TABLE(Api, "libsqlite3.so.0", STORE_SQLITE_FUNCTIONS);

// Loaded on the first call; null when libsqlite3.so.0 or one of its
// functions is missing.
const Api* api();

// A prepared statement, finalized when it goes.  Values bound by
// reference (blob, text) must outlive the statement's next step.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepared; false when SQLite refused the text (the connection's
    // error then says why).
    bool ok() const { return s_ != nullptr; }
    // SQLITE_ROW, SQLITE_DONE or a failure's code.
    int step();
    // Ready to run again, its values still bound.
    void reset();

    Statement& bind(int i, std::int64_t v);
    Statement& bindBlob(int i, const void* data, std::size_t size);
    Statement& bindText(int i, std::string_view text);

    std::int64_t integer(int column) const;
    // A blob's or text's bytes, valid until the next step or reset.
    std::string_view bytes(int column) const;

private:
    sqlite3_stmt* s_ = nullptr;
};

}  // namespace store::sql
