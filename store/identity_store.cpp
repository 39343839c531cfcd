// SPDX-License-Identifier: GPL-3.0-or-later
// The records' identities in a SQLite database beside the address file.
#include "store/identity_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "store/address_file.h"
#include "store/sqlite.h"
#include "store/worker_threads.h"
#include "base/file_ops.h"

namespace store {

namespace {

const sql::Api* sqlite() { return sql::api(); }

sqlite3* handle(void* db) { return static_cast<sqlite3*>(db); }

// How long a store another program is writing is waited for.
constexpr int BUSY_WAIT_MS = 10000;

// What could not be done, as error() says it.
constexpr const char* READ = "kann nicht gelesen werden";
constexpr const char* WRITE = "kann nicht geschrieben werden";
constexpr const char* OPEN = "kann nicht geöffnet werden";

// The cards beside the records: each under its record's UID (the key: the
// UID's kind, then a UUID's 16 bytes or the text), with the hash of the
// record it was given with.  Without a rowid: the key is the only index.
constexpr const char* CARD_TABLE =
    "CREATE TABLE IF NOT EXISTS card(key BLOB PRIMARY KEY, hash INTEGER NOT NULL, text BLOB NOT NULL) WITHOUT ROWID";

// SQLite's log beside the store.
constexpr const char* LOG_PARTS[2] = {"-wal", "-shm"};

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
// and 3 keep a row per group of GROUP records in the table "grp": their
// hashes (8 bytes each, little-endian) and their UIDs; 2 each UID as its
// length (a LEB128 number) and its bytes, 3 each as a kind (none, a UUID
// in lower or in upper case, a text), then a UUID's 16 bytes or a text's
// length and bytes, and the times their contents were first seen (4 bytes
// each, little-endian, seconds since 1970).  A million records are 245
// rows, read and written at the speed of their bytes.
constexpr std::int64_t GROUPS_VERSION = 2;
constexpr std::int64_t STORE_VERSION = 3;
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

// Random bytes for new UIDs, fetched from the kernel 64 KiB at a time: a
// first export gives out a million UIDs.  A child of a fork fetches its
// own, so that two processes never give out the same bytes.
unsigned char pool[65536];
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

namespace {

// The kinds of a record's UID in the store: none, a UUID in lower or in
// upper case (its 16 bytes), or any other text (kept apart).
enum UidKind : std::uint8_t { NONE = 0, LOWER = 1, UPPER = 2, TEXT = 3 };

int hexDigit(char c, bool& lower, bool& upper) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') {
        lower = true;
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        upper = true;
        return c - 'A' + 10;
    }
    return -1;
}

// A UUID spelled in one case as its 16 bytes; NONE for an empty UID, TEXT
// for any other.
UidKind parseUuid(std::string_view text, std::array<unsigned char, 16>& out) {
    if (text.empty()) return NONE;
    if (text.size() != 36) return TEXT;
    bool lower = false, upper = false;
    std::size_t at = 0;
    for (std::size_t b = 0; b < 16; ++b) {
        if (b == 4 || b == 6 || b == 8 || b == 10) {
            if (text[at++] != '-') return TEXT;
        }
        const int hi = hexDigit(text[at], lower, upper), lo = hexDigit(text[at + 1], lower, upper);
        if (hi < 0 || lo < 0) return TEXT;
        out[b] = static_cast<unsigned char>(hi << 4 | lo);
        at += 2;
    }
    if (lower && upper) return TEXT;
    return upper ? UPPER : LOWER;
}

void spellUuid(const std::array<unsigned char, 16>& b, bool upper, std::string& out) {
    static const char lowerHex[] = "0123456789abcdef", upperHex[] = "0123456789ABCDEF";
    const char* hex = upper ? upperHex : lowerHex;
    out.resize(36);
    char* p = out.data();
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = hex[b[std::size_t(i)] >> 4];
        *p++ = hex[b[std::size_t(i)] & 15];
    }
}

// The card table's key of a UID: its kind, then a UUID's 16 bytes or the
// text; empty for none.  A UID's bytes, not its spelling: the same UID the
// groups keep.
void cardKey(std::uint8_t kind, const std::array<unsigned char, 16>& uuid, std::string_view text, std::string& key) {
    key.clear();
    if (kind == NONE) return;
    key += char(kind);
    if (kind == TEXT) key.append(text);
    else key.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
}

std::uint32_t textIndex(const std::array<unsigned char, 16>& b) {
    std::uint32_t v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}

std::uint32_t clockNow() {
    const std::time_t t = std::time(nullptr);
    return t <= 0 ? 1 : std::uint32_t(std::min<std::int64_t>(t, 0xFFFFFFFFll));
}

}  // namespace

void IdentityStore::Table::resize(std::size_t n) {
    hash.resize(n, 0);
    uid.resize(n, {});
    kind.resize(n, NONE);
    seen.resize(n, 0);
}

void IdentityStore::Table::resizeForOverwrite(std::size_t n) {
    hash.resizeForOverwrite(n);
    uid.resizeForOverwrite(n);
    kind.resizeForOverwrite(n);
    seen.resizeForOverwrite(n);
}

void IdentityStore::Table::reserve(std::size_t n) {
    hash.reserve(n);
    uid.reserve(n);
    kind.reserve(n);
    seen.reserve(n);
}

void IdentityStore::Table::clear() {
    *this = Table();
}

namespace {

// A new random UUID's bytes (version 4).
void newUuid(std::array<unsigned char, 16>& b) {
    randomBytes(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC's variant
}

}  // namespace

std::string IdentityStore::newUid() {
    std::array<unsigned char, 16> b;
    newUuid(b);
    std::string out;
    spellUuid(b, false, out);
    return out;
}

IdentityStore::IdentityStore() = default;
IdentityStore::~IdentityStore() { close(); }

void IdentityStore::close() {
    reading_.reset();  // waits for a reading thread
    if (db_ == nullptr) return;
    if (inTransaction_) rollback();
    {
        // Statements go before their connection.
        std::lock_guard lock(cardMutex_);
        cardRead_.reset();
        cardWrite_.reset();
        cardDrop_.reset();
    }
    dropCache();
    lazy_ = false;
    sqlite()->close(handle(db_));
    db_ = nullptr;
    cardTable_ = false;
    entries_.clear();
    texts_.clear();
    dropIndex();
}

std::string IdentityStore::reasonOf(int code, int sysErr, const std::string& folder) {
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return "wird gerade von einem anderen Programm geschrieben (" + std::to_string(BUSY_WAIT_MS / 1000) +
               " s gewartet)";
    if (code == SQLITE_FULL || sysErr == ENOSPC || sysErr == EDQUOT) return "kein Platz auf dem Datenträger";
    if (sysErr == EROFS) return "der Datenträger ist schreibgeschützt";
    if (code == SQLITE_READONLY || code == SQLITE_PERM || code == SQLITE_CANTOPEN || sysErr == EACCES ||
        sysErr == EPERM) {
        // SQLite tells the errno of its last try, not of the one that
        // failed: the folder is asked itself.
        if (::access(folder.c_str(), W_OK) != 0)
            return errno == EROFS ? "der Datenträger ist schreibgeschützt" : "keine Schreibrechte im Ordner";
        if (code != SQLITE_CANTOPEN) return "keine Zugriffsrechte";
    }
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return "beschädigt oder keine UID-Datei";
    if (code == SQLITE_NOMEM) return "kein Speicher frei";
    if (code == SQLITE_CANTOPEN) return "lässt sich nicht öffnen";
    if (code == SQLITE_IOERR) return "Ein-/Ausgabefehler";
    return "Fehler " + std::to_string(code) + " der Datenbank";
}

namespace {

// Failures after which the store can still be read, though not written.
bool cannotWrite(int code, int sysErr, const std::string& folder) {
    return code == SQLITE_FULL || code == SQLITE_READONLY || code == SQLITE_PERM || sysErr == ENOSPC ||
           sysErr == EDQUOT || sysErr == EROFS || sysErr == EACCES || sysErr == EPERM ||
           (code == SQLITE_CANTOPEN && ::access(folder.c_str(), W_OK) != 0);
}

bool damaged(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

// The store's name as a URI for SQLite, every byte but letters, digits and
// "/-._~" percent-encoded.
std::string uriOf(const std::string& path, const char* query) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) uri += char(c);
        else (uri += '%', uri += HEX[c >> 4]) += HEX[c & 15];
    }
    return uri + query;
}

}  // namespace

int IdentityStore::fail(const char* what) {
    code_ = db_ != nullptr ? sqlite()->errcode(handle(db_)) & 0xFF : SQLITE_ERROR;
    const int sysErr = db_ != nullptr ? sqlite()->system_errno(handle(db_)) : 0;
    error_ = std::string(what) + " (" + reasonOf(code_, sysErr, fileops::directoryOf(path_)) + ")";
    sysErr_ = sysErr;
    return EIO;
}

