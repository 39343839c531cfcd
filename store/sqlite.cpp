// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/sqlite.h"

#include <utility>

#include "base/shared_library.h"

namespace store::sql {

const Api* api() {
    static const Api* loaded = [] () -> const Api* {
        dynlib::Library lib("libsqlite3.so.0");
        static Api s;
        lib.take(s.open_v2, "sqlite3_open_v2");
        lib.take(s.close, "sqlite3_close");
        lib.take(s.exec, "sqlite3_exec");
        lib.take(s.prepare_v2, "sqlite3_prepare_v2");
        lib.take(s.step, "sqlite3_step");
        lib.take(s.reset, "sqlite3_reset");
        lib.take(s.finalize, "sqlite3_finalize");
        lib.take(s.bind_int64, "sqlite3_bind_int64");
        lib.take(s.bind_text, "sqlite3_bind_text");
        lib.take(s.bind_blob, "sqlite3_bind_blob");
        lib.take(s.column_int64, "sqlite3_column_int64");
        lib.take(s.column_text, "sqlite3_column_text");
        lib.take(s.column_blob, "sqlite3_column_blob");
        lib.take(s.column_bytes, "sqlite3_column_bytes");
        lib.take(s.errmsg, "sqlite3_errmsg");
        lib.take(s.errcode, "sqlite3_errcode");
        lib.take(s.busy_timeout, "sqlite3_busy_timeout");
        lib.take(s.system_errno, "sqlite3_system_errno");
        return lib.complete() ? &s : nullptr;
    }();
    return loaded;
}

Statement::Statement(sqlite3* db, const char* sql) {
    if (api()->prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
        api()->finalize(s_);
        s_ = nullptr;
    }
}

Statement::~Statement() {
    if (s_ != nullptr) api()->finalize(s_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (s_ != nullptr) api()->finalize(s_);
        s_ = std::exchange(other.s_, nullptr);
    }
    return *this;
}

int Statement::step() { return api()->step(s_); }
void Statement::reset() { api()->reset(s_); }

Statement& Statement::bind(int i, std::int64_t v) {
    api()->bind_int64(s_, i, v);
    return *this;
}

Statement& Statement::bindBlob(int i, const void* data, std::size_t size) {
    // An empty blob is still a blob, not NULL.
    static const char none = 0;
    api()->bind_blob(s_, i, size == 0 ? &none : data, int(size), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bindText(int i, std::string_view text) {
    static const char none = 0;
    api()->bind_text(s_, i, text.empty() ? &none : text.data(), int(text.size()), SQLITE_STATIC);
    return *this;
}

std::int64_t Statement::integer(int column) const { return api()->column_int64(s_, column); }

std::string_view Statement::bytes(int column) const {
    const void* p = api()->column_blob(s_, column);
    const int n = api()->column_bytes(s_, column);
    return p == nullptr || n <= 0 ? std::string_view() : std::string_view(static_cast<const char*>(p), std::size_t(n));
}

}  // namespace store::sql
