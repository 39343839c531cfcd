// SPDX-License-Identifier: GPL-3.0-or-later
// The import's parts that know no request: what a card loses to fit its
// record, the new records' UIDs kept aside, the file's records found by
// their fields, and the check that the appended records are still the
// import's.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/card.h"
#include "ops/output.h"
#include "store/address_file.h"
#include "store/address_record.h"

namespace ops {

// A card's control characters (an escape, a bell, a lone carriage return)
// would steer the terminal of whoever lists the record: they are left out
// of every field, and `changes` says so.  A line break in the remark is its
// own and stays.
void dropControls(AddressRecord& r, const exchange::Card& card, std::vector<exchange::Change>& changes);

// The fields of `before` that `now` changes, with their old values:
// Name "Meier", Ort "Wien"
std::string differences(const AddressRecord& before, const AddressRecord& now);

// The appended records' hashes folded in their order: any record changed,
// moved or cut gives another value.
std::uint64_t foldHash(std::uint64_t folded, const AddressRecord& r);

// The new records' UIDs and the times their cards give, in a file of their
// own as the cards are read, and read back in order when the store takes
// them under the file's lock: a million cards' UIDs would be the import's
// largest memory, and the store is not held while the source is read.
class NewUids {
public:
    struct Entry {
        // Among the appended records, from 0; or, negative, the record
        // -index that an update gives its card.
        std::int64_t index = 0;
        std::uint64_t hash = 0;
        std::int64_t rev = 0;  // the card's REV, or 0
        std::string uid;
        // The card's whole text and the record it was given with; empty
        // when the card goes without (then `record` is not kept).
        std::string card;
        AddressRecord record{};
    };
    explicit NewUids(int fd) : fd_(fd), out_(fd) {}
    void put(std::int64_t index, std::uint64_t hash, std::int64_t rev, const std::string& uid,
             std::string_view card = {}, const AddressRecord* record = nullptr);
    int finish() { return out_.finish(); }
    std::size_t size() const { return count_; }
    // Every entry in the order put; 0, or the errno of a read that failed.
    template <class Take>
    int forEach(Take&& take) const;

private:
    struct Head {
        std::int64_t index;
        std::uint64_t hash;
        std::int64_t rev;
        std::uint64_t size;
        std::uint64_t cardSize;  // the record's bytes follow the card's
    };
    // The file read back a buffer at a time.
    struct Reading;
    int fd_;
    Output out_;
    std::size_t count_ = 0;
};

// Whether two cards' texts hold the same properties: each with its group,
// parameters (TYPE's values in any order and case) and value, in any
// order; the card's frame, version, UID, REV and PRODID aside.
bool sameProperties(std::string_view a, std::string_view b);

// What a table's line gives back of the card `kept` of record `r`: the
// card its columns read back stand for (a table has no column for a photo
// or an X- property).
std::string tableViewOf(std::string_view kept, const AddressRecord& r);

// The whole text of the card an export makes of a record that has none:
// what a record without a card stands for.
std::string cardTextOfRecord(const AddressRecord& r);

// The file's records not marked deleted by their fields' text: the upper
// half of a hash of each beside its number, sorted (eight bytes a record;
// the records stay on disk), and a record found so read again to be sure.
class ContentIndex {
public:
    ContentIndex() = default;
    explicit ContentIndex(const store::AddressFile& file);
    // The first record holding the same fields as `r`, or 0.
    std::int32_t find(const store::AddressFile& file, const AddressRecord& r) const;

private:
    struct Entry {
        std::uint32_t tag;
        std::int32_t n;
        bool operator<(const Entry& o) const { return tag != o.tag ? tag < o.tag : n < o.n; }
    };
    std::vector<Entry> numbers_;
};

// ---- NewUids::forEach ----

struct NewUids::Reading {
    int fd;
    std::vector<char> buffer = std::vector<char>(1 << 18);
    std::size_t have = 0, at = 0;
    long long pos = 0;
    // Makes the buffer hold at least `need` bytes from `at` on; 0 or an errno.
    int fill(std::size_t need);
};

template <class Take>
int NewUids::forEach(Take&& take) const {
    Reading in{fd_};
    Entry e;
    for (std::size_t k = 0; k < count_; ++k) {
        Head h;
        if (const int err = in.fill(sizeof h); err != 0) return err;
        std::memcpy(&h, in.buffer.data() + in.at, sizeof h);
        in.at += sizeof h;
        if (const int err = in.fill(h.size); err != 0) return err;
        e.index = h.index;
        e.hash = h.hash;
        e.rev = h.rev;
        e.uid.assign(in.buffer.data() + in.at, h.size);
        in.at += h.size;
        e.card.clear();
        if (h.cardSize != 0) {
            if (const int err = in.fill(h.cardSize + sizeof e.record); err != 0) return err;
            e.card.assign(in.buffer.data() + in.at, h.cardSize);
            std::memcpy(&e.record, in.buffer.data() + in.at + h.cardSize, sizeof e.record);
            in.at += h.cardSize + sizeof e.record;
        }
        take(e);
    }
    return 0;
}

}  // namespace ops