int IdentityStore::exec(const char* sql, const char* what) {
    if (sqlite()->exec(handle(db_), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(what);
    return 0;
}

std::string IdentityStore::notOwnersPart(const std::string& addressFile) {
    struct stat owner, part;
    if (::stat(addressFile.c_str(), &owner) != 0) return {};
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = pathFor(addressFile) + suffix;
        if (::lstat(name.c_str(), &part) == 0 && !fileops::isOwnersFile(part, owner)) return name;
    }
    return {};
}

std::string IdentityStore::newerText(std::int64_t version) {
    return "hat ein neueres Format (Version " + std::to_string(version) + ") als dieses Programm; nicht verwendet";
}

std::string IdentityStore::notOwnersText(const std::string& part) {
    return "\"" + fileops::nameOf(part) + "\" gehört nicht dem Besitzer der Adressdatei; nicht verwendet";
}

int IdentityStore::open(const std::string& addressFile) {
    close();
    notice_.clear();
    if (const std::string part = notOwnersPart(addressFile); !part.empty()) {
        error_ = notOwnersText(part);
        return EIO;
    }
    if (sqlite() == nullptr) {
        error_ = "libsqlite3.so.0 nicht gefunden";
        return ENOSYS;
    }
    path_ = pathFor(addressFile);
    struct stat st;
    // An empty store is one that lost what it held: kept aside and
    // reported like a damaged one.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        if (const int err = setAside("leer"); err != 0) return err;
    }
    // The log beside the store as it was, so that what a failed open made
    // of it can go again.
    bool logged[2];
    for (int k = 0; k < 2; ++k) logged[k] = ::lstat((path_ + LOG_PARTS[k]).c_str(), &st) == 0;
    int err = openWritable();
    if (err != 0 && damaged(code_)) {
        close();
        if ((err = setAside("beschädigt")) != 0) return err;
        err = openWritable();
    }
    if (err == 0) return 0;
    close();
    // A store that cannot be written here (a full disk, a folder or medium
    // without write access) is still read, as it is: a reader gets the
    // UIDs it always got.
    if (!cannotWrite(code_, sysErr_, fileops::directoryOf(path_)) || ::lstat(path_.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size == 0)
        return err;
    // A log this open made and left empty goes (its index of nothing with
    // it): the store is read as it lies.
    const std::string wal = path_ + LOG_PARTS[0], shm = path_ + LOG_PARTS[1];
    const bool walGone = logged[0] || ::lstat(wal.c_str(), &st) != 0 ||
                         (S_ISREG(st.st_mode) && st.st_size == 0 && fileops::unlinkat(AT_FDCWD, wal.c_str()));
    if (walGone && !logged[0] && !logged[1] && ::lstat(shm.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)fileops::unlinkat(AT_FDCWD, shm.c_str());
    const std::string why = error_;
    const std::string notWritten = std::string(WRITE) + " (" + reasonOf(code_, sysErr_, fileops::directoryOf(path_)) + ")";
    if (openReadOnly() != 0) {
        close();
        error_ = why;
        return err;
    }
    notice_ = notWritten;
    return 0;
}

namespace {

// A store's tables and how it is written: a write-ahead log, synced in
// full at each commit (after a crash the store is the one before or after
// the last change, never between, at the cost of one sync a change).  A
// UID is unique by the store's own rule (assign), so the table needs no
// index of its own on it.  Large pages (for a new store; an existing one
// keeps its own): a group's row of some 130 KB is three pages rather than
// thirty.  The cards' table is made with the first card (setCard).
constexpr const char* STORE_SCHEMA =
    "PRAGMA page_size=65536;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS grp("
    "first INTEGER PRIMARY KEY, hashes BLOB NOT NULL, uids BLOB NOT NULL, seen BLOB);"
    "CREATE TABLE IF NOT EXISTS purge("
    "seq INTEGER PRIMARY KEY, dev INTEGER NOT NULL, ino INTEGER NOT NULL, removed BLOB)";

}  // namespace

// A new store is made whole under a name of its own beside the store's and
// only then put under the store's name, so that no other program finds it
// there empty (an empty store is one that lost what it held, and is set
// aside: that would take the new one from the program making it).  Where
// that fails, the store is made in place, as SQLite makes a database.
void IdentityStore::makeStoreWhole() {
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 || errno != ENOENT) return;
    static std::atomic<unsigned> made{0};
    const std::string part = path_ + ".neu." + std::to_string(::getpid()) + "." + std::to_string(made++);
    {
        fileops::Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) return;
    }
    sqlite3* db = nullptr;
    bool whole = sqlite()->open_v2(part.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK &&
                 sqlite()->exec(db, STORE_SCHEMA, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The last connection's close takes the log into the store.
    whole = sqlite()->close(db) == SQLITE_OK && whole;
    // Straight system calls, as SQLite's own writes to the store are: the
    // file calls' seam watches the address file's changes.
    if (whole && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        if (fileops::Fd dir(::open(fileops::directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
            (void)::fsync(dir.get());
        return;
    }
    // Another program put its store there first, or this one failed.
    for (const char* log : LOG_PARTS) (void)::unlink((part + log).c_str());
    (void)::unlink(part.c_str());
}

int IdentityStore::openWritable() {
    makeStoreWhole();
    sqlite3* db = nullptr;
    // Never through a link: SQLite would create or change whatever it
    // points to.
    const int rc = sqlite()->open_v2(path_.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
    db_ = db;
    readOnly_ = false;
    if (rc != SQLITE_OK) return fail(OPEN);
    sqlite()->busy_timeout(db, BUSY_WAIT_MS);
    return exec(STORE_SCHEMA, OPEN);
}

int IdentityStore::openReadOnly() {
    // Without a log beside it, the store is read as a file nobody changes
    // (SQLite then makes no "-wal" or "-shm"); with one, through it.
    struct stat wal;
    const bool logged = ::lstat((path_ + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    sqlite3* db = nullptr;
    const int rc = logged ? sqlite()->open_v2(path_.c_str(), &db,
                                              SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr)
                          : sqlite()->open_v2(uriOf(path_, "?immutable=1").c_str(), &db,
                                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW |
                                                  SQLITE_OPEN_FULLMUTEX,
                                              nullptr);
    db_ = db;
    readOnly_ = true;
    if (rc != SQLITE_OK) return fail(OPEN);
    sqlite()->busy_timeout(db, BUSY_WAIT_MS);
    // The tables must be there to be read.
    return exec("SELECT count(*) FROM grp", READ);
}

int IdentityStore::setAside(const char* what) {
    for (int n = 0; n < 100; ++n) {
        const std::string to = path_ + ".defekt" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0 || ::lstat((to + "-wal").c_str(), &st) == 0) continue;
        if (!fileops::renameat(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)) {
            if (errno == EEXIST) continue;
            const int e = errno;
            error_ = std::string(what) + "; " + WRITE + " (" + reasonOf(SQLITE_OK, e, fileops::directoryOf(path_)) + ")";
            return EIO;
        }
        // Its log goes with it: it belongs to that store, not to the next.
        for (const char* part : {"-wal", "-shm"})
            (void)fileops::renameat(AT_FDCWD, (path_ + part).c_str(), AT_FDCWD, (to + part).c_str(), RENAME_NOREPLACE);
        notice_ = std::string(what) + "; als \"" + fileops::nameOf(to) + "\" aufbewahrt, die UIDs werden neu zugeordnet";
        return 0;
    }
    error_ = std::string(what) + "; kein freier Name zum Aufbewahren";
    return EIO;
}

void IdentityStore::setUid(Table& t, std::size_t i, const std::string& uid) {
    const UidKind kind = parseUuid(uid, t.uid[i]);
    t.kind[i] = kind;
    if (kind == TEXT) {
        const auto index = std::uint32_t(texts_.size());
        texts_.push_back(uid);
        t.uid[i] = {};
        std::memcpy(t.uid[i].data(), &index, sizeof index);
    } else if (kind == NONE) {
        t.uid[i] = {};
    }
}

void IdentityStore::copyEntry(Table& to, std::size_t i, const Table& from, std::size_t k) const {
    to.hash[i] = from.hash[k];
    to.uid[i] = from.uid[k];
    to.kind[i] = from.kind[k];
    to.seen[i] = from.seen[k];
}

std::uint32_t IdentityStore::seenAt(std::int64_t seen) const {
    if (seen <= 0) return now_ != 0 ? now_ : clockNow();
    return std::uint32_t(std::min<std::int64_t>(seen, 0xFFFFFFFFll));
}

namespace {

// One group's row: where its records begin, how many, and its columns.
struct GroupRow {
    std::size_t base = 0, count = 0;
    const unsigned char* hashes = nullptr;
    const unsigned char* uids = nullptr;
    const unsigned char* uidsEnd = nullptr;
    const unsigned char* seen = nullptr;
    std::size_t seenBytes = 0;
};

// Reads a group's row into the table at its place (the table reaches
// that far).  False when it does not read as one; its entries are then
// to be cleared.  The UIDs kept as text are handed out in `texts` (the
// record's place, the text); their entries are left for the caller to
// point to them.
bool decodeGroup(const GroupRow& row, bool withSeen, IdentityStore::Table& t,
                 std::vector<std::pair<std::size_t, std::string>>& texts) {
    const unsigned char* p = row.uids;
    const unsigned char* const end = row.uidsEnd;
    std::array<unsigned char, 16>* uids = t.uid.data() + row.base;
    std::uint8_t* kinds = t.kind.data() + row.base;
    for (std::size_t k = 0; k < row.count; ++k) {
        uids[k] = {};
        kinds[k] = NONE;
        if (withSeen) {
            // A kind, then a UUID's 16 bytes or a text's length and bytes.
            if (p >= end) return false;
            const unsigned char kind = *p++;
            if (kind == LOWER || kind == UPPER) {
                if (end - p < 16) return false;
                std::memcpy(uids[k].data(), p, 16);
                p += 16;
                kinds[k] = kind;
                continue;
            }
            if (kind == NONE) continue;
            if (kind != TEXT) return false;
        }
        std::size_t len = 0;
        if (!getLength(p, end, len) || len > std::size_t(end - p)) return false;
        if (len == 0) continue;
        const std::string_view text(reinterpret_cast<const char*>(p), len);
        p += len;
        kinds[k] = parseUuid(text, uids[k]);
        if (kinds[k] == TEXT) {
            uids[k] = {};
            texts.emplace_back(row.base + k, std::string(text));
        }
    }
    std::uint64_t* hashOut = t.hash.data() + row.base;
    for (std::size_t k = 0; k < row.count; ++k) {
        std::uint64_t h = 0;
        for (int b = 7; b >= 0; --b) h = (h << 8) | row.hashes[8 * k + std::size_t(b)];
        hashOut[k] = h;
    }
    std::uint32_t* seenOut = t.seen.data() + row.base;
    const std::size_t times = row.seen != nullptr ? std::min(row.count, row.seenBytes / 4) : 0;
    for (std::size_t k = 0; k < times; ++k) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 8) | row.seen[4 * k + std::size_t(b)];
        seenOut[k] = v;
    }
    for (std::size_t k = times; k < row.count; ++k) seenOut[k] = 0;
    return true;
}

// Groups read on worker threads while the calling thread steps through
// the rows: each row's columns are copied into a job (SQLite's own copy
// lasts until the next step) and a worker reads it into the table.  A few
// jobs are kept and handed round, so that the copies stay in the cache.
class GroupDecoding {
public:
    struct Done {
        std::size_t base, count;
        bool sound;
        std::vector<std::pair<std::size_t, std::string>> texts;
    };

    GroupDecoding(IdentityStore::Table& table, bool withSeen, int threads) : table_(table), withSeen_(withSeen) {
        jobs_.resize(std::size_t(2 * threads + 2));
        for (Job& j : jobs_) free_.push_back(&j);
        // Without threads to be had, those started and the calling thread
        // do the rest.
        pool_.start(threads, [this] { work(); });
    }
    ~GroupDecoding() { stop(); }

    bool threaded() const { return pool_.size() > 0; }

    // Takes the row's columns, to be read by a worker.
    void add(const GroupRow& row) {
        Job* job;
        {
            std::unique_lock lock(mutex_);
            roomy_.wait(lock, [this] { return !free_.empty(); });
            job = free_.back();
            free_.pop_back();
        }
        job->row = row;
        job->hashes.assign(row.hashes, row.hashes + 8 * row.count);
        job->uids.assign(row.uids, row.uidsEnd);
        job->seen.assign(row.seen, row.seen + (row.seen != nullptr ? row.seenBytes : 0));
        job->row.hashes = job->hashes.data();
        job->row.uids = job->uids.data();
        job->row.uidsEnd = job->uids.data() + job->uids.size();
        job->row.seen = row.seen != nullptr ? job->seen.data() : nullptr;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(job);
        }
        ready_.notify_one();
    }

    // Reads a row on the calling thread, at once.
    void addHere(const GroupRow& row) { decode(row); }

    // Waits for every row to be read; what each was.  A worker that found
    // no memory is told here, on the calling thread.
    std::vector<Done> finish() {
        stop();
        if (outOfMemory_) {
            outOfMemory_ = false;
            throw std::bad_alloc();
        }
        return std::move(done_);
    }

private:
    struct Job {
        GroupRow row;
        std::vector<unsigned char> hashes, uids, seen;
    };
    IdentityStore::Table& table_;
    const bool withSeen_;
    std::vector<Job> jobs_;
    std::vector<Job*> free_, queue_;
    std::vector<Done> done_;
    WorkerPool pool_;
    std::mutex mutex_;
    std::condition_variable ready_, roomy_;
    bool closed_ = false;
    bool outOfMemory_ = false;

    // No more rows: the calling thread reads what is left with the workers.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        work();
        pool_.join();
    }

    void decode(const GroupRow& row) {
        Done d{row.base, row.count, false, {}};
        d.sound = decodeGroup(row, withSeen_, table_, d.texts);
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(d));
    }

    void work() {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                job = queue_.front();
                queue_.erase(queue_.begin());
            }
            try {
                decode(job->row);
            } catch (const std::bad_alloc&) {
                // The group counts as read by nobody; the calling thread
                // says that memory ran out.
                std::lock_guard lock(mutex_);
                outOfMemory_ = true;
            }
            {
                std::lock_guard lock(mutex_);
                free_.push_back(job);
            }
            roomy_.notify_one();
        }
    }
};

}  // namespace

