// SPDX-License-Identifier: GPL-3.0-or-later
// The import: vCards or the lines of a CSV table appended to an address
// file as records, with a report of everything a record could not take as
// it was.  The import is whole or, when it fails or is interrupted, undone.
#include "ops/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_ops.h"
#include "base/system_error.h"
#include "exchange/card.h"
#include "exchange/card_update.h"
#include "exchange/csv.h"
#include "exchange/kept_card.h"
#include "exchange/lines.h"
#include "exchange/vcard.h"
#include "ops/address_files.h"
#include "ops/import_parts.h"
#include "ops/output.h"
#include "store/identity_store.h"

namespace ops {

namespace {

bool isPipe(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// An interruption (Ctrl+C, the end of the session) during the appends:
// the import is cut back instead of left half done.
std::atomic<int> interruption{0};
void noteInterruption(int signal) { interruption = signal; }

struct InterruptionGuard {
    struct sigaction old[3];
    static constexpr int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    InterruptionGuard() {
        struct sigaction sa {};
        sa.sa_handler = noteInterruption;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &sa, &old[i]);
    }
    ~InterruptionGuard() {
        for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &old[i], nullptr);
    }
};

std::string failureText(int err) {
    return err == EINTR ? std::string("abgebrochen") : "fehlgeschlagen (" + errorText(err) + ")";
}

// One import, step by step.  The target is opened once, in the mode the
// import needs (for writing only when it writes); the identity store once,
// where it is first needed.
class Import {
public:
    Import(const ImportRequest& request, Report& report) : q_(request), report_(report) {}
    ImportResult run();

private:
    struct Update {
        std::int32_t n;
        AddressRecord now, before;
        std::int64_t rev;
    };

    const ImportRequest& q_;
    Report& report_;
    ImportResult result_;

    bool targetExists_ = false;
    store::AddressFile file_;  // the target
    std::optional<fileops::Fd> source_;
    std::unique_ptr<exchange::LineReader> lines_;
    std::unique_ptr<exchange::CardReader> reader_;
    bool vcard_ = false;
    // The records and their UIDs, prepared beside the target before the
    // file's lock is taken.
    std::optional<fileops::Fd> prepared_, uidsFile_;
    std::unique_ptr<NewUids> newUids_;

    store::IdentityStore ids_;
    bool storeExisted_ = false;
    std::string idsProblem_;
    ContentIndex sameContent_;

    std::vector<Update> updates_;
    std::size_t unchanged_ = 0;
    std::int64_t count_ = 0;
    std::uint64_t appendedHash_ = 0;
    std::size_t read_ = 0;
    bool changed_ = false;  // the report says something a user should see

