// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/sqlite.h"

#include <utility>

namespace store::sql {

const Api* api() { return dynlib::loaded<Api>(); }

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