int IdentityStore::load(Table& stored, std::int64_t& version, std::size_t expected) {
    if (const int err = readVersion(version); err != 0) return err;
    if (version < GROUPS_VERSION) return loadRows(stored);
    std::int64_t last = 0;
    if (const int err = makeTable(stored, expected, last); err != 0) return err;
    return readGroups(stored, version >= STORE_VERSION, last);
}

int IdentityStore::examine(const std::string& addressFile, const AddressFile& file, std::vector<std::string>& findings) {
    close();
    notice_.clear();
    if (const std::string part = notOwnersPart(addressFile); !part.empty()) {
        findings.push_back(notOwnersText(part));
        return 0;
    }
    path_ = pathFor(addressFile);
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0) return 0;
    if (st.st_size == 0) {
        findings.push_back("leer: die Sätze haben keine UIDs mehr");
        return 0;
    }
    if (sqlite() == nullptr) {
        error_ = "libsqlite3.so.0 nicht gefunden";
        return ENOSYS;
    }
    std::int64_t version = 0;
    Table stored;
    damagedGroups_ = 0;
    const std::int32_t records = std::max(file.recordCount(), 0);
    if (openReadOnly() != 0 || exec("BEGIN", READ) != 0 || readVersion(version) != 0) {
        findings.push_back(error_);
        close();
        return 0;
    }
    inTransaction_ = true;
    if (version > STORE_VERSION) findings.push_back(newerText(version));
    else if (load(stored, version, std::size_t(records)) != 0) findings.push_back(error_);
    rollback();
    if (damagedGroups_ > 0)
        findings.push_back(std::to_string(damagedGroups_) + (damagedGroups_ == 1 ? " Gruppe" : " Gruppen") +
                           " von Einträgen beschädigt: ihre Sätze bekommen neue UIDs");
    // One UID on two records (the first few of them).
    std::unordered_map<std::string, std::size_t> first;
    int listed = 0;
    std::string uid;
    std::size_t known = 0;
    for (std::size_t i = 0; i < std::min(stored.size(), std::size_t(records)); ++i) {
        const std::uint8_t kind = stored.kind[i];
        if (kind == NONE) continue;
        ++known;
        if (kind == TEXT) uid = texts_[textIndex(stored.uid[i])];
        else spellUuid(stored.uid[i], kind == UPPER, uid);
        const auto [at, fresh] = first.emplace(uid, i);
        if (!fresh && listed++ < 5)
            findings.push_back("die UID \"" + uid + "\" steht bei Satz " + std::to_string(at->second + 1) +
                               " und bei Satz " + std::to_string(i + 1));
    }
    // A store of which not one entry fits any record is another file's.
    if (known > 0 && records > 0 && version <= STORE_VERSION) {
        Column<std::uint64_t> hashes;
        RecordHashing hashing(file, records, version == 0 ? legacyHash : recordHash, RecordHashing::threadsFor(records));
        if (hashing.wait(hashes) == 0) {
            std::unordered_set<std::uint64_t> storedHashes;
            for (std::size_t i = 0; i < stored.size(); ++i)
                if (stored.kind[i] != NONE) storedHashes.insert(stored.hash[i]);
            if (std::none_of(hashes.begin(), hashes.end(), [&](std::uint64_t h) { return storedHashes.count(h) > 0; }))
                findings.push_back("gehört offenbar zu einer anderen Datei: keiner ihrer Einträge passt zu einem Satz");
        }
    }
    close();
    return 0;
}

int IdentityStore::readVersion(std::int64_t& version) {
    sql::Statement st(handle(db_), "PRAGMA user_version");
    if (!st.ok()) return fail(READ);
    version = st.step() == SQLITE_ROW ? st.integer(0) : 0;
    return 0;
}

int IdentityStore::makeTable(Table& stored, std::size_t expected, std::int64_t& last) {
    // The table is made once, as far as the file's records and the last
    // group reach, and each entry written once, by the thread that reads
    // its group: no copy of what was read, and each page of it touched
    // once.
    sql::Statement st(handle(db_), "SELECT max(first) FROM grp");
    if (!st.ok()) return fail(READ);
    last = st.step() == SQLITE_ROW ? st.integer(0) : 0;
    const std::size_t reach =
        std::max(expected, last >= 1 && last <= (std::int64_t(1) << 31) - 1 ? std::size_t(last - 1) + GROUP : 0);
    stored.clear();
    stored.resizeForOverwrite(reach);
    return 0;
}

int IdentityStore::readGroups(Table& stored, bool withSeen, std::int64_t last) {
    const std::size_t reach = stored.size();
    sql::Statement st(handle(db_), withSeen ? "SELECT first, hashes, uids, seen FROM grp ORDER BY first"
                                            : "SELECT first, hashes, uids FROM grp ORDER BY first");
    if (!st.ok()) return fail(READ);
    // A few workers suffice: the calling thread's steps through the rows
    // take about as long as four workers' reading of them.
    const int threads = std::min(RecordHashing::threadsFor(std::int32_t(std::min<std::size_t>(reach, INT32_MAX))), 4);
    GroupDecoding decoding(stored, withSeen, threads);
    int rc;
    const auto bytesOf = [](std::string_view b) { return reinterpret_cast<const unsigned char*>(b.data()); };
    while ((rc = st.step()) == SQLITE_ROW) {
        // A group that does not read as one is left out: its records are
        // then matched as those of a store that lost them.
        GroupRow row;
        const std::int64_t first = st.integer(0);
        const std::string_view hashes = st.bytes(1), uids = st.bytes(2);
        row.hashes = bytesOf(hashes);
        const std::size_t hashBytes = hashes.size();
        row.uids = bytesOf(uids);
        row.uidsEnd = row.uids + uids.size();
        const std::string_view seen = withSeen ? st.bytes(3) : std::string_view();
        row.seen = withSeen && seen.data() != nullptr ? bytesOf(seen) : nullptr;
        row.seenBytes = seen.size();
        row.count = hashBytes / 8;
        if (first < 1 || first > last || std::size_t(first - 1) % GROUP != 0 || hashBytes % 8 != 0 ||
            row.count > GROUP || (row.count > 0 && (row.hashes == nullptr || row.uids == nullptr))) {
            ++damagedGroups_;
            continue;
        }
        row.base = std::size_t(first - 1);
        if (decoding.threaded()) decoding.add(row);
        else decoding.addHere(row);
    }
    std::vector<GroupDecoding::Done> done = decoding.finish();
    // (The table is left as it is: another thread may still be looking at
    // the groups that read.)
    if (rc != SQLITE_DONE) return fail(READ);
    // The table ends with the last group that read; every entry no group
    // filled is empty.
    for (const auto& d : done) damagedGroups_ += d.sound ? 0 : 1;
    std::sort(done.begin(), done.end(), [](const auto& x, const auto& y) { return x.base < y.base; });
    std::size_t size = 0;
    for (const auto& d : done)
        if (d.sound) size = std::max(size, d.base + d.count);
    std::size_t filled = 0;  // entries before it are written
    const auto clear = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            stored.hash[i] = 0;
            stored.uid[i] = {};
            stored.kind[i] = NONE;
            stored.seen[i] = 0;
        }
    };
    for (auto& d : done) {
        if (d.base >= size) break;
        if (!d.sound) continue;
        clear(filled, d.base);
        filled = d.base + d.count;
        for (auto& [i, text] : d.texts) {
            const auto index = std::uint32_t(texts_.size());
            texts_.push_back(std::move(text));
            std::memcpy(stored.uid[i].data(), &index, sizeof index);
        }
    }
    clear(filled, size);
    stored.resizeForOverwrite(size);
    return 0;
}

int IdentityStore::loadRows(Table& stored) {
    {
        sql::Statement table(handle(db_), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'record'");
        if (!table.ok()) return fail(READ);
        if (table.step() != SQLITE_ROW) return 0;
    }
    oldRows_ = true;
    sql::Statement st(handle(db_), "SELECT n, uid, hash FROM record ORDER BY n");
    if (!st.ok()) return fail(READ);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const std::int64_t n = st.integer(0);
        if (n < 1 || n > (std::int64_t(1) << 31) - 1) continue;
        if (stored.size() < std::size_t(n)) {
            if (stored.hash.capacity() < std::size_t(n))
                stored.reserve(std::max<std::size_t>(std::size_t(n), 2 * stored.hash.capacity()));
            stored.resize(std::size_t(n));
        }
        if (const std::string_view uid = st.bytes(1); !uid.empty()) setUid(stored, std::size_t(n) - 1, std::string(uid));
        stored.hash[std::size_t(n) - 1] = static_cast<std::uint64_t>(st.integer(2));
    }
    return rc == SQLITE_DONE ? 0 : fail(READ);
}

