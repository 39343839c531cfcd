// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation's state in the identity store's database beside the
// address file ("NAME.ADB.uid"): the account (never its password), the
// sync token and, for each shared card, its href, ETag, base record and
// the server's card text; the records a run is about to append to the file
// or to write to the server.
// Tables of its own; one transaction per commit.
#pragma once

#include <string>

#include "base/system_error.h"
#include "sync/state.h"

#include <functional>

struct sqlite3;
namespace store::sql {
class Statement;
}

namespace davsync {

class DbState : public SyncState {
public:
    ~DbState() override;
    // Opens (and where needed creates the tables in) the database beside
    // the address file.  0, or EIO with error() saying why (also for tables
    // of a newer version than SYNC_TABLES_VERSION, which are not used).
    int open(const std::string& addressFile);
    static constexpr long long SYNC_TABLES_VERSION = 2;

    bool account(Account& out) override;
    std::string token() override;
    std::vector<SharedCard> cards() override;
    int commit(const Account& account, const std::string& token, const std::vector<SharedCard>& put,
               const std::vector<std::string>& removedUids) override;
    int expect(const std::vector<LocalCard>& added) override;
    std::vector<LocalCard> expected() override;
    int sending(const std::vector<SentCard>& cards) override;
    std::vector<SentCard> sent() override;
    const syserr::Error& error() const { return error_; }

private:
    int fail(const char* what);
    int checkVersion();
    int migrate(long long from);
    int note(const char* sql, std::size_t count, const std::function<void(store::sql::Statement&, std::size_t)>& bind);
    sqlite3* db_ = nullptr;
    std::string path_;
    syserr::Error error_;
};

}  // namespace davsync
