// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the synchronisation between an address file and an address
// book on a CardDAV server.
//
// The run reads first (the file, the state, what the server changed),
// then writes to the server, then writes the file under its lock and
// commits the state in one transaction.  Killed at any point, the next run
// finds either the old state (and the server's cards, which it merges
// again: nothing is uploaded twice, since a new card's address is its UID)
// or the new one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/system_error.h"
#include "sync/carddav.h"
#include "sync/state.h"

namespace davsync {

struct ReportLine {
    std::string card;  // the card's name ("Anna Alt")
    std::string what;  // "hochgeladen", "geholt", "zusammengeführt", "Konflikt: Ort …", "gelöscht …"
};

struct SyncReport {
    std::vector<ReportLine> lines;
    bool changed = false;  // something was (or, in a dry run, would be) written
    bool wrote = false;    // something was written (to the server or the file)
    bool failed = false;   // then `error` says why; what was done is consistent
    syserr::Error error;
    // Deletions the run held back (too many at once, or one side emptied):
    // why, one sentence each; the rest of the run was done.
    std::vector<std::string> held;
};

struct SyncOptions {
    bool dryRun = false;  // decide and report, write nothing
    // Told what the run is doing as it goes ("12 Karten werden
    // hochgeladen"); may be empty.
    std::function<void(const std::string&)> progress;
    // Deletions on either side go ahead however many there are.
    bool allowDeletions = false;
    int parallel = 8;     // uploads at a time
    std::size_t batch = 100;
};

SyncReport synchronise(CardDavClient& client, const AddressBook& book, const Account& account, SyncState& state,
                       LocalBook& local, const SyncOptions& options);

}  // namespace davsync