void IdentityStore::beginState() {
    dirty_ = false;
    dropIndex();
    oldRows_ = false;
    texts_.clear();
    droppedKeys_.clear();
    dropCache();
    lazy_ = unusable_ = false;
    // A store that never had a card has no table of them (nor has one of
    // an earlier version); another program may have made it since.
    sql::Statement cards(handle(db_), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'card'");
    cardTable_ = cards.ok() && cards.step() == SQLITE_ROW;
    cardTableMade_ = false;
    now_ = clockNow();
}

int IdentityStore::start(const AddressFile& file, Table& stored, bool& legacy, const std::function<std::size_t()>& locked) {
    if (db_ == nullptr) return EBADF;
    if (inTransaction_) rollback();
    // IMMEDIATE: the store's write lock from the start, so two programs
    // never hand out UIDs from the same old state.
    if (const int err = exec(readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE", READ); err != 0) return err;
    inTransaction_ = true;
    // The records are read only now, under the lock, as the store that is
    // loaded next: what a program that changes both wrote is seen in both.
    const std::size_t expected = locked ? locked() : 0;
    beginState();
    std::int64_t version = 0;
    if (int err = readVersion(version); err != 0 || version > STORE_VERSION) {
        // A store a later program wrote is never read as this one's, nor
        // relabelled as it.
        rollback();
        if (err == 0) error_ = newerText(version);
        return EIO;
    }
    if (int err = load(stored, version, expected); err != 0 || (err = applyPurges(file, stored)) != 0) {
        rollback();
        return err;
    }
    // A store of an earlier format is matched by the hash it kept, and
    // written anew in the present one; what it did not keep, the time a
    // record's contents were first seen, is taken as now.
    legacy = version == 0 && !stored.empty();
    versionDue_ = version != STORE_VERSION;
    version_ = int(version);
    for (std::uint32_t& t : stored.seen)
        if (t == 0) t = now_;
    return 0;
}

RecordHashing::RecordHashing(const AddressFile& file, std::int32_t count, Hash hash, int threads, std::int32_t first)
    : file_(file), first_(std::max(first, 1)), count_(std::max(count, 0)), hash_(hash),
      blocks_(std::size_t((std::int64_t(count_) + BLOCK_RECORDS - 1) / BLOCK_RECORDS)) {
    // Each hash is written by the worker that reads its record, which
    // touches its memory first.
    hashes_.resizeForOverwrite(std::size_t(count_));
    // A worker without memory for its buffer (work() allocates nothing
    // else, and only before it takes a block) leaves its share to the
    // others and to wait(), as do the threads the process could not start.
    pool_.start(threads, [this] {
        try {
            work();
        } catch (const std::bad_alloc&) {
        }
    });
}

RecordHashing::~RecordHashing() { next_.store(std::int64_t(blocks_.size()), std::memory_order_relaxed); }

int RecordHashing::threadsFor(std::int32_t count) {
    return workerThreads((std::int64_t(std::max(count, 0)) + BLOCK_RECORDS - 1) / BLOCK_RECORDS);
}

void RecordHashing::work() {
    const auto records = std::make_unique<AddressRecord[]>(std::size_t(BLOCK_RECORDS));
    const auto blocks = std::int64_t(blocks_.size());
    for (std::int64_t b; (b = next_.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
        const auto at = std::int32_t(b * BLOCK_RECORDS);  // the block's first hash
        const std::int32_t want = std::min(BLOCK_RECORDS, count_ - at);
        Block& block = blocks_[std::size_t(b)];
        errno = 0;
        const std::int32_t got = file_.readRecords(first_ + at, want, records.get());
        if (got < 0) {
            block.error = errno != 0 ? errno : EIO;
            continue;
        }
        block.got = got;
        std::uint64_t* out = hashes_.data() + at;
        for (std::int32_t i = 0; i < got; ++i) out[i] = hash_(records[std::size_t(i)]);
    }
}

int RecordHashing::wait(Column<std::uint64_t>& hashes) {
    work();  // the blocks no worker has taken yet
    pool_.join();
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (blocks_[b].error != 0) return blocks_[b].error;
        const std::int32_t want = std::min(BLOCK_RECORDS, count_ - std::int32_t(b) * BLOCK_RECORDS);
        if (blocks_[b].got < want) {
            hashes_.resize(b * std::size_t(BLOCK_RECORDS) + std::size_t(blocks_[b].got));
            break;
        }
    }
    hashes = std::move(hashes_);
    hashes_.clear();
    return 0;
}

namespace {

// A group's row as it is written: each entry's hash (8 bytes,
// little-endian), kind and UID, and time (4 bytes, little-endian).
struct GroupText {
    std::string hashes, uids, seen;
    void clear() {
        hashes.clear();
        uids.clear();
        seen.clear();
    }
    void add(std::uint64_t hash, std::uint8_t kind, const unsigned char* uuid, std::string_view text, std::uint32_t time) {
        for (std::size_t b = 0; b < 8; ++b) hashes += char((hash >> (8 * b)) & 0xFF);
        for (std::size_t b = 0; b < 4; ++b) seen += char((time >> (8 * b)) & 0xFF);
        uids += char(kind);
        if (kind == LOWER || kind == UPPER) {
            uids.append(reinterpret_cast<const char*>(uuid), 16);
        } else if (kind == TEXT) {
            putLength(uids, text.size());
            uids += text;
        }
    }
    int put(sql::Statement& st, std::size_t first) const {
        st.bind(1, std::int64_t(first + 1))
            .bindBlob(2, hashes.data(), hashes.size())
            .bindBlob(3, uids.data(), uids.size())
            .bindBlob(4, seen.data(), seen.size());
        const int rc = st.step();
        st.reset();
        return rc;
    }
};

constexpr const char* PUT_GROUP = "INSERT OR REPLACE INTO grp(first, hashes, uids, seen) VALUES(?, ?, ?, ?)";

}  // namespace

int IdentityStore::reconcile(const AddressFile& file, bool fresh) {
    Table stored;
    bool legacy = false;
    // The file's records are hashed by workers while this thread loads the
    // store.
    std::optional<RecordHashing> hashing;
    std::int32_t count = 0;
    bool empty = false;  // a store that holds nothing yet, every record to get a UID
    if (const int err = start(file, stored, legacy,
                              [&] {
                                  count = file.recordCount();
                                  empty = fresh && !readOnly_ && holdsNothing();
                                  if (!empty) hashing.emplace(file, count, recordHash, RecordHashing::threadsFor(count));
                                  return std::size_t(std::max(count, 0));
                              });
        err != 0)
        return err;
    if (empty && stored.empty()) return writeFresh(file, count);
    if (!hashing) hashing.emplace(file, count, recordHash, RecordHashing::threadsFor(count));
    Column<std::uint64_t> hashes, legacyHashes;
    int err = hashing->wait(hashes);
    if (err == 0 && legacy) {
        RecordHashing old(file, std::int32_t(hashes.size()), legacyHash, RecordHashing::threadsFor(count));
        err = old.wait(legacyHashes);
        // The same records, read once more: a file that shrank in between
        // is matched as far as both reached.
        if (err == 0 && legacyHashes.size() < hashes.size()) hashes.resize(legacyHashes.size());
    }
    if (err != 0) {
        rollback();
        return err;
    }
    matchStored(stored, hashes, legacy ? &legacyHashes : nullptr, fresh);
    // The records a purge moved are written at their new numbers.
    for (std::size_t i = renumberedFrom_; i < entries_.size(); i += GROUP) markChanged(i);
    if (renumberedFrom_ != SIZE_MAX) dirty_ = true;
    return 0;
}

bool IdentityStore::holdsNothing() {
    sql::Statement groups(handle(db_), "SELECT 1 FROM grp LIMIT 1");
    sql::Statement rows(handle(db_), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'record'");
    return groups.ok() && rows.ok() && groups.step() == SQLITE_DONE && rows.step() == SQLITE_DONE;
}

int IdentityStore::writeFresh(const AddressFile& file, std::int32_t count) {
    // Every record gets a new UID, written a group at a time as its
    // records are hashed: the store's entries are never held whole (they
    // are read back as they are asked for, as after an export's pass).
    sql::Statement st(handle(db_), PUT_GROUP);
    int err = st.ok() ? 0 : fail(WRITE);
    constexpr std::int32_t RUN = 64 * std::int32_t(GROUP);  // hashed at a time: 2 MB
    const std::uint32_t seen = seenAt(0);
    GroupText row;
    std::array<unsigned char, 16> uuid;
    std::int32_t done = 0;
    // The next run is hashed while this one is written.
    const auto hashRun = [&](std::int32_t from) {
        const std::int32_t want = std::min(RUN, count - from);
        return std::make_unique<RecordHashing>(file, want, recordHash, RecordHashing::threadsFor(want), from + 1);
    };
    std::unique_ptr<RecordHashing> hashing = count > 0 ? hashRun(0) : nullptr;
    while (err == 0 && hashing) {
        const std::int32_t want = std::min(RUN, count - done);
        Column<std::uint64_t> hashes;
        if ((err = hashing->wait(hashes)) != 0) break;
        hashing = std::int32_t(hashes.size()) == want && done + want < count ? hashRun(done + want) : nullptr;
        for (std::size_t g = 0; err == 0 && g < hashes.size(); g += GROUP) {
            row.clear();
            for (std::size_t k = g; k < std::min(hashes.size(), g + GROUP); ++k) {
                newUuid(uuid);
                row.add(hashes[k], LOWER, uuid.data(), {}, seen);
            }
            if (row.put(st, std::size_t(done) + g) != SQLITE_DONE) err = fail(WRITE);
        }
        done += std::int32_t(hashes.size());  // fewer than wanted where the file ends early
    }
    return endGroupWrite(err, versionDue_, std::size_t(done));
}

// The end of a store written a group at a time: its version where asked
// for, then the store read a group at a time from the table, nothing held.
int IdentityStore::endGroupWrite(int err, bool writeVersion, std::size_t records) {
    if (err == 0 && writeVersion) err = exec(("PRAGMA user_version=" + std::to_string(STORE_VERSION)).c_str());
    if (err != 0) {
        rollback();
        return err;
    }
    versionDue_ = false;
    dirty_ = false;
    entries_.clear();
    changedGroups_.clear();
    lazy_ = true;
    lazyCount_ = records;
    cache_ = std::make_unique<GroupCache>();
    return 0;
}

namespace {

std::uint64_t uidHash(std::string_view uid) { return XXH3_64bits(uid.data(), uid.size()); }

// The UIDs handed over more than once, found without keeping them all: a
// filter of their hashes (Bloom's: 12 bits a UID, 8 probes, about 0.3 % of
// the UIDs taken for repeated though they are not) marks the candidates,
// and only those are counted exactly.
class Repeats {
public:
    explicit Repeats(std::size_t uids) : bits_(std::max<std::size_t>(64, (uids * 12 + 63) / 64 * 64)), words_(bits_ / 64) {}

    void see(std::uint64_t h) {
        bool all = true;
        for (int k = 0; k < PROBES; ++k) {
            const std::uint64_t b = probe(h, k), bit = std::uint64_t(1) << (b % 64);
            all = all && (words_[b / 64] & bit) != 0;
            words_[b / 64] |= bit;
        }
        if (all) candidates_.push_back(h);
    }
    // After every UID was seen once.
    void settle() {
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        std::vector<std::uint64_t>().swap(words_);
    }
    bool any() const { return !candidates_.empty(); }
    // The second pass: every holder of a candidate, in order.
    void count(std::string_view uid, std::uint64_t h, std::int32_t n) {
        if (std::binary_search(candidates_.begin(), candidates_.end(), h)) last_[std::string(uid)] = n;
    }
    // Whether record n keeps `uid`: the last record given it does.
    bool keeps(std::string_view uid, std::uint64_t h, std::int32_t n) const {
        if (!std::binary_search(candidates_.begin(), candidates_.end(), h)) return true;
        const auto it = last_.find(std::string(uid));
        return it == last_.end() || it->second == n;
    }

private:
    static constexpr int PROBES = 8;
    std::uint64_t probe(std::uint64_t h, int k) const {
        const std::uint64_t mixed = h + std::uint64_t(k) * ((h >> 29) | 1);
        return std::uint64_t((static_cast<unsigned __int128>(mixed * 0x9E3779B97F4A7C15ull) * bits_) >> 64);
    }
    std::size_t bits_;
    std::vector<std::uint64_t> words_;
    std::vector<std::uint64_t> candidates_;
    std::unordered_map<std::string, std::int32_t> last_;
};

}  // namespace

int IdentityStore::fillEmpty(const AddressFile& file, const std::function<int(const GivenEach&)>& entries) {
    if (db_ == nullptr) return EBADF;
    if (readOnly_) return EAGAIN;
    if (inTransaction_) rollback();
    if (const int err = exec("BEGIN IMMEDIATE", READ); err != 0) return err;
    inTransaction_ = true;
    beginState();
    std::int64_t version = 0;
    if (const int err = readVersion(version); err != 0 || version > STORE_VERSION || !holdsNothing()) {
        rollback();
        if (err != 0) return err;
        if (version <= STORE_VERSION) return EAGAIN;
        error_ = newerText(version);
        return EIO;
    }
    // Notes of purges are of entries this store does not hold.
    int err = exec("DELETE FROM purge", WRITE);
    // The records on disk: an import asks while its change is under way,
    // before the file counts the records it appended.
    const std::int32_t count = std::max(std::max(file.recordCount(), 0), recordCountOf(std::max<std::int64_t>(file.size(), 0)));
    Repeats repeats{std::size_t(count)};
    if (err == 0)
        err = entries([&](const Given& g) {
            if (!g.uid.empty()) repeats.see(uidHash(g.uid));
        });
    repeats.settle();
    if (err == 0 && repeats.any())
        err = entries([&](const Given& g) {
            if (!g.uid.empty()) repeats.count(g.uid, uidHash(g.uid), g.n);
        });
    // The records in order, each with what it was given or nothing, a run
    // of records hashed at a time and each group written when it is whole.
    sql::Statement st(handle(db_), PUT_GROUP);
    if (err == 0 && !st.ok()) err = fail(WRITE);
    constexpr std::int32_t RUN = 64 * std::int32_t(GROUP);
    Column<std::uint64_t> hashes;
    std::int32_t hashedFrom = 1, next = 1;  // the first record of `hashes`, the next record to write
    GroupText row;
    const auto put = [&](std::uint8_t kind, const unsigned char* uuid, std::string_view text, std::int64_t seen) {
        if (next >= hashedFrom + std::int32_t(hashes.size())) {
            hashedFrom = next;
            const std::int32_t want = std::min(RUN, count - next + 1);
            RecordHashing hashing(file, want, recordHash, RecordHashing::threadsFor(want), next);
            if ((err = hashing.wait(hashes)) == 0 && std::int32_t(hashes.size()) < want) err = EIO;  // shortened under the lock
            if (err != 0) return;
        }
        row.add(hashes[std::size_t(next - hashedFrom)], kind, uuid, text, seenAt(seen));
        if (next % std::int32_t(GROUP) == 0 || next == count) {
            if (row.put(st, std::size_t(next - 1) / GROUP * GROUP) != SQLITE_DONE) err = fail(WRITE);
            row.clear();
        }
        ++next;
    };
    if (err == 0)
        err = entries([&](const Given& g) {
            if (err != 0 || g.n < next || g.n > count) return;
            while (err == 0 && next < g.n) put(NONE, nullptr, {}, 0);
            std::array<unsigned char, 16> uuid{};
            const UidKind kind = repeats.keeps(g.uid, uidHash(g.uid), g.n) ? parseUuid(g.uid, uuid) : NONE;
            if (err == 0) put(kind, uuid.data(), kind == TEXT ? g.uid : std::string_view(), g.seen);
        });
    while (err == 0 && next <= count) put(NONE, nullptr, {}, 0);
    return endGroupWrite(err, true, std::size_t(count));
}

namespace {

bool identityOf(const AddressFile& file, std::uint64_t& dev, std::uint64_t& ino) {
    struct stat st;
    if (!file.isOpen() || ::fstat(file.fd(), &st) != 0) return false;
    dev = std::uint64_t(st.st_dev);
    ino = std::uint64_t(st.st_ino);
    return true;
}

}  // namespace

// The store as an export reads it while it writes cards (beginReconcile to
// finishReconcile): nothing is loaded beforehand.  inPlace() reads the
// group of the record it is asked about (a few groups are kept at hand, see
// GroupCache) and notes each record it found in place; when every record
// was found so, the store is in step with the file and nothing more of it
// is read.
struct IdentityStore::Reading {
    std::int32_t count = 0;    // the file's records when the lock was taken
    std::size_t entries = 0;   // the store's
    // One bit a record: found in place.  (Counted at the end: a counter
    // shared by the threads would cost more than the look-ups.)
    std::unique_ptr<std::atomic<std::uint64_t>[]> found;
    std::size_t words = 0;

    explicit Reading(std::int32_t records) : count(records), words((std::size_t(std::max(records, 0)) + 63) / 64) {
        found = std::make_unique<std::atomic<std::uint64_t>[]>(words);
        for (std::size_t w = 0; w < words; ++w) found[w].store(0, std::memory_order_relaxed);
    }
    void note(std::size_t i) {
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        if ((found[i / 64].load(std::memory_order_relaxed) & bit) == 0)
            found[i / 64].fetch_or(bit, std::memory_order_relaxed);
    }
    std::int64_t foundCount() const {
        std::int64_t n = 0;
        for (std::size_t w = 0; w < words; ++w) n += std::popcount(found[w].load(std::memory_order_relaxed));
        return n;
    }
    bool everyRecordFound() const { return entries == std::size_t(count) && foundCount() == count; }
};

// The groups last read of a store whose entries are not loaded (an
// export's), each decoded whole: the records are asked about in blocks,
// mostly in order, so that each group is read from the store about once.
struct IdentityStore::CachedGroup {
    std::size_t index = SIZE_MAX;
    std::size_t count = 0;  // its entries; 0 for a group the store lacks or that did not read
    Table table;
    std::vector<std::string> texts;
};

// The groups are shared with the threads that ask: each thread keeps the
// last group it asked about, so that the records of one group are answered
// without a lock; a group is given up by the cache only, never changed.
struct IdentityStore::GroupCache {
    static constexpr std::size_t KEPT = 32;  // about 4 MB
    std::mutex m, reading;  // the groups kept; the statement
    struct Kept {
        std::shared_ptr<const CachedGroup> group;
        std::uint64_t used = 0;
    };
    std::vector<Kept> groups;
    std::uint64_t clock = 0;
    std::unique_ptr<sql::Statement> read;
    const std::uint64_t generation = next();

    static std::uint64_t next() {
        static std::atomic<std::uint64_t> made{0};
        return made.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

namespace {

// The group a thread asked about last, and of which cache.
struct LastGroup {
    std::uint64_t generation = 0;
    std::shared_ptr<const void> group;
};
thread_local LastGroup lastGroup;

}  // namespace

void IdentityStore::dropCache() const {
    // This thread's last group goes with the cache (the other threads'
    // when they next ask, or end).
    if (cache_ && lastGroup.generation == cache_->generation) lastGroup = {};
    cache_.reset();
}

template <class F>
auto IdentityStore::withEntry(std::size_t i, F&& f) const -> decltype(f(std::declval<const Table&>(), 0, nullptr)) {
    using Result = decltype(f(std::declval<const Table&>(), 0, nullptr));
    if (!cache_) return Result();
    GroupCache& c = *cache_;
    const std::size_t g = i / GROUP, k = i % GROUP;
    const CachedGroup* at = nullptr;
    if (lastGroup.generation == c.generation && lastGroup.group)
        if (const auto* last = static_cast<const CachedGroup*>(lastGroup.group.get()); last->index == g) at = last;
    if (at == nullptr) {
        std::shared_ptr<const CachedGroup> found;
        const auto look = [&] {
            for (GroupCache::Kept& kept : c.groups)
                if (kept.group->index == g) {
                    kept.used = ++c.clock;
                    found = kept.group;
                }
        };
        {
            std::lock_guard lock(c.m);
            look();
        }
        if (!found) {
            // Read and decoded without the cache's lock, so that the other
            // threads go on meanwhile; of two that read the same group at
            // once, the first one's is kept.
            auto made = std::make_shared<CachedGroup>();
            loadGroup(g, *made);
            std::lock_guard lock(c.m);
            look();
            if (!found) {
                found = made;
                if (c.groups.size() < GroupCache::KEPT)
                    c.groups.push_back({found, ++c.clock});
                else
                    *std::min_element(c.groups.begin(), c.groups.end(),
                                      [](const auto& a, const auto& b) { return a.used < b.used; }) = {found, ++c.clock};
            }
        }
        lastGroup = {c.generation, found};
        at = found.get();
    }
    if (k >= at->count) return Result();
    return f(at->table, k, &at->texts);
}

void IdentityStore::loadGroup(std::size_t g, CachedGroup& out) const {
    GroupCache& c = *cache_;
    out.index = g;
    out.count = 0;
    out.texts.clear();
    // The row's columns are copied under the statement's lock and read
    // into the group after it.
    std::string columns[3];
    bool have = false, withSeen = false;
    {
        std::lock_guard lock(c.reading);
        if (!c.read) c.read = std::make_unique<sql::Statement>(handle(db_), "SELECT hashes, uids, seen FROM grp WHERE first = ?");
        if (!c.read->ok()) return;
        c.read->bind(1, std::int64_t(g * GROUP + 1));
        if (c.read->step() == SQLITE_ROW) {
            have = true;
            for (int k = 0; k < 3; ++k) columns[k].assign(c.read->bytes(k));
            withSeen = c.read->bytes(2).data() != nullptr;
        }
        c.read->reset();
    }
    if (have) {
        const std::string_view hashes = columns[0], uids = columns[1], seen = columns[2];
        GroupRow row;
        row.count = hashes.size() / 8;
        row.hashes = reinterpret_cast<const unsigned char*>(hashes.data());
        row.uids = reinterpret_cast<const unsigned char*>(uids.data());
        row.uidsEnd = row.uids + uids.size();
        row.seen = withSeen ? reinterpret_cast<const unsigned char*>(seen.data()) : nullptr;
        row.seenBytes = seen.size();
        std::vector<std::pair<std::size_t, std::string>> texts;
        if (hashes.size() % 8 == 0 && row.count <= GROUP && (row.count == 0 || !uids.empty())) {
            out.table.resizeForOverwrite(row.count);
            if (decodeGroup(row, true, out.table, texts)) {
                out.count = row.count;
                for (auto& [k, text] : texts) {
                    const auto index = std::uint32_t(out.texts.size());
                    out.texts.push_back(std::move(text));
                    std::memcpy(out.table.uid[k].data(), &index, sizeof index);
                }
            }
        }
    }
}

bool IdentityStore::beginReconcile(const AddressFile& file) {
    reading_.reset();
    if (db_ == nullptr) return false;
    if (inTransaction_) rollback();
    const std::int32_t count = file.recordCount();
    // Only a store of the present format whose records have not been
    // renumbered by a purge meanwhile knows the records where they stand;
    // and only a file of many blocks is worth it.
    if (RecordHashing::threadsFor(count) == 0) return false;
    // Only a reader's lock while the export writes its cards (perhaps into
    // a pipe that waits): no other program waits for it.  finishReconcile
    // takes the write lock.
    if (exec("BEGIN", READ) != 0) return false;
    inTransaction_ = true;
    auto r = std::make_unique<Reading>(file.recordCount());
    beginState();
    renumberedFrom_ = SIZE_MAX;
    bool purged = false;
    std::uint64_t dev = 0, ino = 0;
    if (identityOf(file, dev, ino)) {
        sql::Statement st(handle(db_), "SELECT dev, ino FROM purge");
        purged = !st.ok();
        while (!purged && st.step() == SQLITE_ROW)
            purged = std::uint64_t(st.integer(0)) == dev && std::uint64_t(st.integer(1)) == ino;
    }
    std::int64_t version = 0;
    bool sized = false;
    if (!purged && readVersion(version) == 0 && version == STORE_VERSION) {
        // The store's entries: as far as its last group reaches.
        sql::Statement last(handle(db_), "SELECT first, length(hashes) FROM grp ORDER BY first DESC LIMIT 1");
        if (last.ok()) {
            const int rc = last.step();
            if (rc == SQLITE_ROW && last.integer(0) >= 1) r->entries = std::size_t(last.integer(0) - 1 + last.integer(1) / 8);
            sized = rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
    }
    if (!sized) {
        rollback();
        return false;
    }
    version_ = int(version);
    cache_ = std::make_unique<GroupCache>();
    reading_ = std::move(r);
    return true;
}

bool IdentityStore::inPlace(std::int32_t n, std::uint64_t hash, std::string& uid, std::int64_t& seen) const {
    if (!reading_ || n < 1 || n > reading_->count) return false;
    const std::size_t i = std::size_t(n) - 1;
    const bool found = withEntry(i, [&](const Table& t, std::size_t k, const std::vector<std::string>*) {
        const std::uint8_t kind = t.kind[k];
        if ((kind != LOWER && kind != UPPER) || t.hash[k] != hash) return false;
        spellUuid(t.uid[k], kind == UPPER, uid);
        seen = t.seen[k] != 0 ? t.seen[k] : now_;
        return true;
    });
    if (found) reading_->note(i);
    return found;
}

int IdentityStore::finishReconcile(const AddressFile& file, bool fresh) {
    Column<std::uint64_t> none;
    return finishReconcile(file, none, fresh);
}

int IdentityStore::finishReconcile(const AddressFile& file, Column<std::uint64_t>& hashes, bool fresh) {
    if (!reading_) return reconcile(file, fresh);
    const std::unique_ptr<Reading> r = std::move(reading_);
    // The write lock, now: where another program wrote the store since it
    // was read, the store is read once more, as reconcile reads it.
    if (!readOnly_ && exec("DELETE FROM purge WHERE 0", READ) != 0) {
        rollback();
        return reconcile(file, fresh);
    }
    versionDue_ = false;
    const std::int32_t count = r->count;
    if (hashes.size() > std::size_t(count)) hashes.resize(std::size_t(count));
    // Every record where the store knows it: the store is in step, and
    // what the export asks of it next is read from its groups.
    if (r->everyRecordFound() || (hashes.size() == std::size_t(count) && r->entries == std::size_t(count) &&
                                  inStepWith(hashes, fresh))) {
        lazy_ = true;
        lazyCount_ = std::size_t(count);
        entries_.clear();
        changedGroups_.clear();
        dirty_ = false;
        return 0;
    }
    dropCache();
    Table stored;
    std::int64_t version = 0;
    if (const int err = load(stored, version, std::size_t(std::max(count, 0))); err != 0) {
        rollback();
        return err;
    }
    for (std::uint32_t& t : stored.seen)
        if (t == 0) t = now_;
    // The records the caller did not hash (it stopped early, or read a
    // file shorter than when the lock was taken) are read now.
    const auto from = std::int32_t(hashes.size());
    if (from < count) {
        RecordHashing rest(file, count - from, recordHash, RecordHashing::threadsFor(count - from), from + 1);
        Column<std::uint64_t> more;
        if (const int err = rest.wait(more); err != 0) {
            rollback();
            return err;
        }
        const std::size_t before = hashes.size();
        hashes.resizeForOverwrite(before + more.size());
        if (!more.empty()) std::memcpy(hashes.data() + before, more.data(), more.size() * sizeof(std::uint64_t));
    }
    matchStored(stored, hashes, nullptr, fresh);
    return 0;
}

bool IdentityStore::inStepWith(const Column<std::uint64_t>& hashes, bool fresh) {
    // Group by group, in order, each whole and each entry the record's at
    // its place (with a UID, where every record is to have one).
    sql::Statement st(handle(db_), "SELECT first, hashes, uids FROM grp ORDER BY first");
    if (!st.ok()) return false;
    std::size_t next = 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const std::string_view h = st.bytes(1), u = st.bytes(2);
        const std::size_t n = h.size() / 8;
        if (st.integer(0) != std::int64_t(next) + 1 || h.size() % 8 != 0 || n != std::min(GROUP, hashes.size() - next))
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(u.data());
        const unsigned char* const end = p + u.size();
        const auto* hb = reinterpret_cast<const unsigned char*>(h.data());
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t stored = 0;
            for (int b = 7; b >= 0; --b) stored = (stored << 8) | hb[8 * k + std::size_t(b)];
            if (stored != hashes[next + k] || p >= end) return false;
            const unsigned char kind = *p++;
            std::size_t len = 0;
            if (kind == LOWER || kind == UPPER) len = 16;
            else if (kind == TEXT && !getLength(p, end, len)) return false;
            else if (kind == NONE && fresh) return false;
            else if (kind > TEXT) return false;
            if (len > std::size_t(end - p)) return false;
            p += len;
        }
        next += n;
    }
    return rc == SQLITE_DONE && next == hashes.size();
}

// The notes of purges, in the order they were made: each names the file
// it made and the numbers its predecessor's records lost.  The ones up to
// the note of the file now under the name came through, one after the
// other (each purge held the lock from the one before it); those after it
// did not, or one is under way.
struct PurgeNote {
    std::int64_t seq;
    std::uint64_t dev, ino;
};

int IdentityStore::notePurge(const AddressFile& file, std::uint64_t dev, std::uint64_t ino,
                             const std::vector<std::int32_t>& removed) {
    if (db_ == nullptr) return EBADF;
    if (readOnly_) {
        error_ = notice_;
        return EIO;
    }
    if (inTransaction_) rollback();
    if (const int err = exec("BEGIN IMMEDIATE"); err != 0) return err;
    inTransaction_ = true;
    std::uint64_t nowDev = 0, nowIno = 0;
    const bool known = identityOf(file, nowDev, nowIno);
    // The notes of purges that did not come through go: no purge is under
    // way beside this one, which holds the lock.
    std::int64_t keep = 0;
    {
        sql::Statement st(handle(db_), "SELECT seq, dev, ino FROM purge ORDER BY seq");
        if (!st.ok()) {
            const int err = fail(READ);
            rollback();
            return err;
        }
        while (st.step() == SQLITE_ROW)
            if (known && std::uint64_t(st.integer(1)) == nowDev && std::uint64_t(st.integer(2)) == nowIno)
                keep = st.integer(0);
    }
    std::string blob(4 * removed.size(), '\0');
    for (std::size_t k = 0; k < removed.size(); ++k)
        for (std::size_t b = 0; b < 4; ++b) blob[4 * k + b] = char((std::uint32_t(removed[k]) >> (8 * b)) & 0xFF);
    const std::string drop = "DELETE FROM purge WHERE seq > " + std::to_string(keep);
    int err = exec(drop.c_str());
    if (err == 0) {
        sql::Statement st(handle(db_), "INSERT INTO purge(dev, ino, removed) VALUES(?, ?, ?)");
        if (!st.ok()) err = fail(WRITE);
        else if (st.bind(1, std::int64_t(dev)).bind(2, std::int64_t(ino)).bindBlob(3, blob.data(), blob.size()).step() !=
                 SQLITE_DONE)
            err = fail(WRITE);
    }
    if (err == 0) err = exec("COMMIT");
    if (err != 0) {
        rollback();
        return err;
    }
    inTransaction_ = false;
    return 0;
}

int IdentityStore::applyPurges(const AddressFile& file, Table& stored) {
    renumberedFrom_ = SIZE_MAX;
    std::uint64_t dev = 0, ino = 0;
    if (!identityOf(file, dev, ino)) return 0;
    sql::Statement st(handle(db_), "SELECT seq, dev, ino, removed FROM purge ORDER BY seq");
    if (!st.ok()) return fail(READ);
    struct Note {
        std::int64_t seq;
        bool here;
        std::vector<std::uint32_t> removed;
    };
    std::vector<Note> notes;
    std::int64_t upTo = 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Note n{st.integer(0), std::uint64_t(st.integer(1)) == dev && std::uint64_t(st.integer(2)) == ino, {}};
        const std::string_view blob = st.bytes(3);
        const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
        n.removed.resize(blob.size() / 4);
        for (std::size_t k = 0; k < n.removed.size(); ++k)
            n.removed[k] = std::uint32_t(p[4 * k]) | std::uint32_t(p[4 * k + 1]) << 8 |
                           std::uint32_t(p[4 * k + 2]) << 16 | std::uint32_t(p[4 * k + 3]) << 24;
        if (n.here) upTo = n.seq;
        notes.push_back(std::move(n));
    }
    if (rc != SQLITE_DONE) return fail(READ);
    if (upTo == 0) return 0;  // none has come through (yet)
    for (const Note& n : notes) {
        if (n.seq > upTo) break;
        // The entries of the records left out go; those behind close up.
        std::size_t to = 0, next = 0;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            while (next < n.removed.size() && n.removed[next] < i + 1) ++next;
            if (next < n.removed.size() && n.removed[next] == i + 1) {
                renumberedFrom_ = std::min(renumberedFrom_, to);
                dropUid(stored, i);
                continue;
            }
            if (to != i) copyEntry(stored, to, stored, i);
            ++to;
        }
        stored.resize(to);
    }
    const std::string done = "DELETE FROM purge WHERE seq <= " + std::to_string(upTo);
    return exec(done.c_str());
}

void IdentityStore::matchStored(Table& stored, const Column<std::uint64_t>& hashes,
                                const Column<std::uint64_t>* legacyHashes, bool fresh) {
    const bool legacy = legacyHashes != nullptr;
    const Column<std::uint64_t>& match = legacy ? *legacyHashes : hashes;
    const std::size_t records = hashes.size();

    // 1. The same contents at the same place: for a file nobody changed
    // behind the store's back, every record; the store's entries are
    // taken over as they are.
    std::vector<bool> used(stored.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < records; ++i) {
        if (i < stored.size() && stored.kind[i] != NONE && stored.hash[i] == match[i]) used[i] = true;
        else open.push_back(i);
    }
    changedGroups_.assign((records + GROUP - 1) / GROUP, versionDue_);
    dirty_ = versionDue_ || stored.size() != records;
    if (stored.size() > records && records % GROUP != 0) changedGroups_.back() = true;  // its tail is gone
    if (open.empty() && stored.size() == records) {
        entries_ = std::move(stored);
        if (legacy) entries_.hash = hashes;
        return;
    }
    const auto changed = [this](std::size_t i) {
        changedGroups_[i / GROUP] = true;
        dirty_ = true;
    };
    entries_.clear();
    entries_.resize(records);
    for (std::size_t i = 0; i < records; ++i)
        if (i < stored.size() && used[i]) {
            copyEntry(entries_, i, stored, i);
            entries_.hash[i] = hashes[i];
        }
    // 2. The same contents elsewhere: moved (the first unused of equal
    // contents, in order, so that duplicates keep their order).  The
    // unused entries sorted by (hash, place); each run of equal hashes is
    // handed out from its front.
    std::vector<std::pair<std::uint64_t, std::size_t>> byHash;
    for (std::size_t k = 0; k < stored.size(); ++k)
        if (!used[k] && stored.kind[k] != NONE) byHash.emplace_back(stored.hash[k], k);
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
            copyEntry(entries_, i, stored, k);
            entries_.hash[i] = hashes[i];
            used[k] = true;
            changed(i);
        } else {
            still.push_back(i);
        }
    }
    // 3. Changed in place; 4. new.  Either way its contents are new to
    // the store now.
    for (const std::size_t i : still) {
        if (i < stored.size() && !used[i] && stored.kind[i] != NONE) {
            copyEntry(entries_, i, stored, i);
            used[i] = true;
        } else if (fresh) {
            // A new UID, as newUid() spells it: its bytes in lower case.
            newUuid(entries_.uid[i]);
            entries_.kind[i] = LOWER;
        } else if (i < stored.size() && stored.hash[i] == match[i] && stored.kind[i] == NONE) {
            // Left without a UID, as it was before, and unchanged.
            entries_.hash[i] = hashes[i];
            entries_.seen[i] = stored.seen[i];
            continue;
        }
        entries_.hash[i] = hashes[i];
        entries_.seen[i] = now_;
        changed(i);
    }
    // The UIDs no record took are gone, and their cards with them.
    for (std::size_t k = 0; k < stored.size(); ++k)
        if (!used[k]) dropUid(stored, k);
}

void IdentityStore::buildIndex() const {
    if (indexed_) return;
    dropIndex();
    std::string u;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_.kind[i] == NONE) continue;
        copyUid(std::int32_t(i + 1), u);
        indexPut(u, std::int32_t(i + 1));  // of two records with one UID the later has it
    }
    indexed_ = true;
}

