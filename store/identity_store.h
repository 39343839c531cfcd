// SPDX-License-Identifier: GPL-3.0-or-later
// The records' identities: a UID that stays with each record of an address
// file, kept in a small SQLite database beside it ("NAME.ADB.uid"), never
// inside the 304 bytes, which other programs read as they always did.
//
// The store keeps for record n its UID and a hash of its 304 bytes.  A
// program that does not know the store (the old one on a shared drive, a
// copy, a purge killed half-way) may have changed the file behind it: every
// use first brings the store in step with the records by their contents
// (see reconcile), so a stale or missing store is rebuilt and never hands
// one UID to two records.
//
// SQLite is loaded when a store is first opened, not when the program
// starts: the commands that never touch a store (search; check where there
// is no store) do not load it at all.
//
// Every operation that can fail returns 0 or an errno (ENOSYS when the
// SQLite library is missing, EIO when the store cannot be read or written:
// error() then says what and why, in German, never in SQLite's words) and
// shows nothing.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/address_record.h"
#include "store/worker_threads.h"

namespace store {

class AddressFile;
namespace sql {
class Statement;
}

// A flat array of plain values, as std::vector, that can also grow without
// writing its new elements (resizeForOverwrite): the identity store's
// tables of a million records are written once, by several threads, and
// their memory is touched first by the one that fills it.
template <class T>
class Column {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    Column() = default;
    Column(const Column& other) { *this = other; }
    Column(Column&& other) noexcept { *this = std::move(other); }
    Column& operator=(const Column& other) {
        if (this == &other) return *this;
        resizeForOverwrite(0);
        resizeForOverwrite(other.size_);
        if (size_ > 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(T));
        return *this;
    }
    Column& operator=(Column&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        std::unique_ptr<T[]> bigger(new T[n]);  // left unwritten
        if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
        data_ = std::move(bigger);
        capacity_ = n;
    }
    // New elements are `fill`.
    void resize(std::size_t n, const T& fill = T{}) {
        const std::size_t before = size_;
        resizeForOverwrite(n);
        for (std::size_t i = before; i < n; ++i) data_[i] = fill;
    }
    // New elements are left as the memory holds them, to be written.
    void resizeForOverwrite(std::size_t n) {
        if (n > capacity_) reserve(std::max(n, 2 * capacity_));
        size_ = n;
    }
    void clear() { *this = Column(); }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

class IdentityStore {
public:
    IdentityStore();
    ~IdentityStore();
    IdentityStore(const IdentityStore&) = delete;
    IdentityStore& operator=(const IdentityStore&) = delete;

    // The store's name beside the address file.
    static std::string pathFor(const std::string& addressFile);
    // A new random UID (RFC 4122 version 4, lower case, without "urn:uuid:").
    static std::string newUid();

    // Opens the store of the address file, creating it where there is none.
    // A store that is not a database (or an empty file) is kept aside as
    // "NAME.ADB.uid.defekt" (a number behind it where that is taken) and a
    // new one made, whose records then get their UIDs by their contents
    // anew: notice() says so.  A store that cannot be written (a full
    // disk, a folder or medium without write access) is opened for reading
    // only, without making a log beside it: it gives the UIDs it holds,
    // notice() says why it is not written, and commit() fails (EIO) when
    // there was anything new to keep.  A store of a newer format than this
    // program's is not read (reconcile: EIO) and never relabelled.
    // The store and its log ("-wal", "-shm") are the address file's owner's
    // or not used (fileops::isOwnersFile): a link under their names is
    // never followed, another user's file never read or written; EIO then,
    // error() saying which.
    int open(const std::string& addressFile);
    // Only looks (kartolin check): what is wrong with the store beside
    // `addressFile` (open as `file`), one German finding a line into
    // `findings`: not the owner's, empty, no database, a newer format,
    // damaged groups, a UID on two records, a store of another file.
    // Changes nothing and makes no log; no store is no finding.
    int examine(const std::string& addressFile, const AddressFile& file, std::vector<std::string>& findings);
    // The first of the store's files beside `addressFile` that is there but
    // not the address file's owner's, or empty: for every program that
    // opens the store.
    static std::string notOwnersPart(const std::string& addressFile);
    // What error() says of such a part.
    static std::string notOwnersText(const std::string& part);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    bool readOnly() const { return readOnly_; }
    // What the open had to say of the store (kept aside, read only), once
    // for the user; empty when nothing.
    const std::string& notice() const { return notice_; }
    static std::string newerText(std::int64_t version);
    // Why SQLite failed, as the user is told it: in words, never in
    // SQLite's.  `code` is SQLite's primary result code, `sysErr` the errno
    // of the system call that failed, `folder` the store's; for every
    // program that keeps tables in the store.
    static std::string reasonOf(int code, int sysErr, const std::string& folder);