    bool checkTarget();
    bool openTarget();
    bool openSource();
    bool startReader();
    Outcome failed(const std::string& why);
    bool prepareFiles();
    void readIdentities();
    void openIdentities(const store::AddressFile& file);
    bool readCards();
    void takeCard(exchange::Card& card, std::vector<exchange::Change>& changes, Output& records);
    bool sameKeptCard(const std::string& uid, const AddressRecord& record, const std::string& text) const;
    bool sameTableCard(const exchange::Card& card, const AddressRecord& before, AddressRecord& r, std::string& keep);
    std::string summary() const;
    Outcome apply();
    bool holdLock(std::optional<store::AddressFile::Hold>& hold, int& result);
    void keepIdentities(std::int32_t base);
    Outcome done() const { return changed_ ? Outcome::Remarks : Outcome::Clean; }
};

// The target is checked before anything is read or written.
bool Import::checkTarget() {
    struct stat st;
    targetExists_ = ::stat(q_.target.c_str(), &st) == 0;
    if (targetExists_ && !S_ISREG(st.st_mode)) return report_.fail(notAnAddressFile(q_.target, S_ISDIR(st.st_mode))), false;
    if (!targetExists_ && errno != ENOENT)
        return report_.fail(syserr::Error{"kann nicht geöffnet werden", q_.target, errno}), false;
    if (targetExists_ && !openTarget()) return false;
    // Where the records cannot go, the report is not worth reading.
    if (!q_.dryRun) {
        if (targetExists_ && ::access(q_.target.c_str(), W_OK) != 0)
            return report_.fail(syserr::Error{"kann nicht beschrieben werden", q_.target, errno}), false;
        const std::string dir = fileops::directoryOf(q_.target);
        if (!targetExists_ && ::access(dir.c_str(), W_OK | X_OK) != 0)
            return report_.fail(syserr::Error{"hier kann keine Datei angelegt werden", dir, errno}), false;
    }
    return true;
}

// An existing target: for writing when the import writes and may, else
// for reading (a file it may not write is refused after the checks).
bool Import::openTarget() {
    const bool writing = !q_.dryRun && ::access(q_.target.c_str(), W_OK) == 0;
    const int err = writing ? file_.open(q_.target) : file_.openReadOnly(q_.target);
    if (err != 0) return report_.fail(syserr::Error{"kann nicht geöffnet werden", q_.target, err}), false;
    if (q_.source != "-" && store::isSameFile(file_.fd(), q_.source))
        return report_.fail(q_.target + ": Quelle und Adressdatei sind dieselbe Datei"), false;
    if (!looksLikeAddressRecords(file_)) return report_.fail(q_.target + ": ist keine Adressdatei"), false;
    tellInterrupted(file_, report_);
    return true;
}

// The source ("-" is standard input) and its first bytes.
bool Import::openSource() {
    int fd = 0;
    if (q_.source != "-") {
        fd = fileops::open(q_.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return report_.fail(syserr::Error{"kann nicht geöffnet werden", q_.source, errno}), false;
        source_.emplace(fd);
        struct stat st;
        // A failed fstat is told as itself, not as a directory.
        const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (err != 0) return report_.fail(syserr::Error{"kann nicht gelesen werden", q_.source, err}), false;
        // A pipe is read as it comes; only the open itself must not wait.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    lines_ = std::make_unique<exchange::LineReader>(fd);
    const std::string_view head = lines_->head();
    // A named pipe that no program had opened for writing reads as empty.
    if (head.empty() && lines_->error() == 0 && isPipe(fd))
        return report_.fail(q_.source + ": in diese Pipe schreibt kein Programm"), false;
    if (lines_->error() != 0 && head.empty())
        return report_.fail(syserr::Error{"kann nicht gelesen werden", q_.source, lines_->error()}), false;
    return true;
}

// The reader of the source's format, the one asked for or the one its
// beginning shows.
bool Import::startReader() {
    const std::string_view head = lines_->head();
    vcard_ = q_.format == ImportFormat::VCard || (q_.format == ImportFormat::Guess && exchange::looksLikeVCard(head));
    if (vcard_) {
        if (!exchange::looksLikeVCard(head)) return report_.fail(q_.source + ": ist keine vCard-Datei"), false;
        auto reader = std::make_unique<exchange::VCardReader>(*lines_, q_.charset);
        // Each card is kept whole beside its record.
        reader->keepWholeCards(true);
        reader_ = std::move(reader);
        return true;
    }
    auto csv = std::make_unique<exchange::CsvReader>(*lines_, q_.charset);
    std::string error;
    if (!csv->start(error)) {
        if (!lines_->stopped().empty()) return report_.fail(q_.source + ": " + lines_->stopped()), false;
        if (lines_->error() != 0)
            return report_.fail(syserr::Error{"kann nicht gelesen werden", q_.source, lines_->error()}), false;
        report_.fail(q_.source + (q_.format == ImportFormat::Guess ? std::string(": ist weder vCard noch CSV mit Kopfzeile")
                                                                   : ": " + error));
        return false;
    }
    csv->keepWholeCards(true);
    reader_ = std::move(csv);
    return true;
}

Outcome Import::failed(const std::string& why) {
    return report_.fail(q_.target + ": Import " + why +
                        (targetExists_ ? "; nichts angehängt" : "; die Datei wurde nicht angelegt"));
}

// The records go into a file of their own beside the target as the cards
// are read, so the import holds one card, never the source or the
// records.  A dry run prepares nothing.
bool Import::prepareFiles() {
    if (!q_.dryRun) {
        prepared_.emplace(fileops::openAnonymous(fileops::directoryOf(q_.target)));
        if (prepared_->get() < 0) return failed(failureText(errno)), false;
        uidsFile_.emplace(fileops::openAnonymous(fileops::directoryOf(q_.target)));
        if (uidsFile_->get() < 0) return failed(failureText(errno)), false;
    }
    newUids_ = std::make_unique<NewUids>(uidsFile_ ? uidsFile_->get() : -1);
    return true;
}

// The identity store beside `file`, brought in step with it; a store that
// cannot be read is said and left (the cards then go without their UIDs).
void Import::openIdentities(const store::AddressFile& file) {
    int e = ids_.open(q_.target);
    if (e == 0 && !ids_.readOnly() && !ids_.notice().empty())
        report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + ids_.notice());
    if (e == 0) e = ids_.reconcile(file, false);
    if (e != 0) {
        idsProblem_ = store::IdentityStore::pathFor(q_.target) + ": " + (e == EIO ? ids_.error() : errorText(e));
        ids_.close();
    }
}

// A card whose UID the file's identity store knows is that record, updated
// in place; the others are appended and keep their UIDs.  The store is read
// before the first card; with appendAll every card is appended, as a copy
// without a UID.
void Import::readIdentities() {
    // A store is made only by an import that appended (apply): a failed one
    // leaves nothing behind.
    storeExisted_ = ::access(store::IdentityStore::pathFor(q_.target).c_str(), F_OK) == 0;
    if (q_.appendAll || !targetExists_) return;
    if (storeExisted_) {
        openIdentities(file_);
        // The store's transaction ends here: it is never held while the
        // source is read or the file's lock is waited for.  What it knows
        // stays at hand for the cards; apply takes it again, after the
        // file's lock.
        if (ids_.isOpen()) {
            if (const int e = ids_.commit(); e != 0) {
                idsProblem_ = store::IdentityStore::pathFor(q_.target) + ": " + (e == EIO ? ids_.error() : errorText(e));
                ids_.close();
            }
        }
    }
    // A card without a UID the file knows, but with what a record holds (an
    // earlier export of this file read back, a table without UIDs), is that
    // record: unchanged, nothing appended.
    sameContent_ = ContentIndex(file_);
}

// One card: fitted into its record and reported, then matched to the
// record it is or prepared for the append.
void Import::takeCard(exchange::Card& card, std::vector<exchange::Change>& changes, Output& records) {
    if (!card.skipped.empty()) {
        report_.card(LineKind::Skipped, exchange::skippedLine(card));
        changed_ = true;
        return;
    }
    changes.clear();
    // What the record has no field or no room for stays in the card kept
    // beside it.
    AddressRecord r =
        exchange::recordFromCard(card, changes, card.whole.empty() ? exchange::Beyond::Lost : exchange::Beyond::Kept);
    dropControls(r, card, changes);
    for (const exchange::Change& c : changes) report_.card(LineKind::Fitted, exchange::reportLine(c));
    if (!changes.empty()) changed_ = true;
    const std::string who = card.place + " \"" + exchange::shortened(exchange::displayName(card)) + "\"";
    const std::int32_t known = ids_.isOpen() && !card.uid.empty() ? ids_.recordOf(card.uid) : 0;
    AddressRecord before{};
    if (known != 0 && file_.read(known, before) == RECORD_SIZE) {
        std::string keep = card.whole;
        const bool sameCard =
            keep.empty() || (vcard_ ? sameKeptCard(card.uid, before, keep) : sameTableCard(card, before, r, keep));
        const bool sameRecord = std::memcmp(&before, &r, sizeof r) == 0;
        if (sameRecord && sameCard) {
            ++unchanged_;
            report_.card(LineKind::Matched, who + ": unverändert (Satz " + std::to_string(known) + ")");
        } else {
            report_.card(LineKind::Matched, who + ": aktualisiert (Satz " + std::to_string(known) +
                                                (sameRecord ? "): weitere Angaben der Karte"
                                                            : "), vorher: " + differences(before, r)));
            // A change of the card alone is an update of the record with
            // its own bytes: the one way the file's lock, journal and the
            // store's transaction go together.
            updates_.push_back({known, r, before, card.rev});
            if (!sameCard && !q_.dryRun) newUids_->put(-std::int64_t(known), 0, 0, {}, keep, &r);
            changed_ = true;
        }
        return;
    }
    if (const std::int32_t n = sameContent_.find(file_, r); n != 0) {
        ++unchanged_;
        report_.card(LineKind::Matched, who + ": unverändert (Satz " + std::to_string(n) + ")");
        return;
    }
    if (!q_.dryRun) {
        records.put({reinterpret_cast<const char*>(&r), sizeof r});
        appendedHash_ = foldHash(appendedHash_, r);
    }
    // The store keeps a card's UID (not a copy's: appendAll) and the time
    // its card says it last changed; a dry run keeps nothing, so that its
    // memory stays that of one card.
    const std::string& uid = q_.appendAll ? std::string() : card.uid;
    if (!q_.dryRun && (!uid.empty() || card.rev != 0 || !card.whole.empty()))
        newUids_->put(count_, store::recordHash(r), card.rev, uid, card.whole, &r);
    ++count_;
}

// Whether the card the store keeps for `uid` (or, where it keeps none, the
// one the record stands for) holds the same properties as `text`.
bool Import::sameKeptCard(const std::string& uid, const AddressRecord& record, const std::string& text) const {
    std::string kept;
    std::uint64_t hash = 0;
    if (ids_.cardOf(uid, kept, hash) != 0) return false;
    if (kept.empty()) kept = cardTextOfRecord(record);
    return sameProperties(kept, text);
}

// A table's line of a known record (`before`; `r` the line's record).  A
// kept card holds more than a table's columns (a photo, X- properties,
// what the remark's lines are made of): the line never replaces it.  What
// the line gives back as the kept card's line would is no change; else
// the fields whose column differs from that line change in the record,
// and the card follows them by the projection rule (`keep`).  The remark
// is the card's note and further data, which the line's columns cannot
// say apart: it stays.  What the line's note and further columns would
// change in the card is said, not taken.
bool Import::sameTableCard(const exchange::Card& card, const AddressRecord& before, AddressRecord& r,
                           std::string& keep) {
    std::string kept;
    std::uint64_t hash = 0;
    if (ids_.cardOf(card.uid, kept, hash) != 0) return false;
    if (kept.empty()) return sameProperties(tableViewOf({}, before), card.whole);
    keep.clear();
    const std::string view = tableViewOf(kept, before);
    if (sameProperties(view, card.whole)) {
        r = before;
        return true;
    }
    const AddressRecord shown = exchange::recordOfCard(view);
    AddressRecord now = before;
    const auto take = [&](auto AddressRecord::*field) {
        if (std::memcmp(&(r.*field), &(shown.*field), sizeof(r.*field)) != 0)
            std::memcpy(&(now.*field), &(r.*field), sizeof(r.*field));
    };
    take(&AddressRecord::anrede), take(&AddressRecord::name), take(&AddressRecord::vorname);
    take(&AddressRecord::strasse), take(&AddressRecord::land), take(&AddressRecord::plz), take(&AddressRecord::ort);
    take(&AddressRecord::telefon), take(&AddressRecord::geloescht);
    r = now;
    keep = exchange::cardInStep(kept, hash, r, &before);
    if (!sameProperties(tableViewOf(keep, r), card.whole)) {
        report_.card(LineKind::Fitted, card.place + " \"" + exchange::shortened(exchange::displayName(card)) +
                                           "\": weitere Spalten der Tabelle nicht übernommen, die Karte behält ihre "
                                           "Angaben");
        changed_ = true;
    }
    return keep == kept;
}

// Every card, one at a time; nothing is appended before the report is
// written.
bool Import::readCards() {
    Output records(prepared_ ? prepared_->get() : -1);
    try {
        exchange::Card card;
        std::vector<exchange::Change> changes;
        while (reader_->next(card)) {
            ++read_;
            takeCard(card, changes, records);
        }
    } catch (const std::bad_alloc&) {
        return failed("abgebrochen (nicht genug Speicher)"), false;
    }
    if (lines_->error() != 0)
        return failed("abgebrochen (" + q_.source + ": " +
                      (lines_->stopped().empty() ? errorText(lines_->error()) : lines_->stopped()) + ")"),
               false;
    if (!q_.dryRun)
        if (const int err = records.finish() != 0 ? records.error() : newUids_->finish(); err != 0)
            return failed(failureText(err)), false;
    return true;
}

std::string Import::summary() const {
    std::string s = q_.target + ": " + std::to_string(count_) + (count_ == 1 ? " Adresse angehängt" : " Adressen angehängt");
    if (!updates_.empty()) s += ", " + std::to_string(updates_.size()) + " aktualisiert";
    if (unchanged_ != 0) s += ", " + std::to_string(unchanged_) + " unverändert";
    return s;
}

// The file's lock, waited for as the request says; a file another program
// purged or renamed meanwhile is taken again under its name, so the records
// go into the file now under the name.  False (said) where it cannot be
// opened again; else `result` is the hold's.
bool Import::holdLock(std::optional<store::AddressFile::Hold>& hold, int& result) {
    for (int replaced = 0;; ++replaced) {
        hold.emplace(file_, q_.noWait ? std::chrono::milliseconds::zero() : store::LOCK_WAIT);
        if (hold->error() == store::LOCK_BUSY && !q_.noWait && interruption == 0) {
            report_.notice(q_.target + ": Die Datei wird gerade von einem anderen Programm geändert; der Import wartet, "
                                       "bis es fertig ist …");
            hold.emplace(file_, store::WAIT_FOREVER);
        }
        result = hold->error();
        if (result != store::FILE_REPLACED || replaced == 10) return true;
        hold.reset();
        if (const int e = file_.reopen(); e != 0)
            return report_.fail(syserr::Error{"kann nicht geöffnet werden", q_.target, e}), false;
    }
}

// The identities, in the store's transaction taken now, after the file's
// lock (the one order of the two locks everywhere) and only around the
// store's writes: committed once the file's change is synced, before its
// journal is retired.
void Import::keepIdentities(std::int32_t base) {
    // A store that holds nothing yet takes the new UIDs as they are read
    // back, a group at a time; any other is brought in step with the file
    // first.
    bool filled = false;
    if (ids_.isOpen() || (newUids_->size() != 0 && idsProblem_.empty())) {
        int e = 0;
        if (!ids_.isOpen()) {
            e = ids_.open(q_.target);
            if (e == 0 && !ids_.readOnly() && !ids_.notice().empty())
                report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + ids_.notice());
            if (e == 0) {
                e = ids_.fillEmpty(file_, [&](const store::IdentityStore::GivenEach& each) {
                    return newUids_->forEach([&](const NewUids::Entry& u) {
                        if (u.index >= 0) each({base + std::int32_t(u.index) + 1, u.uid, u.rev});
                    });
                });
                filled = e == 0;
                if (e == EAGAIN) e = 0;
            }
        }
        if (e == 0 && !filled) e = ids_.reconcile(file_, false);
        if (e != 0) {
            report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + (e == EIO ? ids_.error() : errorText(e)) +
                           "; die UIDs der Karten fehlen");
            ids_.close();
        }
    }
    if (!ids_.isOpen()) return;
    if (newUids_->size() != 0 && !filled) ids_.reserve(base + std::int32_t(count_));
    // The cards go in beside the UIDs (a filled store has the new UIDs
    // already and takes each card as it comes, a group at a time).
    std::string cardProblem;
    if (const int e = newUids_->forEach([&](const NewUids::Entry& u) {
            const std::int32_t n = u.index < 0 ? std::int32_t(-u.index) : base + std::int32_t(u.index) + 1;
            if (u.index >= 0 && !filled) ids_.assign(n, u.hash, u.uid, u.rev);
            if (!u.card.empty() && ids_.setCard(n, u.record, u.card) != 0 && cardProblem.empty())
                cardProblem = "Satz " + std::to_string(n) + ": " + ids_.error();
        });
        e != 0) {
        ids_.rollback();
        report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + errorText(e) + "; die UIDs der Karten fehlen");
        return;
    }
    for (const Update& u : updates_) ids_.update(u.n, u.now, u.rev);
    if (!cardProblem.empty())
        report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + cardProblem + "; die Karte fehlt neben ihrem Satz");
    if (ids_.commit() != 0)
        report_.notice(store::IdentityStore::pathFor(q_.target) + ": " + ids_.error() + "; die UIDs der Karten fehlen");
}