void IdentityStore::dropIndex() const {
    std::vector<Slot>().swap(index_);
    indexed_count_ = 0;
    indexed_ = false;
}

std::size_t IdentityStore::indexFind(std::string_view uid, std::uint64_t hash) const {
    const std::size_t mask = index_.size() - 1;
    // The tag is also the slot a UID looks from, so that the table grows
    // and closes its gaps without spelling a UID.
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
        const Slot& s = index_[at];
        if (s.n == 0) return at;
        if (s.tag != tag) continue;
        copyUid(s.n, probe_);
        if (probe_ == uid) return at;
    }
}

void IdentityStore::growIndex(std::size_t uids) const {
    // At most three quarters full, so that a look ends at a free slot
    // within a few slots; the tags spare spelling the UIDs passed.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(64, (4 * uids + 2) / 3));
    if (size <= index_.size()) return;
    std::vector<Slot> old(size);
    old.swap(index_);
    const std::size_t mask = index_.size() - 1;
    for (const Slot& s : old) {
        if (s.n == 0) continue;
        std::size_t at = s.tag & mask;
        while (index_[at].n != 0) at = (at + 1) & mask;
        index_[at] = s;
    }
}

void IdentityStore::reserve(std::int32_t records) {
    if (records <= 0 || materialize() != 0) return;
    entries_.reserve(std::size_t(records));
    buildIndex();
    growIndex(std::size_t(records) + 1);
}

