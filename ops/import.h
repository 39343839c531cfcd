// SPDX-License-Identifier: GPL-3.0-or-later
// The import of vCards or the lines of a CSV table into an address file, as
// the command line's "import" and the window's "Importieren..." run it, and
// its undo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/charset.h"
#include "ops/report.h"
#include "store/address_file.h"
#include "store/address_record.h"

namespace ops {

enum class ImportFormat { Guess, VCard, Csv };

struct ImportRequest {
    ImportFormat format = ImportFormat::Guess;
    exchange::Charset charset = exchange::Charset::Utf8;
    // Reads and reports, writes nothing.
    bool dryRun = false;
    // Refuses at once where another program holds the file's lock.
    bool noWait = false;
    // Every card appended, as a copy without its UID.
    bool appendAll = false;
    // "-" as the source is standard input.
    std::string source, target;
};

// What a finished import takes to be taken back.
struct ImportUndo {
    bool done = false;  // records were appended or updated
    std::int64_t appended = 0;
    store::AddressFile::Mark mark;  // the file before
    std::int64_t sizeAfter = -1;
    // The appended records as they went in (their hashes folded in order):
    // the undo reads them back and refuses when another program changed
    // them since.  Eight bytes, however many cards.
    std::uint64_t appendedHash = 0;
    struct Update {
        std::int32_t n;
        AddressRecord before, now;
    };
    std::vector<Update> updates;
    bool storeExisted = true;
};

struct ImportResult {
    Outcome outcome = Outcome::Failed;
    // What the cards come to (a dry run's answer too).
    std::int64_t toAppend = 0;
    std::size_t toUpdate = 0;
    std::size_t unchanged = 0;
    // The store's answer to the change: 0, or a store result (LOCK_BUSY,
    // RECORD_CHANGED, …) or an errno; store::resultText says it.
    int storeResult = 0;
    ImportUndo undo;
};

// The report gets the card lines (a field fitted, a card skipped, a card
// found updated or unchanged) and the messages in the order they come; a
// wait for another program's lock is said before it begins.  Whole or,
// when it fails or is interrupted (SIGINT, SIGTERM, SIGHUP), undone.
ImportResult importCards(const ImportRequest& request, Report& report);

// Takes a finished import back under the file's lock: the records it
// updated get their old bytes, those it appended go, so the file is again
// byte for byte as before.  Refused when another program changed the file
// since.
Outcome undoImport(const std::string& target, const ImportUndo& undo, Report& report);

}  // namespace ops
