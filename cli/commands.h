// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's commands on address files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/charset.h"
#include "store/address_file.h"
#include "store/address_record.h"

namespace cli {

struct Command {
    const char* name;
    // Runs with the arguments behind the command's name; returns the exit
    // status.
    int (*run)(int argc, char** argv);
};

// The command of that name, or null.
const Command* findCommand(std::string_view name);

// The text of "kartolin --help".
const char* helpText();

}  // namespace cli

namespace cli {

int runExport(int argc, char** argv);

// The export itself, as "kartolin export" and the window's "Exportieren..."
// run it: the cards of `source` into `target` (empty or "-": standard
// output), which is replaced only when it is whole.  Returns the exit
// status; `written` gets the number of cards written.
enum class ExportFormat { VCard4, VCard3, Csv };
struct ExportRequest {
    ExportFormat format = ExportFormat::VCard4;
    bool withDeleted = false;
    bool ansiOut = false;  // CSV in Windows-1252
    std::string source, target;
    // When not empty, only these records (numbers from 1, ascending): the
    // cards a user selected.
    std::vector<std::int32_t> only;
};
int exportAddresses(const ExportRequest& request, std::int64_t* written = nullptr);
int runImport(int argc, char** argv);

// The import itself, as "kartolin import" and the window's "Importieren..."
// run it.  With `report`, the report's lines are kept there instead of
// going to standard error.  A dry run reads and reports, and writes nothing.
enum class ImportFormat { Guess, VCard, Csv };
struct ImportRequest {
    ImportFormat format = ImportFormat::Guess;
    exchange::Charset charset = exchange::Charset::Utf8;
    bool dryRun = false;
    bool noWait = false;
    bool appendAll = false;
    std::string source, target;
    std::vector<std::string>* report = nullptr;
};
// What an import did, enough to take it back.
struct ImportResult {
    // What the cards come to (a dry run's answer too).
    std::int64_t toAppend = 0;
    std::size_t toUpdate = 0;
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
int importCards(const ImportRequest& request, ImportResult& result);
// Takes a finished import back under the file's lock: the records it
// updated get their old bytes, those it appended go, so the file is again
// byte for byte as before.  Refused when another program changed the file
// since.
int undoImport(const std::string& target, const ImportResult& result);
int runCheck(int argc, char** argv);
int runSearch(int argc, char** argv);
int runDuplicates(int argc, char** argv);

}  // namespace cli