void IdentityStore::indexPut(std::string_view uid, std::int32_t n) const {
    if (4 * (indexed_count_ + 1) > 3 * index_.size()) growIndex(indexed_count_ + 1);
    const std::uint64_t hash = uidHash(uid);
    Slot& s = index_[indexFind(uid, hash)];
    if (s.n == 0) ++indexed_count_;
    s = {static_cast<std::uint32_t>(hash), n};
}

void IdentityStore::indexErase(std::string_view uid) const {
    if (index_.empty()) return;
    const std::size_t mask = index_.size() - 1;
    std::size_t hole = indexFind(uid, uidHash(uid));
    if (index_[hole].n == 0) return;
    --indexed_count_;
    // The slots behind it that would not be found across a free one move
    // up into the hole.
    for (std::size_t at = (hole + 1) & mask; index_[at].n != 0; at = (at + 1) & mask) {
        const std::size_t home = index_[at].tag & mask;
        const bool between = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (between) continue;
        index_[hole] = index_[at];
        hole = at;
    }
    index_[hole] = {};
}

void IdentityStore::copyUid(std::int32_t n, std::string& out) const {
    out.clear();
    if (n < 1 || std::size_t(n) > entryCount()) return;
    const auto spell = [&out](const Table& t, std::size_t i, const std::vector<std::string>* texts) {
        switch (t.kind[i]) {
            case LOWER: spellUuid(t.uid[i], false, out); break;
            case UPPER: spellUuid(t.uid[i], true, out); break;
            case TEXT: out = (*texts)[textIndex(t.uid[i])]; break;
            default: break;
        }
        return 0;
    };
    if (lazy_) withEntry(std::size_t(n) - 1, spell);
    else spell(entries_, std::size_t(n) - 1, &texts_);
}