    // Reads the store and brings it in step with the file's records, in one
    // transaction that lasts until commit() or rollback(): no other program
    // changes the store meanwhile.  Each record keeps its UID where the
    // store knows its contents at its place; else where the store knows its
    // contents at another place (a purge or another program moved it) and
    // that UID is not taken; else where the record at its place has
    // changed (edited in place).  A record left without one gets a new UID
    // when `fresh` is set.  UIDs of records that are gone are dropped.
    int reconcile(const AddressFile& file, bool fresh);
    // The same in two steps, for an export that writes its cards while the
    // store is read.  beginReconcile() takes a reader's lock (no writer
    // waits for it) and loads nothing; false when that cannot be (a store
    // of an earlier format or one a purge renumbered, a file of a few
    // blocks, any failure: then reconcile() is called instead, which also
    // says why).  inPlace() then tells, for record n as the caller read it
    // (`hash` is recordHash of those bytes), whether the store knows its
    // contents at its place, reading the record's group of the store as
    // it is first asked about (a few groups are kept at hand).  Such a
    // record keeps that entry whatever the other records are (reconcile
    // hands it out first), so its UID and the time its contents were first
    // seen are final.  finishReconcile() ends the reconcile: `hashes` holds
    // recordHash of the caller's read of the file's first records (those
    // inPlace was asked about among them); the others are read now.  Where
    // every record was in place (asked of inPlace, or by its hash), the
    // store is in step and its entries are not loaded whole (see the
    // overload without hashes); otherwise they are, and matched as
    // reconcile() matches them.
    //
    // Threads: from a beginReconcile() that returned true until
    // finishReconcile() returns, inPlace() (and cardOf()) are the only
    // members that may be called, from any number of threads at once; they
    // run SQLite on the store's one connection, each under a lock of its
    // own.  Every other member, error() included, waits until
    // finishReconcile() has returned.
    bool beginReconcile(const AddressFile& file);
    bool inPlace(std::int32_t n, std::uint64_t hash, std::string& uid, std::int64_t& seen) const;
    int finishReconcile(const AddressFile& file, Column<std::uint64_t>& hashes, bool fresh);
    // The same without the caller's hashes, for a caller that asked
    // inPlace() about every record of the file (also those it did not
    // write out): when each was in place, nothing more is read and the
    // store's entries are never held whole, only the groups asked about
    // (uid(), copyUid(), seen(), card() read them as they are asked;
    // memory a few groups, whatever the file's size).  Otherwise the
    // store reads the file's records itself and matches them as
    // reconcile() does.
    int finishReconcile(const AddressFile& file, bool fresh);
    // Record n's UID (1-based); empty when it has none.
    std::string uid(std::int32_t n) const;
    // The same into `out`, which keeps its room (an export's one card).
    void copyUid(std::int32_t n, std::string& out) const;
    // When the store first saw record n's contents as they are (seconds
    // since 1970, UTC): when the record was new to it or its hash changed,
    // or the time an import gave it; 0 when it does not know.
    std::int64_t seen(std::int32_t n) const;
    // The record with this UID, or 0.
    std::int32_t recordOf(std::string_view uid) const;
    // Record n holds `r` now and is known by `uid` (an import keeps the UID
    // its card carried; a UID another record had moves to n), its contents
    // seen at `seen` (0: now).
    void assign(std::int32_t n, const AddressRecord& r, const std::string& uid, std::int64_t seen = 0);
    // The same with the record's hash (recordHash) instead of its bytes.
    void assign(std::int32_t n, std::uint64_t hash, const std::string& uid, std::int64_t seen = 0);
    // The purge's part, under the file's lock, before its new file
    // (device `dev`, inode `ino`) takes the address file's name: the
    // records numbered `removed` (ascending) leave the file.  Kept as a
    // note in the store, which its next use applies before it matches the
    // records, once the file under the name is that new file; so a record
    // edited before or after the purge keeps its UID at its new number.
    // The note of a purge that did not come through is never applied (the
    // next purge drops it).
    int notePurge(const AddressFile& file, std::uint64_t dev, std::uint64_t ino, const std::vector<std::int32_t>& removed);
    // The UIDs of a file whose store holds nothing yet (an import into a
    // new file, or into one without a store), instead of reconcile() and
    // assign(): record n gets the UID and time (0: now) that `entries`
    // hands over for it, in ascending order of n, each record at most
    // once; every other record gets none; of two records given one UID
    // the later keeps it.  Written a group at a time as the file's records
    // are hashed, inside the transaction that commit() ends: never a table
    // of the whole file in memory (a filter of about 1.5 bytes a UID finds
    // the UIDs given twice).  `entries` is called up to three times and
    // returns 0 or the errno of its source.  EAGAIN, nothing changed, when
    // the store holds anything or cannot be written: then reconcile() and
    // assign() as before.
    struct Given {
        std::int32_t n;
        std::string_view uid;
        std::int64_t seen;
    };
    using GivenEach = std::function<void(const Given&)>;
    int fillEmpty(const AddressFile& file, const std::function<int(const GivenEach&)>& entries);
    // Room for `records` records, each with a UID, made at once: for an
    // import that assigns many, whose tables would otherwise hold their
    // old half beside the new one each time they grow.
    void reserve(std::int32_t records);
    // The record's contents changed in place; its UID stays.
    void update(std::int32_t n, const AddressRecord& r, std::int64_t seen = 0);
    // Writes what changed and ends the transaction; rollback() ends it
    // without a change.
    int commit();
    void rollback();