// The whole import is one change under the file's lock: no other program's
// record can come between its records or behind them, so a failure cuts
// back only what the import itself appended.
Outcome Import::apply() {
    InterruptionGuard guard;
    if (!file_.isOpen()) {
        if (const int err = file_.open(q_.target); err != 0)
            return report_.fail(syserr::Error{"kann nicht geöffnet werden", q_.target, err});
        tellInterrupted(file_, report_);
        if (!looksLikeAddressRecords(file_)) return report_.fail(q_.target + ": ist keine Adressdatei");
    }
    int err = 0;
    {
        std::optional<store::AddressFile::Hold> hold;
        if (!holdLock(hold, err)) return Outcome::Failed;
        result_.storeResult = err;
        result_.undo.storeExisted = storeExisted_;
        if (err == store::LOCK_BUSY)
            return report_.fail(q_.target + ": Die Datei wird gerade von einem anderen Programm geändert; nichts angehängt");
        tellInterrupted(file_, report_);  // what the lock's first hold swept
        if (err == 0 && interruption != 0) err = EINTR;
        // Once appended and synced the records stay, even if an
        // interruption comes now.
        const std::int64_t before = file_.size();
        const std::int32_t base = file_.recordCount();
        const store::AddressFile::Mark mark = file_.mark();
        // The appended records and the updates are one change: all of it
        // or nothing, across a failure, a kill or a power loss.
        std::vector<store::AddressFile::Overwrite> overwrites;
        for (const Update& u : updates_) overwrites.push_back({u.n, u.now, u.before});
        if (err == 0)
            err = file_.change(prepared_->get(), count_, overwrites, [] { return interruption != 0; },
                               [&] { keepIdentities(base); });
        result_.storeResult = err;
        if (err == 0) {
            ImportUndo& undo = result_.undo;
            undo.mark = mark;
            undo.sizeAfter = file_.size();
            undo.appended = count_;
            for (const Update& u : updates_) undo.updates.push_back({u.n, u.before, u.now});
            undo.appendedHash = appendedHash_;  // under the lock the file holds what was appended
        }
        // A cut back that failed leaves what was appended: the file changed.
        if (err != 0 && before >= 0 && file_.size() > before) {
            report_.warning(q_.target + ": Import " + failureText(err) +
                            "; das Angehängte ließ sich nicht wieder entfernen, die Datei ist um " +
                            std::to_string(file_.size() - before) + " Bytes länger");
            return Outcome::Remarks;
        }
        if (err != 0 && !targetExists_ && file_.size() == 0) {
            // A file the import made goes again with it.
            file_.close();
            if (::unlink(q_.target.c_str()) == 0) {
                fileops::syncDirectory(fileops::directoryOf(q_.target));
                return report_.fail(q_.target + ": Import " + failureText(err) + "; die Datei wurde nicht angelegt");
            }
        }
    }
    if (err == store::RECORD_CHANGED)
        return report_.fail(q_.target +
                            ": Import abgebrochen (ein Satz wurde von einem anderen Programm geändert); nichts geändert");
    if (err != 0) return report_.fail(q_.target + ": Import " + failureText(err) + "; nichts angehängt");
    report_.notice(summary());
    result_.undo.done = true;
    return done();
}