bool IdentityStore::entryKey(std::size_t i, std::string& key, std::uint64_t& hash) const {
    key.clear();
    hash = 0;
    const auto take = [&](const Table& t, std::size_t k, const std::vector<std::string>* texts) {
        const std::uint8_t kind = t.kind[k];
        cardKey(kind, t.uid[k], kind == TEXT ? std::string_view((*texts)[textIndex(t.uid[k])]) : std::string_view(), key);
        hash = t.hash[k];
        return !key.empty();
    };
    if (i >= entryCount()) return false;
    return lazy_ ? withEntry(i, take) : take(entries_, i, &texts_);
}

int IdentityStore::materialize() {
    if (!lazy_) return 0;
    // The entries as the store holds them, which are in step with the
    // file: loaded whole, for a change or a look-up by UID.
    lazy_ = false;
    dropCache();
    Table stored;
    std::int64_t version = 0;
    if (const int err = load(stored, version, lazyCount_); err != 0 || stored.size() != lazyCount_) {
        // Nothing may be written from a table that is not the store's.
        unusable_ = true;
        if (err == 0) error_ = std::string(READ) + " (beschädigt oder keine UID-Datei)";
        return err != 0 ? err : EIO;
    }
    for (std::uint32_t& t : stored.seen)
        if (t == 0) t = now_;
    entries_ = std::move(stored);
    changedGroups_.assign((entries_.size() + GROUP - 1) / GROUP, false);
    return 0;
}

std::string IdentityStore::uid(std::int32_t n) const {
    std::string out;
    copyUid(n, out);
    return out;
}

std::int64_t IdentityStore::seen(std::int32_t n) const {
    if (n < 1 || std::size_t(n) > entryCount()) return 0;
    if (!lazy_) return entries_.seen[std::size_t(n) - 1];
    return withEntry(std::size_t(n) - 1, [this](const Table& t, std::size_t k, const std::vector<std::string>*) {
        return std::int64_t(t.seen[k] != 0 ? t.seen[k] : now_);
    });
}

std::int32_t IdentityStore::recordOf(std::string_view uid) const {
    // A look-up by UID needs every entry (the store is not changed by it).
    if (lazy_) const_cast<IdentityStore*>(this)->materialize();
    buildIndex();
    if (index_.empty()) return 0;
    return index_[indexFind(uid, uidHash(uid))].n;
}

void IdentityStore::assign(std::int32_t n, const AddressRecord& r, const std::string& uid, std::int64_t seen) {
    assign(n, recordHash(r), uid, seen);
}

void IdentityStore::assign(std::int32_t n, std::uint64_t hash, const std::string& uid, std::int64_t seen) {
    if (n < 1 || materialize() != 0) return;
    buildIndex();
    if (std::size_t(n) > entries_.size()) entries_.resize(std::size_t(n));
    // A UID belongs to one record only: where another had it, that one
    // goes without (it gets a new one when it is next exported).
    if (const std::int32_t before = recordOf(uid); before != 0 && before != n) {
        indexErase(uid);  // while the record still has it
        entries_.kind[std::size_t(before) - 1] = NONE;
        entries_.uid[std::size_t(before) - 1] = {};
        markChanged(std::size_t(before) - 1);
    }
    const std::size_t i = std::size_t(n) - 1;
    if (entries_.kind[i] != NONE) {
        indexErase(this->uid(n));
        dropUid(entries_, i);
    }
    setUid(entries_, i, uid);
    entries_.hash[i] = hash;
    entries_.seen[i] = seenAt(seen);
    if (!uid.empty()) indexPut(uid, n);
    markChanged(i);
}

void IdentityStore::markChanged(std::size_t i) {
    if (changedGroups_.size() <= i / GROUP) changedGroups_.resize(i / GROUP + 1, false);
    changedGroups_[i / GROUP] = true;
    dirty_ = true;
}

void IdentityStore::update(std::int32_t n, const AddressRecord& r, std::int64_t seen) {
    if (n < 1 || materialize() != 0 || std::size_t(n) > entries_.size()) return;
    const std::size_t i = std::size_t(n) - 1;
    const std::uint64_t hash = recordHash(r);
    if (entries_.hash[i] == hash && seen <= 0) return;
    entries_.hash[i] = hash;
    entries_.seen[i] = seenAt(seen);
    markChanged(i);
}

int IdentityStore::commit() {
    if (!inTransaction_) return 0;
    if (unusable_) {
        rollback();
        return EIO;
    }
    if (readOnly_) {
        // What a reader matched is given out, but cannot be kept.
        const bool lost = dirty_;
        rollback();
        if (!lost) return 0;
        error_ = notice_;
        return EIO;
    }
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
    // A store whose entries are not loaded has nothing to write from
    // them (written as it was, it would lose its groups).
    if (lazy_ || (!dirty_ && !versionDue_)) return 0;
    // A store of the format before gets the column of the times.
    if (versionDue_ && version_ == GROUPS_VERSION)
        if (const int err = exec("ALTER TABLE grp ADD COLUMN seen BLOB"); err != 0) return err;
    // The groups that changed, each written whole; those past the last
    // record go.
    sql::Statement st(handle(db_), PUT_GROUP);
    if (!st.ok()) return fail(WRITE);
    GroupText row;
    for (std::size_t g = 0; g < changedGroups_.size(); ++g) {
        const std::size_t from = g * GROUP;
        if (!changedGroups_[g] || from >= entries_.size()) continue;
        const std::size_t to = std::min(entries_.size(), from + GROUP);
        row.clear();
        for (std::size_t i = from; i < to; ++i) {
            const std::uint8_t kind = entries_.kind[i];
            row.add(entries_.hash[i], kind, entries_.uid[i].data(),
                    kind == TEXT ? std::string_view(texts_[textIndex(entries_.uid[i])]) : std::string_view(),
                    entries_.seen[i]);
        }
        if (row.put(st, from) != SQLITE_DONE) return fail(WRITE);
    }
    const std::string gone = "DELETE FROM grp WHERE first > " + std::to_string(entries_.size());
    if (const int err = exec(gone.c_str()); err != 0) return err;
    if (const int err = dropCards(); err != 0) return err;
    if (oldRows_)
        if (const int err = exec("DROP TABLE record"); err != 0) return err;
    if (versionDue_) {
        const std::string set = "PRAGMA user_version=" + std::to_string(STORE_VERSION);
        if (const int err = exec(set.c_str()); err != 0) return err;
    }
    return 0;
}

void IdentityStore::rollback() {
    reading_.reset();  // waits for a reading thread, which uses the connection
    if (!inTransaction_) return;
    sqlite()->exec(handle(db_), "ROLLBACK", nullptr, nullptr, nullptr);
    droppedKeys_.clear();
    if (cardTableMade_) cardTable_ = cardTableMade_ = false;
    inTransaction_ = false;
    dirty_ = false;
    versionDue_ = false;
    oldRows_ = false;
}

}  // namespace store

// ---- the cards ---------------------------------------------------------------