    const std::string& error() const { return error_; }

    // ---- The cards beside the records ----
    //
    // A record may have a card: the whole card it came from or was given,
    // every property with its parameters and groups (vCard 4.0 text in
    // UTF-8; the store keeps the bytes as they are and reads nothing in
    // them).  A card is kept under its record's UID, so it goes wherever
    // the UID goes: to a record's new number after a purge or a move
    // another program made, along with the store when the file is renamed
    // or copied; a record whose UID goes (purged, gone from the file,
    // given another UID) loses its card with it.  A record without a card
    // has none.  A store gets the table of cards with its first card: one
    // without (of an earlier version, or that never had one) is written
    // as before.
    //
    // Beside each card the store keeps the hash of the record it was given
    // with: the card is in step while the record still holds those bytes.
    // One out of step (the old program, or an edit that gave no card,
    // changed the record since) is the record's card as it was: the
    // record's fields win where they differ.
    static constexpr std::size_t MAX_CARD = std::size_t(1) << 24;  // 16 MiB, as an imported card
    struct Card {
        std::string text;  // empty: the record has no card
        bool inStep = false;
    };
    // Record n's card (after reconcile, inside its transaction or after
    // commit).  0 with an empty text when it has none; EIO (error() says
    // why) when the store cannot be read.
    int card(std::int32_t n, Card& out);
    // Record n's card without bringing the store in step with the whole
    // file (the window's pane: one record, the store only opened): `hash`
    // is recordHash of record n as the caller read it.  Where the store
    // knows those contents at n, its card (reading only n's group);
    // EAGAIN where it does not (the record moved or changed behind the
    // store's back, or the store has no entry for it): then reconcile()
    // and card().  Outside a transaction.
    int cardAt(std::int32_t n, std::uint64_t hash, Card& out);
    // The card kept under `uid`, and the hash of the record it was given
    // with (0 when none).  Unlike card(), also between beginReconcile()
    // and finishReconcile(), from any number of threads at once: an
    // export reads the card of a record inPlace() gave the UID of.  EIO
    // when the store cannot be read, `why` saying why.
    int cardOf(std::string_view uid, std::string& text, std::uint64_t& hash, std::string* why = nullptr) const;
    // Record n's card read from its group alone, without bringing the
    // store in step: for a look at one card (the window's pane), whatever
    // the file's size.  `known` is set when the store knows record n's
    // contents at its place (`hash` is recordHash of its bytes) and no
    // purge has renumbered the records since; only then is `text` its
    // card (empty: none) and `given` the hash of the record it was given
    // with.  Otherwise the caller reconciles.  Outside a transaction; EIO
    // when the store cannot be read.
    int cardAtPlace(std::int32_t n, std::uint64_t hash, std::string& text, std::uint64_t& given, bool& known);
    // The cards of records first .. first + count - 1 in their order, one
    // at a time: `each(n, card)` for every record that has one (the
    // card's text is valid during the call only).  Never more than one
    // card in memory.  Stops with the first failure (EIO).
    int forEachCard(std::int32_t first, std::int32_t count,
                    const std::function<void(std::int32_t, const Card&)>& each);
    // Record n's card is `text` now, given with the record `r` (its
    // fields are the card's projection); an empty text takes the card
    // away.  Between reconcile() and commit(), in the same transaction as
    // the UIDs: a crash keeps both or neither.  A record without a UID
    // gets one.  EIO when the card is longer than MAX_CARD or cannot be
    // written (error() says why); a store open for reading only keeps it
    // until the transaction ends, and commit() says it is not kept.
    int setCard(std::int32_t n, const AddressRecord& r, std::string_view text);
    // Whether the store has ever kept a card (its table of cards), after
    // reconcile() or beginReconcile(): a store without leaves every record
    // without a card, and an export writes as it always did.
    bool hasCards() const { return cardTable_; }
    // Every record's card in the order the store keeps them (not the
    // records'): `each(n, hash, text)` with the record's number and the
    // hash the card was given with, the text valid during the call only.
    // One pass over the table, one card in memory at a time: for a reader
    // of all cards, which look-ups record by record would cost a look-up
    // in the whole table each.  After reconcile(); EIO when the store
    // cannot be read.
    int scanCards(const std::function<void(std::int32_t n, std::uint64_t hash, std::string_view text)>& each);

