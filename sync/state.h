// SPDX-License-Identifier: GPL-3.0-or-later
// What a synchronisation keeps between its runs, and the address file's
// side of it, as two small interfaces: the program implements them on the
// identity store beside the address file and on the file itself; the
// tests on memory.
#pragma once

#include <string>
#include <vector>

#include "store/address_record.h"

namespace davsync {

// The server account an address file is kept in step with.
struct Account {
    std::string url;      // as the user gave it (--url)
    std::string user;
    std::string bookUrl;  // the address book chosen in it
    std::string caFile;   // --ca-file's certificates (absolute), empty: the system's
};

// One card both sides share: where it lies on the server, its ETag then,
// and the content both last agreed on (the merge's base, and the server's
// card text that a record is written back into).
struct SharedCard {
    std::string uid;
    std::string href;
    std::string etag;
    AddressRecord base{};
    std::string serverCard;
};

// A record of the address file with the UID it is known by.
struct LocalCard {
    std::string uid;
    AddressRecord record{};
    // The whole card a run gives the record (the server's, which the
    // record is the projection of), kept beside it; empty: the record
    // keeps the card it has.
    std::string card = {};
};

// A record a run writes to the server, and the file's record it was made
// from.
struct SentCard {
    std::string uid;
    AddressRecord written{};
    AddressRecord from{};
};

class SyncState {
public:
    virtual ~SyncState() = default;
    // False when the file has no account yet.
    virtual bool account(Account& out) = 0;
    // The sync report's token of the last run; empty when there is none.
    virtual std::string token() = 0;
    virtual std::vector<SharedCard> cards() = 0;
    // One transaction: every call's changes are on disk together when it
    // returns 0, or none of them (then its errno).
    // commit() also forgets what expect() and sending() noted.
    virtual int commit(const Account& account, const std::string& token, const std::vector<SharedCard>& put,
                       const std::vector<std::string>& removedUids) = 0;
    // Notes, before the file's write, the cards the run is about to append
    // there: a run killed after the records' write but before their UIDs'
    // leaves records that the next opening gives new UIDs, and this is how
    // the next run knows them again.  0 or its errno.
    virtual int expect(const std::vector<LocalCard>& added) = 0;
    // What expect() noted and no commit() has forgotten since.
    virtual std::vector<LocalCard> expected() = 0;
    // Notes, before the server's writes, the records the run is about to
    // write there: a run killed after a write but before its commit() left
    // a card on the server that the state does not know as agreed, and the
    // next run, finding it unchanged there, agrees on what of it came from
    // the file (see baseAfterWrite), so that a later change in the file is
    // no conflict with the run's own write.  commit() forgets these too.
    // 0 or its errno.
    virtual int sending(const std::vector<SentCard>& cards) = 0;
    virtual std::vector<SentCard> sent() = 0;
};

class LocalBook {
public:
    virtual ~LocalBook() = default;
    // Every record with its UID, those marked deleted included.  Returns 0
    // or its errno.
    virtual int cards(std::vector<LocalCard>& out) = 0;
    // Writes under the file's write lock, in one step: the records of
    // `changed` over those of their UIDs (a deletion mark is such a change),
    // `added` behind the last record with their UIDs.  A record another
    // program changed since cards() read it is left as it is, and its UID
    // put into `skipped`.  A record of `changed` that holds what it held
    // already only takes its card.  0 or its errno.
    virtual int apply(const std::vector<LocalCard>& changed, const std::vector<LocalCard>& added,
                      std::vector<std::string>& skipped) = 0;
    // A UID for a card the synchronisation adds of its own (the second card
    // of a conflict).
    virtual std::string newUid() = 0;
    // The record known by `from` is known by `to` from now on.  0 or its
    // errno.
    virtual int adopt(const std::string& from, const std::string& to) = 0;
};

}  // namespace davsync