namespace store {

void IdentityStore::keyOf(const Table& t, std::size_t i, std::string& key) const {
    const std::uint8_t kind = t.kind[i];
    cardKey(kind, t.uid[i], kind == TEXT ? std::string_view(texts_[textIndex(t.uid[i])]) : std::string_view(), key);
}

int IdentityStore::readCard(std::string_view key, std::string& text, std::uint64_t& hash, std::string& why) const {
    text.clear();
    hash = 0;
    if (!cardTable_ || key.empty() || db_ == nullptr) return 0;
    std::lock_guard lock(cardMutex_);
    if (!cardRead_) cardRead_ = std::make_unique<sql::Statement>(handle(db_), "SELECT hash, text FROM card WHERE key = ?");
    int rc = SQLITE_ERROR;
    if (cardRead_->ok()) {
        cardRead_->bindBlob(1, key.data(), key.size());
        rc = cardRead_->step();
        if (rc == SQLITE_ROW) {
            hash = std::uint64_t(cardRead_->integer(0));
            text.assign(cardRead_->bytes(1));
        }
        cardRead_->reset();
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return 0;
    const int code = sqlite()->errcode(handle(db_)) & 0xFF;
    why = std::string(READ) + " (" + reasonOf(code, sqlite()->system_errno(handle(db_)), fileops::directoryOf(path_)) + ")";
    text.clear();
    return EIO;
}

int IdentityStore::card(std::int32_t n, Card& out) {
    out = Card();
    std::string key;
    std::uint64_t recordHash = 0, hash = 0;
    if (n < 1 || !entryKey(std::size_t(n) - 1, key, recordHash)) return 0;
    if (const int err = readCard(key, out.text, hash, error_); err != 0) return err;
    out.inStep = !out.text.empty() && hash == recordHash;
    return 0;
}

int IdentityStore::cardAt(std::int32_t n, std::uint64_t hash, Card& out) {
    out = Card();
    if (db_ == nullptr) return EBADF;
    if (n < 1) return EAGAIN;
    std::string key;
    std::uint64_t stored = 0;
    const auto take = [&](const Table& t, std::size_t k, const std::vector<std::string>* texts) {
        const std::uint8_t kind = t.kind[k];
        if (kind == NONE || t.hash[k] != hash) return false;
        cardKey(kind, t.uid[k], kind == TEXT ? std::string_view((*texts)[textIndex(t.uid[k])]) : std::string_view(), key);
        return true;
    };
    const std::size_t i = std::size_t(n) - 1;
    bool found;
    if (!lazy_ && !entries_.empty()) {
        found = i < entries_.size() && take(entries_, i, &texts_);
    } else {
        // Nothing loaded: n's group as the store holds it now (read anew
        // each time: another program may change the store meanwhile),
        // which only a store of the present format keeps so.
        const bool passing = !lazy_;
        if (passing) {
            std::int64_t version = 0;
            if (inTransaction_ || readVersion(version) != 0 || version != STORE_VERSION) return EAGAIN;
            sql::Statement cards(handle(db_), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'card'");
            cardTable_ = cards.ok() && cards.step() == SQLITE_ROW;
            cache_ = std::make_unique<GroupCache>();
        }
        found = withEntry(i, take);
        if (passing) dropCache();
    }
    if (!found) return EAGAIN;
    if (const int err = readCard(key, out.text, stored, error_); err != 0) return err;
    out.inStep = !out.text.empty() && stored == hash;
    return 0;
}

int IdentityStore::cardOf(std::string_view uid, std::string& text, std::uint64_t& hash, std::string* why) const {
    std::array<unsigned char, 16> uuid{};
    std::string key, failure;
    cardKey(parseUuid(uid, uuid), uuid, uid, key);
    const int err = readCard(key, text, hash, failure);
    if (err != 0 && why != nullptr) *why = failure;
    return err;
}

int IdentityStore::cardAtPlace(std::int32_t n, std::uint64_t hash, std::string& text, std::uint64_t& given, bool& known) {
    known = false;
    text.clear();
    given = 0;
    if (db_ == nullptr || n < 1) return EBADF;
    if (inTransaction_) rollback();
    // One read of the store: the group, its UID and the card agree.
    if (exec("BEGIN", READ) != 0) return EIO;
    inTransaction_ = true;
    beginState();
    const int err = [&]() -> int {
        std::int64_t version = 0;
        if (const int e = readVersion(version); e != 0 || version != STORE_VERSION) return e;
        // A purge's note renumbers the records at the next reconcile.
        sql::Statement notes(handle(db_), "SELECT 1 FROM purge LIMIT 1");
        if (!notes.ok()) return fail(READ);
        if (const int rc = notes.step(); rc != SQLITE_DONE) return rc == SQLITE_ROW ? 0 : fail(READ);
        const std::int64_t first = std::int64_t(std::size_t(n - 1) / GROUP * GROUP) + 1;
        sql::Statement st(handle(db_), "SELECT hashes, uids, seen FROM grp WHERE first = ?");
        if (!st.ok()) return fail(READ);
        st.bind(1, first);
        const int rc = st.step();
        Table t;
        bool found = false;
        std::size_t k = std::size_t(n - 1) % GROUP;
        if (rc == SQLITE_ROW) {
            const auto bytesOf = [](std::string_view b) { return reinterpret_cast<const unsigned char*>(b.data()); };
            const std::string_view hashes = st.bytes(0), uids = st.bytes(1), seen = st.bytes(2);
            GroupRow row;
            row.hashes = bytesOf(hashes);
            const std::size_t hashBytes = hashes.size();
            row.uids = bytesOf(uids);
            row.uidsEnd = row.uids + uids.size();
            row.seen = bytesOf(seen);
            row.seenBytes = seen.size();
            row.count = hashBytes / 8;
            std::vector<std::pair<std::size_t, std::string>> texts;
            if (hashBytes % 8 == 0 && row.count <= GROUP && k < row.count && row.hashes != nullptr && row.uids != nullptr) {
                t.resize(row.count);
                found = decodeGroup(row, true, t, texts) && (t.kind[k] == LOWER || t.kind[k] == UPPER) && t.hash[k] == hash;
            }
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(READ);
        if (!found) return 0;
        std::string key;
        keyOf(t, k, key);
        if (const int e = readCard(key, text, given, error_); e != 0) return e;
        known = true;
        return 0;
    }();
    rollback();
    return err;
}

int IdentityStore::scanCards(const std::function<void(std::int32_t, std::uint64_t, std::string_view)>& each) {
    if (!cardTable_ || db_ == nullptr) return 0;
    // The records by their keys: a key's hash beside its record, sorted;
    // a match is made sure of by the key itself.
    struct ByKey {
        std::uint64_t hash;
        std::int32_t n;
        bool operator<(const ByKey& o) const { return hash != o.hash ? hash < o.hash : n < o.n; }
    };
    const auto keyHash = [](std::string_view key) {
        std::uint64_t h = 1469598103934665603ull;
        for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h;
    };
    std::vector<ByKey> byKey;
    byKey.reserve(entries_.size());
    std::string key;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        keyOf(entries_, i, key);
        if (!key.empty()) byKey.push_back({keyHash(key), std::int32_t(i + 1)});
    }
    std::sort(byKey.begin(), byKey.end());
    std::lock_guard lock(cardMutex_);
    sql::Statement all(handle(db_), "SELECT key, hash, text FROM card");
    int rc = all.ok() ? SQLITE_ROW : SQLITE_ERROR;
    while (all.ok() && (rc = all.step()) == SQLITE_ROW) {
        const std::string_view k = all.bytes(0);
        const std::uint64_t h = keyHash(k);
        for (auto it = std::lower_bound(byKey.begin(), byKey.end(), ByKey{h, 0}); it != byKey.end() && it->hash == h;
             ++it) {
            keyOf(entries_, std::size_t(it->n) - 1, key);
            if (key != k) continue;
            each(it->n, std::uint64_t(all.integer(1)), all.bytes(2));
            break;
        }
    }
    if (rc == SQLITE_DONE) return 0;
    return fail(READ);
}

int IdentityStore::forEachCard(std::int32_t first, std::int32_t count,
                               const std::function<void(std::int32_t, const Card&)>& each) {
    Card c;
    std::string key;
    std::uint64_t recordHash = 0, hash = 0;
    const std::int64_t end = std::min<std::int64_t>(std::int64_t(first) + std::max(count, 0), std::int64_t(entryCount()) + 1);
    for (std::int64_t n = std::max(first, 1); n < end; ++n) {
        if (!entryKey(std::size_t(n) - 1, key, recordHash)) continue;
        if (const int err = readCard(key, c.text, hash, error_); err != 0) return err;
        if (c.text.empty()) continue;
        c.inStep = hash == recordHash;
        each(std::int32_t(n), c);
    }
    return 0;
}

int IdentityStore::setCard(std::int32_t n, const AddressRecord& r, std::string_view text) {
    if (n < 1) return EINVAL;
    if (db_ == nullptr || !inTransaction_) return EBADF;
    if (text.size() > MAX_CARD) {
        error_ = "die Karte ist größer als " + std::to_string(MAX_CARD >> 20) + " MiB; nicht gespeichert";
        return EIO;
    }
    const std::size_t i = std::size_t(n) - 1;
    std::string key;
    std::uint64_t known = 0;
    // A store read a group at a time (an import's into an empty store)
    // takes the card of a record with a UID as it is: nothing but the
    // card changes.  Anything else needs the whole table.
    if (!(lazy_ && !readOnly_ && entryKey(i, key, known))) {
        if (const int err = materialize(); err != 0) return err;
        if (std::size_t(n) > entries_.size()) {
            entries_.resize(std::size_t(n));
            entries_.hash[i] = recordHash(r);
        }
        if (entries_.kind[i] == NONE) {
            if (text.empty()) return 0;
            // The card is kept under a UID: a record without one gets one.
            newUuid(entries_.uid[i]);
            entries_.kind[i] = LOWER;
            entries_.seen[i] = seenAt(0);
            if (indexed_) indexPut(uid(n), n);
            markChanged(i);
        }
        dirty_ = true;
        if (readOnly_) return 0;  // commit() says it is not kept
        keyOf(entries_, i, key);
    }
    if (!cardTable_) {
        if (text.empty()) return 0;
        if (const int err = exec(CARD_TABLE); err != 0) return err;
        cardTable_ = cardTableMade_ = true;
    }
    std::lock_guard lock(cardMutex_);
    std::unique_ptr<sql::Statement>& st = text.empty() ? cardDrop_ : cardWrite_;
    if (!st)
        st = std::make_unique<sql::Statement>(handle(db_), text.empty()
                                                               ? "DELETE FROM card WHERE key = ?"
                                                               : "INSERT OR REPLACE INTO card(key, hash, text) VALUES(?, ?, ?)");
    if (!st->ok()) return fail(WRITE);
    st->bindBlob(1, key.data(), key.size());
    if (!text.empty()) st->bind(2, std::int64_t(recordHash(r))).bindBlob(3, text.data(), text.size());
    const int rc = st->step();
    st->reset();
    return rc == SQLITE_DONE ? 0 : fail(WRITE);
}

void IdentityStore::dropUid(const Table& t, std::size_t i) {
    if (t.kind[i] == NONE || !cardTable_) return;
    droppedKeys_.emplace_back();
    keyOf(t, i, droppedKeys_.back());
}

int IdentityStore::dropCards() {
    if (droppedKeys_.empty()) return 0;
    std::vector<std::string> keys = std::move(droppedKeys_);
    droppedKeys_.clear();
    {
        sql::Statement any(handle(db_), "SELECT 1 FROM card LIMIT 1");
        if (!any.ok()) return fail(READ);
        const int rc = any.step();
        if (rc == SQLITE_DONE) return 0;  // a store without cards: nothing to look at
        if (rc != SQLITE_ROW) return fail(READ);
    }
    // A UID a record holds again (moved, or handed out twice by a damaged
    // store) keeps its card.
    std::unordered_set<std::string> gone(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    std::string key;
    for (std::size_t i = 0; i < entries_.size() && !gone.empty(); ++i) {
        if (entries_.kind[i] == NONE) continue;
        keyOf(entries_, i, key);
        gone.erase(key);
    }
    sql::Statement drop(handle(db_), "DELETE FROM card WHERE key = ?");
    if (!drop.ok()) return fail(WRITE);
    for (const std::string& k : gone) {
        drop.bindBlob(1, k.data(), k.size());
        if (drop.step() != SQLITE_DONE) return fail(WRITE);
        drop.reset();
    }
    return 0;
}

}  // namespace store

// ---- the store beside the address file ---------------------------------------

namespace store {

namespace {

// The store and its log go along with the file, the log's changes not yet
// in the store's main file with them.  Only a store of the owner's.
class IdentitySideFiles final : public SideFiles {
public:
    bool movable(const std::string& file) const override { return IdentityStore::notOwnersPart(file).empty(); }
    void move(const std::string& from, const std::string& to) const override {
        const std::string fromStore = IdentityStore::pathFor(from), toStore = IdentityStore::pathFor(to);
        if (::access(fromStore.c_str(), F_OK) != 0 || !renameNoReplace(fromStore, toStore)) return;
        for (const char* part : LOG_PARTS)
            if (::access((fromStore + part).c_str(), F_OK) == 0) renameNoReplace(fromStore + part, toStore + part);
    }
    void copy(const std::string& from, const std::string& to) const override {
        const std::string fromStore = IdentityStore::pathFor(from), toStore = IdentityStore::pathFor(to);
        if (copyOwnFile(fromStore, toStore) == 0 && ::access(toStore.c_str(), F_OK) == 0)
            (void)copyOwnFile(fromStore + LOG_PARTS[0], toStore + LOG_PARTS[0]);
    }
    bool followPurge(const std::string& file) const override {
        return ::access(IdentityStore::pathFor(file).c_str(), F_OK) == 0;
    }
    // The store notes which records the purge leaves out, and its next use
    // renumbers (IdentityStore::notePurge).  A store that cannot be
    // written now is matched by content then.
    void purging(const AddressFile& file, std::uint64_t dev, std::uint64_t ino,
                 const std::vector<std::int32_t>& removed) const override {
        IdentityStore ids;
        if (ids.open(file.path()) == 0) (void)ids.notePurge(file, dev, ino, removed);
    }
};

}  // namespace

const SideFiles& identitySideFiles() {
    static const IdentitySideFiles sides;
    return sides;
}

}  // namespace store
