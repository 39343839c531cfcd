// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronisation's state in SQLite.
#include "sync/state_db.h"


#include <cerrno>
#include <cstring>

#include "base/file_ops.h"
#include "store/identity_store.h"
#include "store/sqlite.h"

namespace davsync {

using store::sql::Statement;

namespace {

// SQLite's functions, loaded by the store; open() finds them there before
// anything else is called.
const store::sql::Api& lib() { return *store::sql::api(); }

// A text column as a string (NULL: empty).
std::string column(const Statement& s, int i) { return std::string(s.bytes(i)); }

// A record column (of any other length: all zero).
void record(const Statement& s, int i, AddressRecord& r) {
    std::memset(&r, 0, sizeof r);
    if (const std::string_view b = s.bytes(i); b.size() == sizeof r) std::memcpy(&r, b.data(), sizeof r);
}

}  // namespace

DbState::~DbState() {
    if (db_ != nullptr) lib().close(db_);
}

namespace {
constexpr const char* READ = "die Abgleichsdaten können nicht gelesen werden";
constexpr const char* WRITE = "die Abgleichsdaten können nicht geschrieben werden";
constexpr const char* OPEN = "die Abgleichsdaten können nicht geöffnet werden";
}  // namespace

int DbState::fail(const char* what) {
    const int code = db_ != nullptr ? lib().errcode(db_) & 0xFF : SQLITE_CANTOPEN;
    const int sysErr = db_ != nullptr ? lib().system_errno(db_) : 0;
    error_ = {what, {}, 0, store::IdentityStore::reasonOf(code, sysErr, fileops::directoryOf(path_))};
    return EIO;
}

int DbState::open(const std::string& addressFile) {
    path_ = store::IdentityStore::pathFor(addressFile);
    const std::string& path = path_;
    if (const std::string part = store::IdentityStore::notOwnersPart(addressFile); !part.empty()) {
        error_ = syserr::Error::because(store::IdentityStore::notOwnersText(part));
        return EIO;
    }
    if (store::sql::api() == nullptr) return fail(OPEN);
    if (lib().open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK)
        return fail(OPEN);
    lib().busy_timeout(db_, 10000);
    const char* schema =
        "CREATE TABLE IF NOT EXISTS sync_account(id INTEGER PRIMARY KEY CHECK (id = 1), url TEXT, user TEXT, "
        "book TEXT, token TEXT);"
        "CREATE TABLE IF NOT EXISTS sync_card(uid TEXT PRIMARY KEY, href TEXT, etag TEXT, base BLOB, server TEXT);"
        "CREATE TABLE IF NOT EXISTS sync_expected(uid TEXT PRIMARY KEY, record BLOB);"
        "CREATE TABLE IF NOT EXISTS sync_sent(uid TEXT PRIMARY KEY, written BLOB, source BLOB);";
    if (lib().exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(WRITE);
    return checkVersion();
}

// The sync's tables have a version of their own, beside the identity
// store's (PRAGMA user_version is the store's): 1 is the tables above, 2
// adds the account's ca_file.  A store from before the version was kept
// holds version 1's tables, and so does one just made: each is brought up
// step by step.  A later version's tables are not used, nor relabelled.
int DbState::checkVersion() {
    if (lib().exec(db_, "CREATE TABLE IF NOT EXISTS sync_format(id INTEGER PRIMARY KEY CHECK (id = 1), "
                          "version INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(WRITE);
    long long version = 0;
    {
        Statement s(db_, "SELECT version FROM sync_format WHERE id = 1");
        if (!s.ok()) return fail(READ);
        if (s.step() == SQLITE_ROW) version = s.integer(0);
    }
    if (version > SYNC_TABLES_VERSION) {
        error_ = syserr::Error::because("die Abgleichsdaten haben ein neueres Format (Version " +
                                        std::to_string(version) + ") als dieses Programm; nicht verwendet");
        return EIO;
    }
    if (version == SYNC_TABLES_VERSION) return 0;
    return migrate(version == 0 ? 1 : version);
}

// From version `from` to the present one, in one transaction: a run that
// stops in between leaves the older version as it was.
int DbState::migrate(long long from) {
    if (lib().exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(WRITE);
    bool ok = true;
    if (from < 2) ok = lib().exec(db_, "ALTER TABLE sync_account ADD COLUMN ca_file TEXT", nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
    {
        Statement set(db_, "INSERT OR REPLACE INTO sync_format(id, version) VALUES(1, ?)");
        ok = ok && set.ok();
        if (ok) {
            set.bind(1, SYNC_TABLES_VERSION);
            ok = set.step() == SQLITE_DONE;
        }
    }
    if (!ok || lib().exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int e = fail(WRITE);
        lib().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    }
    return 0;
}

bool DbState::account(Account& out) {
    Statement s(db_, "SELECT url, user, book, ca_file FROM sync_account WHERE id = 1");
    if (!s.ok() || s.step() != SQLITE_ROW) return false;
    out = {column(s, 0), column(s, 1), column(s, 2), column(s, 3)};
    return !out.bookUrl.empty();
}

std::string DbState::token() {
    Statement s(db_, "SELECT token FROM sync_account WHERE id = 1");
    return s.ok() && s.step() == SQLITE_ROW ? column(s, 0) : std::string();
}

std::vector<SharedCard> DbState::cards() {
    std::vector<SharedCard> out;
    Statement s(db_, "SELECT uid, href, etag, base, server FROM sync_card");
    while (s.ok() && s.step() == SQLITE_ROW) {
        SharedCard c;
        c.uid = column(s, 0);
        c.href = column(s, 1);
        c.etag = column(s, 2);
        record(s, 3, c.base);
        c.serverCard = column(s, 4);
        out.push_back(std::move(c));
    }
    return out;
}

int DbState::commit(const Account& a, const std::string& token, const std::vector<SharedCard>& put,
                    const std::vector<std::string>& removed) {
    if (lib().exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(WRITE);
    bool ok = true;
    {
        Statement acc(db_, "INSERT OR REPLACE INTO sync_account(id, url, user, book, token, ca_file) "
                           "VALUES (1, ?, ?, ?, ?, ?)");
        ok = acc.ok();
        if (ok) {
            acc.bindText(1, a.url);
            acc.bindText(2, a.user);
            acc.bindText(3, a.bookUrl);
            acc.bindText(4, token);
            acc.bindText(5, a.caFile);
            ok = acc.step() == SQLITE_DONE;
        }
        Statement card(db_, "INSERT OR REPLACE INTO sync_card(uid, href, etag, base, server) VALUES (?, ?, ?, ?, ?)");
        ok = ok && card.ok();
        for (const SharedCard& c : put) {
            if (!ok) break;
            card.bindText(1, c.uid);
            card.bindText(2, c.href);
            card.bindText(3, c.etag);
            card.bindBlob(4, &c.base, sizeof c.base);
            card.bindText(5, c.serverCard);
            ok = card.step() == SQLITE_DONE;
            card.reset();
        }
        ok = ok && lib().exec(db_, "DELETE FROM sync_expected; DELETE FROM sync_sent", nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
        Statement gone(db_, "DELETE FROM sync_card WHERE uid = ?");
        ok = ok && gone.ok();
        for (const std::string& uid : removed) {
            if (!ok) break;
            gone.bindText(1, uid);
            ok = gone.step() == SQLITE_DONE;
            gone.reset();
        }
    }
    if (!ok || lib().exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int e = fail(WRITE);
        lib().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    }
    return 0;
}

// One transaction of `count` rows, each bound by `bind`.
int DbState::note(const char* sql, std::size_t count, const std::function<void(Statement&, std::size_t)>& bind) {
    if (lib().exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(WRITE);
    bool ok;
    {
        Statement s(db_, sql);
        ok = s.ok();
        for (std::size_t i = 0; ok && i < count; ++i) {
            bind(s, i);
            ok = s.step() == SQLITE_DONE;
            s.reset();
        }
    }
    if (!ok || lib().exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int e = fail(WRITE);
        lib().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    }
    return 0;
}

int DbState::expect(const std::vector<LocalCard>& added) {
    return note("INSERT OR REPLACE INTO sync_expected(uid, record) VALUES (?, ?)", added.size(),
                [&](Statement& s, std::size_t i) {
                    s.bindText(1, added[i].uid);
                    s.bindBlob(2, &added[i].record, sizeof added[i].record);
                });
}

std::vector<LocalCard> DbState::expected() {
    std::vector<LocalCard> out;
    Statement s(db_, "SELECT uid, record FROM sync_expected");
    while (s.ok() && s.step() == SQLITE_ROW) {
        LocalCard c;
        c.uid = column(s, 0);
        record(s, 1, c.record);
        out.push_back(std::move(c));
    }
    return out;
}

int DbState::sending(const std::vector<SentCard>& cards) {
    return note("INSERT OR REPLACE INTO sync_sent(uid, written, source) VALUES (?, ?, ?)", cards.size(),
                [&](Statement& s, std::size_t i) {
                    s.bindText(1, cards[i].uid);
                    s.bindBlob(2, &cards[i].written, sizeof cards[i].written);
                    s.bindBlob(3, &cards[i].from, sizeof cards[i].from);
                });
}

std::vector<SentCard> DbState::sent() {
    std::vector<SentCard> out;
    Statement s(db_, "SELECT uid, written, source FROM sync_sent");
    while (s.ok() && s.step() == SQLITE_ROW) {
        SentCard c;
        c.uid = column(s, 0);
        record(s, 1, c.written);
        record(s, 2, c.from);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace davsync
