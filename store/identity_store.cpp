// SPDX-License-Identifier: GPL-3.0-or-later
// The records' identities in a SQLite database beside the address file.
#include "store/identity_store.h"

#include <dlfcn.h>
#include <errno.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "store/address_file.h"

namespace store {

namespace {

// The part of SQLite's interface the store uses, loaded on first use.
struct Sqlite {
    decltype(&sqlite3_open_v2) open_v2;
    decltype(&sqlite3_close) close;
    decltype(&sqlite3_exec) exec;
    decltype(&sqlite3_prepare_v2) prepare_v2;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_reset) reset;
    decltype(&sqlite3_finalize) finalize;
    decltype(&sqlite3_bind_int64) bind_int64;
    decltype(&sqlite3_bind_text) bind_text;
    decltype(&sqlite3_bind_blob) bind_blob;
    decltype(&sqlite3_column_int64) column_int64;
    decltype(&sqlite3_column_text) column_text;
    decltype(&sqlite3_column_blob) column_blob;
    decltype(&sqlite3_column_bytes) column_bytes;
    decltype(&sqlite3_errmsg) errmsg;
    decltype(&sqlite3_busy_timeout) busy_timeout;
};

const Sqlite* sqlite() {
    static const Sqlite* loaded = [] () -> const Sqlite* {
        void* lib = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return nullptr;
        static Sqlite s;
        bool ok = true;
        const auto take = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            ok = ok && fn != nullptr;
        };
        take(s.open_v2, "sqlite3_open_v2");
        take(s.close, "sqlite3_close");
        take(s.exec, "sqlite3_exec");
        take(s.prepare_v2, "sqlite3_prepare_v2");
        take(s.step, "sqlite3_step");
        take(s.reset, "sqlite3_reset");
        take(s.finalize, "sqlite3_finalize");
        take(s.bind_int64, "sqlite3_bind_int64");
        take(s.bind_text, "sqlite3_bind_text");
        take(s.bind_blob, "sqlite3_bind_blob");
        take(s.column_int64, "sqlite3_column_int64");
        take(s.column_text, "sqlite3_column_text");
        take(s.column_blob, "sqlite3_column_blob");
        take(s.column_bytes, "sqlite3_column_bytes");
        take(s.errmsg, "sqlite3_errmsg");
        take(s.busy_timeout, "sqlite3_busy_timeout");
        return ok ? &s : nullptr;
    }();
    return loaded;
}

sqlite3* handle(void* db) { return static_cast<sqlite3*>(db); }

const std::string NO_UID;

// How long a store another program is writing is waited for.
constexpr int BUSY_WAIT_MS = 10000;

// Records read at a time while the store is brought in step.
constexpr std::int32_t BLOCK = 4096;