    // The records' entries: a flat array per part, about 33 bytes a
    // record (a UID that is not a UUID spelled in one case is kept as text
    // apart).
    struct Table {
        Column<std::uint64_t> hash;
        Column<std::array<unsigned char, 16>> uid;  // a UUID's bytes, or the index of its text
        Column<std::uint8_t> kind;                  // none, UUID lower / upper case, text
        Column<std::uint32_t> seen;
        std::size_t size() const { return hash.size(); }
        bool empty() const { return hash.empty(); }
        void resize(std::size_t n);  // new entries are empty
        void resizeForOverwrite(std::size_t n);
        void reserve(std::size_t n);
        void clear();
    };

private:
    void* db_ = nullptr;
    std::string path_;  // the store's
    bool readOnly_ = false;
    std::string notice_;
    int code_ = 0, sysErr_ = 0;  // SQLite's result and the system's errno of the last failure
    std::size_t damagedGroups_ = 0;  // of the last load
    bool inTransaction_ = false;
    bool dirty_ = false;
    int version_ = 0;  // the store's format as read
    bool versionDue_ = false;  // the store is written anew in the present format
    bool oldRows_ = false;  // and its table of the earlier format goes
    std::uint32_t now_ = 0;  // the transaction's time
    std::size_t renumberedFrom_ = SIZE_MAX;  // where a purge's note moved the records
    Table entries_;  // record n at n - 1
    std::vector<std::string> texts_;  // the UIDs kept as text
    std::vector<bool> changedGroups_;  // the groups of records to be written
    // UID -> record, made when first asked (an export never asks): a table
    // of record numbers (0 free) in open addressing, each beside the low
    // bits of its UID's hash, which also say where it is looked for; the
    // UID itself is the entry's.  Eight bytes a slot, no allocation per UID.
    struct Slot {
        std::uint32_t tag = 0;
        std::int32_t n = 0;
    };
    mutable std::vector<Slot> index_;
    mutable std::size_t indexed_count_ = 0;
    mutable bool indexed_ = false;
    mutable std::string probe_;  // a slot's UID, spelled for comparing
    std::string error_;
    struct Reading;
    std::unique_ptr<Reading> reading_;  // between beginReconcile and finishReconcile
    // A store in step with the file whose entries are not loaded: they are
    // read a group at a time as they are asked for (an export's way), and
    // loaded whole (materialize) for anything else.
    struct CachedGroup;
    struct GroupCache;
    mutable std::unique_ptr<GroupCache> cache_;
    bool lazy_ = false;
    std::size_t lazyCount_ = 0;  // the records it is in step with
    bool unusable_ = false;  // a table was not loaded whole: nothing is written
    int materialize();
    std::size_t entryCount() const { return lazy_ ? lazyCount_ : entries_.size(); }
    // Entry i's card key and record hash; false when it has no UID.
    bool entryKey(std::size_t i, std::string& key, std::uint64_t& hash) const;
    template <class F>
    auto withEntry(std::size_t i, F&& f) const -> decltype(f(std::declval<const Table&>(), 0, nullptr));
    void loadGroup(std::size_t g, CachedGroup& out) const;
    void dropCache() const;
    bool inStepWith(const Column<std::uint64_t>& hashes, bool fresh);
    bool holdsNothing();
    int writeFresh(const AddressFile& file, std::int32_t count);
    // The cards: whether the store has their table, the keys of the UIDs
    // that left their records in this transaction (their cards go at
    // commit unless a record holds the UID again), and the one look-up
    // statement, shared by threads under its lock.
    bool cardTable_ = false, cardTableMade_ = false;  // made in this transaction
    std::vector<std::string> droppedKeys_;
    mutable std::mutex cardMutex_;
    mutable std::unique_ptr<sql::Statement> cardRead_, cardWrite_, cardDrop_;
    int readCard(std::string_view key, std::string& text, std::uint64_t& hash, std::string& why) const;
    void keyOf(const Table& t, std::size_t i, std::string& key) const;
    void dropUid(const Table& t, std::size_t i);
    int dropCards();