ImportResult Import::run() {
    result_.outcome = Outcome::Failed;
    if (!checkTarget() || !openSource() || !startReader() || !prepareFiles()) return std::move(result_);
    readIdentities();
    if (!readCards()) return std::move(result_);
    if (count_ == 0 && updates_.empty() && unchanged_ == 0) {
        report_.fail(q_.source + (read_ == 0 ? (vcard_ ? ": keine vCard gefunden" : ": keine Zeile unter der Kopfzeile")
                                             : ": keine Karte lesbar, nichts angehängt"));
        return std::move(result_);
    }
    if (!idsProblem_.empty()) {
        report_.notice(idsProblem_ + "; die Karten werden ohne ihre UIDs angehängt");
        changed_ = true;
    }
    result_.toAppend = count_;
    result_.toUpdate = updates_.size();
    result_.unchanged = unchanged_;
    if (q_.dryRun) {
        result_.outcome = done();
    } else if (count_ == 0 && updates_.empty()) {
        report_.notice(summary());
        result_.outcome = done();
    } else {
        result_.outcome = apply();
    }
    return std::move(result_);
}

}  // namespace

ImportResult importCards(const ImportRequest& request, Report& report) { return Import(request, report).run(); }

namespace {

// Whether the records the import appended and updated are still as it
// left them; the file's lock is held.
bool stillAsImported(const store::AddressFile& file, const ImportUndo& undo, Report& report, bool& readFailed) {
    // The appended records read back a block at a time.
    const std::int32_t base = undo.mark.records;
    constexpr std::int32_t BLOCK = 2048;
    std::vector<AddressRecord> now(std::size_t(std::min<std::int64_t>(undo.appended, BLOCK)));
    std::uint64_t folded = 0;
    for (std::int64_t done = 0; done < undo.appended;) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(undo.appended - done, BLOCK));
        if (file.readRecords(base + 1 + std::int32_t(done), want, now.data()) != want) {
            report.fail(syserr::Error{"kann nicht gelesen werden", file.path(), errno});
            readFailed = true;
            return false;
        }
        for (std::int32_t i = 0; i < want; ++i) folded = foldHash(folded, now[std::size_t(i)]);
        done += want;
    }
    if (folded != undo.appendedHash) return false;
    for (const ImportUndo::Update& u : undo.updates) {
        AddressRecord r{};
        if (file.read(u.n, r) != RECORD_SIZE || std::memcmp(&r, &u.now, sizeof r) != 0) return false;
    }
    return true;
}

}  // namespace