// The hash the stores of earlier versions kept (user_version 0): FNV-1a
// over the 304 bytes, one byte at a time.  Such a store is matched by it
// once and then written with the present hash.
std::uint64_t legacyHash(const AddressRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < sizeof r; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The store's format (its user_version): 0 and 1 kept a row per record
// in the table "record", hashed by legacyHash (0) or recordHash (1); 2
// keeps a row per group of GROUP records in the table "grp": their hashes
// (8 bytes each, little-endian) and their UIDs (each its length as a
// LEB128 number, then its bytes; 0 for a record without one).  A million
// records are 245 rows, read and written at the speed of their bytes.
constexpr std::int64_t STORE_VERSION = 2;
constexpr std::size_t GROUP = 4096;

void putLength(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out += char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += char(n);
}

bool getLength(const unsigned char*& p, const unsigned char* end, std::size_t& n) {
    n = 0;
    for (int shift = 0; p < end && shift < 28; shift += 7) {
        const unsigned char b = *p++;
        n |= std::size_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

std::uint64_t recordHash(const AddressRecord& r) {
    // XXH3 over the 304 bytes, eight at a time.  A hash only points to the
    // record a UID belonged to; two records with the same hash never get
    // the same UID (reconcile hands each stored UID out once).
    return XXH3_64bits(&r, sizeof r);
}

namespace {

// Random bytes for new UIDs, fetched from the kernel a page at a time: a
// first export gives out a million UIDs.  A child of a fork fetches its
// own, so that two processes never give out the same bytes.
unsigned char pool[4096];
std::size_t left = 0;

void randomBytes(unsigned char* out, std::size_t n) {
    static const bool forgotInChild = [] {
        ::pthread_atfork(nullptr, nullptr, [] { left = 0; });
        return true;
    }();
    (void)forgotInChild;
    while (n > 0) {
        if (left == 0) {
            std::size_t got = 0;
            while (got < sizeof pool) {
                const ssize_t k = ::getrandom(pool + got, sizeof pool - got, 0);
                if (k > 0) got += static_cast<std::size_t>(k);
            }
            left = sizeof pool;
        }
        const std::size_t take = std::min(n, left);
        unsigned char* from = pool + (sizeof pool - left);
        std::memcpy(out, from, take);
        std::memset(from, 0, take);  // given out once only
        left -= take;
        out += take;
        n -= take;
    }
}

}  // namespace

std::string IdentityStore::pathFor(const std::string& addressFile) { return addressFile + ".uid"; }

std::string IdentityStore::newUid() {
    unsigned char b[16];
    randomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC's variant
    static const char hex[] = "0123456789abcdef";
    char out[36];
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = hex[b[i] >> 4];
        *p++ = hex[b[i] & 15];
    }
    return std::string(out, sizeof out);
}

IdentityStore::~IdentityStore() { close(); }

void IdentityStore::close() {
    if (db_ == nullptr) return;
    if (inTransaction_) rollback();
    sqlite()->close(handle(db_));
    db_ = nullptr;
    entries_.clear();
    index_.clear();
    indexed_ = false;
}

int IdentityStore::fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite()->errmsg(handle(db_)) : "");
    return EIO;
}