    void buildIndex() const;
    void dropIndex() const;
    std::size_t indexFind(std::string_view uid, std::uint64_t hash) const;  // the slot, or the free one it would take
    void indexPut(std::string_view uid, std::int32_t n) const;
    void growIndex(std::size_t uids) const;  // room for that many
    void indexErase(std::string_view uid) const;
    void setUid(Table& t, std::size_t i, const std::string& uid);
    void copyEntry(Table& to, std::size_t i, const Table& from, std::size_t k) const;
    std::uint32_t seenAt(std::int64_t seen) const;

    // A transaction's state as it begins: nothing changed, no index, its time now.
    void beginState();
    int fail(const char* what);
    int exec(const char* sql, const char* what = "kann nicht geschrieben werden");
    int openWritable();
    void makeStoreWhole();
    int endGroupWrite(int err, bool writeVersion, std::size_t records);
    int openReadOnly();
    // The store renamed out of the way, with its log; `what` says why.
    int setAside(const char* what);
    // `locked` runs once the store is locked and says how many records the
    // file has now.
    int start(const AddressFile& file, Table& stored, bool& legacy, const std::function<std::size_t()>& locked);
    int applyPurges(const AddressFile& file, Table& stored);
    void matchStored(Table& stored, const Column<std::uint64_t>& hashes, const Column<std::uint64_t>* legacyHashes,
                     bool fresh);
    int load(Table& stored, std::int64_t& version, std::size_t expected);
    int readVersion(std::int64_t& version);
    int makeTable(Table& stored, std::size_t expected, std::int64_t& last);
    int readGroups(Table& stored, bool withSeen, std::int64_t last);
    int loadRows(Table& stored);
    void markChanged(std::size_t i);
    int write();
};

// A record's hash, as the store keeps it.
std::uint64_t recordHash(const AddressRecord& r);

// The hashes of records 1 to `count` of a file, made in blocks by
// `threads` workers that start at once, while the calling thread does
// something else (loads the store); wait() hands them over in the file's
// order.  With no threads wait() makes them all on the calling thread.
class RecordHashing {
public:
    using Hash = std::uint64_t (*)(const AddressRecord&);
    // Records read at a time: 1.2 MB, within a processor's cache.
    static constexpr std::int32_t BLOCK_RECORDS = 4096;

    // Records `first` to `first` + `count` - 1.
    RecordHashing(const AddressFile& file, std::int32_t count, Hash hash, int threads, std::int32_t first = 1);
    ~RecordHashing();  // stops the workers and waits for them
    RecordHashing(const RecordHashing&) = delete;
    RecordHashing& operator=(const RecordHashing&) = delete;

    // The hashes, fewer than `count` when the file was shorter (they end
    // at the first block that came short); 0, or the errno of the first
    // read that failed.
    int wait(Column<std::uint64_t>& hashes);

    // The workers for a file of `count` records (see workerThreads).
    static int threadsFor(std::int32_t count);

private:
    struct Block {
        std::int32_t got = 0;
        int error = 0;
    };
    const AddressFile& file_;
    std::int32_t first_;
    std::int32_t count_;
    Hash hash_;
    Column<std::uint64_t> hashes_;
    std::vector<Block> blocks_;
    std::atomic<std::int64_t> next_{0};
    WorkerPool pool_;  // the last member: its threads end before the others go

    void work();
};

}  // namespace store