Outcome undoImport(const std::string& target, const ImportUndo& undo, Report& report) {
    if (!undo.done) return report.fail(target + ": kein Import rückgängig zu machen");
    store::AddressFile file;
    if (const int err = file.open(target); err != 0) return report.fail(syserr::Error{"kann nicht geöffnet werden", target, err});
    tellInterrupted(file, report);
    const auto changedMeanwhile = [&] {
        return report.fail(target + ": Die Datei wurde nach dem Import von einem anderen Programm geändert; "
                                    "der Import bleibt");
    };
    int err = 0;
    {
        // Under the lock: the file must be exactly as the import left it, so
        // that the cut takes nothing but the import's own records.
        store::AddressFile::Hold hold(file, store::LOCK_WAIT);
        if (hold.error() == store::FILE_REPLACED) return changedMeanwhile();
        if (hold.error() != 0) return report.fail(target + ": " + errorText(hold.error()) + "; der Import bleibt");
        tellInterrupted(file, report);
        if (file.size() != undo.sizeAfter) return changedMeanwhile();
        bool readFailed = false;
        if (!stillAsImported(file, undo, report, readFailed)) return readFailed ? Outcome::Failed : changedMeanwhile();
        // The records updated in place get their old bytes and the
        // appended ones go, as one change: all of it or, where it fails,
        // none; the identity store follows the file at its next use.
        std::vector<store::AddressFile::Overwrite> back;
        for (const ImportUndo::Update& u : undo.updates) back.push_back({u.n, u.before, u.now});
        err = file.changeBack(undo.mark, back);
    }
    if (err == store::RECORD_CHANGED) return changedMeanwhile();
    if (err != 0)
        return report.fail(target + ": Rückgängig " + failureText(err) + "; nichts zurückgenommen, der Import bleibt");
    // A store that the import made goes with it.
    if (!undo.storeExisted) {
        const std::string storePath = store::IdentityStore::pathFor(target);
        for (const char* part : {"", "-wal", "-shm"}) ::unlink((storePath + part).c_str());
    }
    report.notice(target + ": Import rückgängig gemacht");
    return Outcome::Clean;
}

}  // namespace ops