int IdentityStore::exec(const char* sql) {
    if (sqlite()->exec(handle(db_), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sql);
    return 0;
}

int IdentityStore::open(const std::string& addressFile) {
    close();
    const Sqlite* s = sqlite();
    if (s == nullptr) {
        error_ = "libsqlite3.so.0 nicht gefunden";
        return ENOSYS;
    }
    sqlite3* db = nullptr;
    const int rc = s->open_v2(pathFor(addressFile).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_ = db;
    if (rc != SQLITE_OK) {
        const int err = rc == SQLITE_CANTOPEN ? (errno != 0 ? errno : EACCES) : fail("open");
        if (db != nullptr) s->close(db);
        db_ = nullptr;
        return err;
    }
    s->busy_timeout(db, BUSY_WAIT_MS);
    // Write-ahead log, synced in full at each commit: after a crash the
    // store is the one before or after the last change, never between, at
    // the cost of one sync a change.  A UID is unique by the store's own
    // rule (assign), so the table needs no index of its own on it.
    // Large pages (for a new store; an existing one keeps its own): a
    // group's row of some 180 KB is three pages rather than forty-five.
    if (const int err = exec("PRAGMA page_size=65536;"
                             "PRAGMA journal_mode=WAL;"
                             "PRAGMA synchronous=FULL;"
                             "CREATE TABLE IF NOT EXISTS grp("
                             "first INTEGER PRIMARY KEY, hashes BLOB NOT NULL, uids BLOB NOT NULL)");
        err != 0) {
        close();
        return err;
    }
    return 0;
}

int IdentityStore::load(std::vector<Entry>& stored, std::int64_t& version) {
    sqlite3_stmt* st = nullptr;
    if (sqlite()->prepare_v2(handle(db_), "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK) return fail("read");
    version = sqlite()->step(st) == SQLITE_ROW ? sqlite()->column_int64(st, 0) : 0;
    sqlite()->finalize(st);
    if (version < STORE_VERSION) return loadRows(stored);
    if (sqlite()->prepare_v2(handle(db_), "SELECT first, hashes, uids FROM grp ORDER BY first", -1, &st, nullptr) !=
        SQLITE_OK)
        return fail("read");
    int rc;
    while ((rc = sqlite()->step(st)) == SQLITE_ROW) {
        // A group that does not read as one is left out: its records are
        // then matched as those of a store that lost them.
        const std::int64_t first = sqlite()->column_int64(st, 0);
        const auto* hashes = static_cast<const unsigned char*>(sqlite()->column_blob(st, 1));
        const std::size_t hashBytes = std::size_t(sqlite()->column_bytes(st, 1));
        const auto* p = static_cast<const unsigned char*>(sqlite()->column_blob(st, 2));
        const unsigned char* end = p + sqlite()->column_bytes(st, 2);
        const std::size_t count = hashBytes / 8;
        if (first < 1 || first > (std::int64_t(1) << 31) - 1 || std::size_t(first - 1) % GROUP != 0 ||
            hashBytes % 8 != 0 || count > GROUP || (count > 0 && (hashes == nullptr || p == nullptr)))
            continue;
        const std::size_t base = std::size_t(first - 1);
        bool sound = true;
        std::vector<std::pair<std::size_t, std::size_t>> uids(count);  // offset, length
        for (std::size_t k = 0; k < count && sound; ++k) {
            std::size_t len = 0;
            sound = getLength(p, end, len) && len <= std::size_t(end - p);
            if (sound) {
                uids[k] = {std::size_t(p - static_cast<const unsigned char*>(sqlite()->column_blob(st, 2))), len};
                p += len;
            }
        }
        if (!sound) continue;
        if (stored.size() < base + count) {
            if (stored.capacity() < base + count) stored.reserve(std::max(base + count, 2 * stored.capacity()));
            stored.resize(base + count);
        }
        const auto* text = static_cast<const char*>(sqlite()->column_blob(st, 2));
        for (std::size_t k = 0; k < count; ++k) {
            Entry& e = stored[base + k];
            e.uid.assign(text + uids[k].first, uids[k].second);
            std::uint64_t h = 0;
            for (int b = 7; b >= 0; --b) h = (h << 8) | hashes[8 * k + std::size_t(b)];
            e.hash = h;
        }
    }
    sqlite()->finalize(st);
    return rc == SQLITE_DONE ? 0 : fail("read");
}

int IdentityStore::loadRows(std::vector<Entry>& stored) {
    sqlite3_stmt* st = nullptr;
    if (sqlite()->prepare_v2(handle(db_), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'record'", -1,
                             &st, nullptr) != SQLITE_OK)
        return fail("read");
    const bool rows = sqlite()->step(st) == SQLITE_ROW;
    sqlite()->finalize(st);
    if (!rows) return 0;
    oldRows_ = true;
    if (sqlite()->prepare_v2(handle(db_), "SELECT n, uid, hash FROM record ORDER BY n", -1, &st, nullptr) != SQLITE_OK)
        return fail("read");
    int rc;
    while ((rc = sqlite()->step(st)) == SQLITE_ROW) {
        const std::int64_t n = sqlite()->column_int64(st, 0);
        if (n < 1 || n > (std::int64_t(1) << 31) - 1) continue;
        if (stored.size() < std::size_t(n)) {
            if (stored.capacity() < std::size_t(n))
                stored.reserve(std::max<std::size_t>(std::size_t(n), 2 * stored.capacity()));
            stored.resize(std::size_t(n));
        }
        const unsigned char* uid = sqlite()->column_text(st, 1);
        Entry& e = stored[std::size_t(n) - 1];
        if (uid != nullptr) e.uid.assign(reinterpret_cast<const char*>(uid));
        e.hash = static_cast<std::uint64_t>(sqlite()->column_int64(st, 2));
    }
    sqlite()->finalize(st);
    return rc == SQLITE_DONE ? 0 : fail("read");
}

int IdentityStore::start(std::vector<Entry>& stored, bool& legacy) {
    if (db_ == nullptr) return EBADF;
    if (inTransaction_) rollback();
    // IMMEDIATE: the store's write lock from the start, so two programs
    // never hand out UIDs from the same old state.
    if (const int err = exec("BEGIN IMMEDIATE"); err != 0) return err;
    inTransaction_ = true;
    dirty_ = false;
    index_.clear();
    indexed_ = false;
    oldRows_ = false;
    std::int64_t version = 0;
    if (const int err = load(stored, version); err != 0) {
        rollback();
        return err;
    }
    // A store of an earlier format is matched by the hash it kept, and
    // written anew in the present one.
    legacy = version == 0 && !stored.empty();
    versionDue_ = version != STORE_VERSION;
    return 0;
}

int IdentityStore::hashesOf(const AddressFile& file, std::int32_t count, std::vector<std::uint64_t>* hashes,
                            std::vector<std::uint64_t>* legacyHashes) {
    for (auto* v : {hashes, legacyHashes})
        if (v != nullptr) v->assign(std::size_t(count > 0 ? count : 0), 0);
    std::vector<AddressRecord> block(std::size_t(std::min(BLOCK, std::max(count, 1))));
    for (std::int32_t n = 1; n <= count;) {
        const std::int32_t want = std::min(std::int32_t(block.size()), count - n + 1);
        const std::int32_t got = file.readRecords(n, want, block.data());
        if (got < 0) return errno != 0 ? errno : EIO;
        for (std::int32_t i = 0; i < got; ++i) {
            if (hashes != nullptr) (*hashes)[std::size_t(n + i - 1)] = recordHash(block[std::size_t(i)]);
            if (legacyHashes != nullptr) (*legacyHashes)[std::size_t(n + i - 1)] = legacyHash(block[std::size_t(i)]);
        }
        if (got < want) {
            for (auto* v : {hashes, legacyHashes})
                if (v != nullptr) v->resize(std::size_t(n + got - 1));
            break;
        }
        n += got;
    }
    return 0;
}

int IdentityStore::reconcile(const AddressFile& file, bool fresh) {
    std::vector<Entry> stored;
    bool legacy = false;
    if (const int err = start(stored, legacy); err != 0) return err;
    std::vector<std::uint64_t> hashes, legacyHashes;
    if (const int err = hashesOf(file, file.recordCount(), &hashes, legacy ? &legacyHashes : nullptr); err != 0) {
        rollback();
        return err;
    }
    matchStored(stored, hashes, legacy ? &legacyHashes : nullptr, fresh);
    return 0;
}

int IdentityStore::renumber(const AddressFile& file, const std::vector<std::uint64_t>& hashes,
                            const std::vector<std::int32_t>& keptFrom) {
    std::vector<Entry> stored;
    bool legacy = false;
    if (const int err = start(stored, legacy); err != 0) return err;
    std::vector<std::uint64_t> legacyHashes;
    if (legacy) {
        if (const int err = hashesOf(file, std::int32_t(hashes.size()), nullptr, &legacyHashes);
            err != 0 || legacyHashes.size() != hashes.size()) {
            rollback();
            return err != 0 ? err : EIO;
        }
    }
    // The store in step with the file as it is before the purge (a record
    // edited since the store's last use keeps its UID at its place) ...
    matchStored(stored, hashes, legacy ? &legacyHashes : nullptr, false);
    // ... then every kept record's entry at its new number, and behind them
    // those of the records left out: should the new file not take the
    // file's name after all, the next use finds each of them by its
    // contents, as every record of a store written ahead of its file.
    std::vector<Entry> next;
    next.reserve(entries_.size());
    std::vector<bool> kept(entries_.size(), false);
    std::size_t firstMoved = keptFrom.size();
    for (std::size_t k = 0; k < keptFrom.size(); ++k) {
        const std::size_t from = std::size_t(keptFrom[k]) - 1;
        if (from >= entries_.size() || kept[from]) {
            rollback();
            return EINVAL;
        }
        if (from != k && firstMoved == keptFrom.size()) firstMoved = k;
        kept[from] = true;
        next.push_back(std::move(entries_[from]));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!kept[i]) next.push_back(std::move(entries_[i]));
    entries_ = std::move(next);
    for (std::size_t i = firstMoved; i < entries_.size(); i += GROUP) markChanged(i);
    if (!entries_.empty()) markChanged(entries_.size() - 1);
    return commit();
}

void IdentityStore::matchStored(std::vector<Entry>& stored, const std::vector<std::uint64_t>& hashes,
                                const std::vector<std::uint64_t>* legacyHashes, bool fresh) {
    const bool legacy = legacyHashes != nullptr;
    const std::vector<std::uint64_t>& match = legacy ? *legacyHashes : hashes;
    const std::size_t records = hashes.size();

    // 1. The same contents at the same place: for a file nobody changed
    // behind the store's back, every record; the store's entries are
    // taken over as they are.
    std::vector<bool> used(stored.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < records; ++i) {
        if (i < stored.size() && !stored[i].uid.empty() && stored[i].hash == match[i]) used[i] = true;
        else open.push_back(i);
    }
    changedGroups_.assign((records + GROUP - 1) / GROUP, versionDue_);
    dirty_ = versionDue_ || stored.size() != records;
    if (stored.size() > records && records % GROUP != 0) changedGroups_.back() = true;  // its tail is gone
    if (open.empty() && stored.size() == records) {
        entries_ = std::move(stored);
        if (legacy)
            for (std::size_t i = 0; i < records; ++i) entries_[i].hash = hashes[i];
        return;
    }
    const auto changed = [this](std::size_t i) {
        changedGroups_[i / GROUP] = true;
        dirty_ = true;
    };
    entries_.assign(records, Entry());
    for (std::size_t i = 0; i < records; ++i)
        if (i < stored.size() && used[i]) entries_[i] = {std::move(stored[i].uid), hashes[i]};
    // 2. The same contents elsewhere: moved (the first unused of equal
    // contents, in order, so that duplicates keep their order).  The
    // unused entries sorted by (hash, place); each run of equal hashes is
    // handed out from its front.
    std::vector<std::pair<std::uint64_t, std::size_t>> byHash;
    for (std::size_t k = 0; k < stored.size(); ++k)
        if (!used[k] && !stored[k].uid.empty()) byHash.emplace_back(stored[k].hash, k);
    std::sort(byHash.begin(), byHash.end());
    std::vector<std::uint32_t> taken(byHash.size(), 0);  // at the front of each run: how many are handed out
    std::vector<std::size_t> still;
    for (const std::size_t i : open) {
        const auto run = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(match[i], std::size_t(0)));
        const std::size_t front = std::size_t(run - byHash.begin());
        const std::size_t at = front + (front < taken.size() ? taken[front] : 0);
        if (at < byHash.size() && byHash[at].first == match[i]) {
            const std::size_t k = byHash[at].second;
            ++taken[front];
            entries_[i] = {std::move(stored[k].uid), hashes[i]};
            used[k] = true;
            changed(i);
        } else {
            still.push_back(i);
        }
    }
    // 3. Changed in place; 4. new.
    for (const std::size_t i : still) {
        if (i < stored.size() && !used[i] && !stored[i].uid.empty()) {
            entries_[i] = {std::move(stored[i].uid), hashes[i]};
            used[i] = true;
            changed(i);
        } else if (fresh) {
            entries_[i] = {newUid(), hashes[i]};
            changed(i);
        } else {
            // Left without a UID, as it may have been before.
            entries_[i].hash = hashes[i];
            if (i >= stored.size() || stored[i].hash != match[i] || !stored[i].uid.empty()) changed(i);
        }
    }
}

void IdentityStore::buildIndex() const {
    if (indexed_) return;
    index_.clear();
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].uid.empty()) index_[entries_[i].uid] = std::int32_t(i + 1);
    indexed_ = true;
}

const std::string& IdentityStore::uid(std::int32_t n) const {
    return n >= 1 && std::size_t(n) <= entries_.size() ? entries_[std::size_t(n) - 1].uid : NO_UID;
}

std::int32_t IdentityStore::recordOf(std::string_view uid) const {
    buildIndex();
    const auto it = index_.find(std::string(uid));
    return it == index_.end() ? 0 : it->second;
}

void IdentityStore::assign(std::int32_t n, const AddressRecord& r, const std::string& uid) {
    assign(n, recordHash(r), uid);
}

void IdentityStore::assign(std::int32_t n, std::uint64_t hash, const std::string& uid) {
    if (n < 1) return;
    buildIndex();
    if (std::size_t(n) > entries_.size()) entries_.resize(std::size_t(n));
    // A UID belongs to one record only: where another had it, that one
    // goes without (it gets a new one when it is next exported).
    if (const std::int32_t before = recordOf(uid); before != 0 && before != n) {
        entries_[std::size_t(before) - 1].uid.clear();
        markChanged(std::size_t(before) - 1);
    }
    Entry& e = entries_[std::size_t(n) - 1];
    if (!e.uid.empty()) index_.erase(e.uid);
    e = {uid, hash};
    if (!uid.empty()) index_[uid] = n;
    markChanged(std::size_t(n) - 1);
}

void IdentityStore::markChanged(std::size_t i) {
    if (changedGroups_.size() <= i / GROUP) changedGroups_.resize(i / GROUP + 1, false);
    changedGroups_[i / GROUP] = true;
    dirty_ = true;
}

void IdentityStore::update(std::int32_t n, const AddressRecord& r) {
    if (n < 1 || std::size_t(n) > entries_.size()) return;
    entries_[std::size_t(n) - 1].hash = recordHash(r);
    markChanged(std::size_t(n) - 1);
}

int IdentityStore::commit() {
    if (!inTransaction_) return 0;
    if (const int err = write(); err != 0) {
        rollback();
        return err;
    }
    if (const int err = exec("COMMIT"); err != 0) {
        rollback();
        return err;
    }
    // The pages of the earlier format's table are given back to the file
    // system once; a store that cannot be compacted now still works.
    if (oldRows_) sqlite()->exec(handle(db_), "VACUUM", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    dirty_ = false;
    versionDue_ = false;
    oldRows_ = false;
    return 0;
}

int IdentityStore::write() {
    if (!dirty_ && !versionDue_) return 0;
    // The groups that changed, each written whole; those past the last
    // record go.
    sqlite3_stmt* st = nullptr;
    if (sqlite()->prepare_v2(handle(db_), "INSERT OR REPLACE INTO grp(first, hashes, uids) VALUES(?, ?, ?)", -1, &st,
                             nullptr) != SQLITE_OK)
        return fail("write");
    std::string hashes, uids;
    for (std::size_t g = 0; g < changedGroups_.size(); ++g) {
        const std::size_t from = g * GROUP;
        if (!changedGroups_[g] || from >= entries_.size()) continue;
        const std::size_t to = std::min(entries_.size(), from + GROUP);
        hashes.clear();
        uids.clear();
        for (std::size_t i = from; i < to; ++i) {
            const Entry& e = entries_[i];
            for (int b = 0; b < 8; ++b) hashes += char((e.hash >> (8 * b)) & 0xFF);
            putLength(uids, e.uid.size());
            uids += e.uid;
        }
        sqlite()->bind_int64(st, 1, std::int64_t(from + 1));
        sqlite()->bind_blob(st, 2, hashes.data(), int(hashes.size()), SQLITE_STATIC);
        sqlite()->bind_blob(st, 3, uids.data(), int(uids.size()), SQLITE_STATIC);
        if (sqlite()->step(st) != SQLITE_DONE) {
            const int err = fail("write");
            sqlite()->finalize(st);
            return err;
        }
        sqlite()->reset(st);
    }
    sqlite()->finalize(st);
    const std::string gone = "DELETE FROM grp WHERE first > " + std::to_string(entries_.size());
    if (const int err = exec(gone.c_str()); err != 0) return err;
    if (oldRows_)
        if (const int err = exec("DROP TABLE record"); err != 0) return err;
    if (versionDue_) {
        const std::string set = "PRAGMA user_version=" + std::to_string(STORE_VERSION);
        if (const int err = exec(set.c_str()); err != 0) return err;
    }
    return 0;
}

void IdentityStore::rollback() {
    if (!inTransaction_) return;
    sqlite()->exec(handle(db_), "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    dirty_ = false;
    versionDue_ = false;
    oldRows_ = false;
}

}  // namespace store
