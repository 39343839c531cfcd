// SPDX-License-Identifier: GPL-3.0-or-later
// The export: the address file's records as vCards or as a CSV table, on
// standard output or into a file that replaces the old one only when it is
// whole.
#include "ops/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_ops.h"
#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "exchange/whole_card.h"
#include "ops/address_files.h"
#include "ops/output.h"
#include "ops/record_blocks.h"
#include "store/identity_store.h"

namespace ops {

namespace {

// The cards of a block of records are written into one text, which is
// reused with its slot, as each worker reuses its card: no allocation per
// record or field.  The strings keep the length of their longest text, so
// that their room is not filled again for every block; the text's own
// length is kept beside.
struct Text {
    std::string text;
    std::size_t length = 0;
    std::int64_t cards = 0;
    bool early = true;  // every card's UID was the store's at its place
};

// Every record's card, copied in one pass over the store's table into a
// nameless file, and where each lies in it: the export's workers read them
// there in the records' order, one block's at a time.
struct PlacedCards {
    struct Place {
        std::uint64_t offset, hash;
        std::uint32_t length;  // 0: no card
    };
    std::optional<fileops::Fd> file;
    store::Column<Place> at;  // record n at n - 1
};

// One worker's writing of a block's cards.
struct CardWriter {
    const ExportRequest& request;
    const store::IdentityStore* ids;
    // While the store is still being read: a card goes out only with the
    // UID the store knows at its record's place, and the store is asked
    // about every record (also those not written), so that it knows when
    // all of them are in place.
    bool early;
    exchange::Card card{};
    std::string utf8{};  // the text before it is made Windows-1252
    std::size_t utf8Length = 0;
    std::string uid{};  // the record's, or empty
    bool cards = false;  // the store keeps cards
    std::string kept{};  // the record's card
    std::uint64_t keptHash = 0;
    std::string why{};
    // The first card that could not be read, and why: its record goes out
    // without it, and the export says so.  And the workers' turns at the
    // store's reads.
    struct Trouble {
        std::mutex mutex, reading;
        std::string first;
    }* trouble = nullptr;
    struct BlockCard {
        bool goes = false;
        std::uint64_t hash = 0, keptHash = 0;
        std::int64_t rev = 0;
        std::string uid, kept;
    };
    std::vector<BlockCard> blockCards{};
    // The cards laid out in record order beforehand (Export::layOutCards),
    // or none: then each block's are looked up in the store.
    const PlacedCards* placed = nullptr;

    void operator()(const BlockRead& block, Text& out) {
        std::string& text = request.ansiOut ? utf8 : out.text;
        std::size_t& length = request.ansiOut ? utf8Length : out.length;
        length = 0;
        out.cards = 0;
        out.early = true;
        {
            exchange::TextWriter w(text, length);
            if (cards) {
                putBlockWhole(w, block, out);
            } else {
                std::uint64_t hash = 0;
                std::int64_t rev = 0;
                for (std::int32_t i = 0; i < block.count; ++i)
                    if (identify(block.first + i, block.records[i], out, hash, rev))
                        put(w, block.records[i], rev);
            }
        }
        if (request.ansiOut) {
            out.text = exchange::windows1252FromUtf8(std::string_view(utf8.data(), utf8Length));
            out.length = out.text.size();
        }
    }

    // Whether record n goes out, with `uid`, its hash (when the store is
    // still read) and its REV.
    bool identify(std::int32_t n, const AddressRecord& r, Text& out, std::uint64_t& hash, std::int64_t& rev) {
        hash = 0;
        rev = 0;
        uid.clear();
        if (early) hash = store::recordHash(r);
        if ((isDeleted(r) && !request.withDeleted) ||
            (!request.only.empty() && !std::binary_search(request.only.begin(), request.only.end(), n))) {
            if (early) (void)ids->inPlace(n, hash, uid, rev);
            uid.clear();
            return false;
        }
        ++out.cards;
        if (early) {
            if (!out.early) return false;  // the block goes out later
            if (!ids->inPlace(n, hash, uid, rev)) {
                out.early = false;
                return false;
            }
        } else if (ids != nullptr) {
            ids->copyUid(n, uid);
            rev = ids->seen(n);
        }
        return true;
    }

    // A block of a store that keeps cards: its records' cards are read at
    // once, one worker's block at a time (the store's reads are one after
    // the other anyway, and so they do not wait for each other record by
    // record), then written on this worker's own.
    void putBlockWhole(exchange::TextWriter& w, const BlockRead& block, Text& out) {
        const std::size_t count = std::size_t(block.count);
        if (blockCards.size() < count) blockCards.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            BlockCard& b = blockCards[i];
            b.goes = identify(block.first + std::int32_t(i), block.records[i], out, b.hash, b.rev);
            b.uid = uid;
            b.kept.clear();
        }
        if (placed != nullptr) {
            readPlaced(block);
        } else if (ids != nullptr) {
            std::lock_guard lock(trouble->reading);
            for (std::size_t i = 0; i < count; ++i) {
                BlockCard& b = blockCards[i];
                if (!b.goes || b.uid.empty() || ids->cardOf(b.uid, b.kept, b.keptHash, &why) == 0) continue;
                std::lock_guard said(trouble->mutex);
                if (trouble->first.empty()) trouble->first = "Satz " + std::to_string(block.first + std::int32_t(i)) + ": " + why;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            BlockCard& b = blockCards[i];
            if (!b.goes) continue;
            uid = b.uid;
            kept.swap(b.kept);
            keptHash = b.keptHash;
            if (!putWhole(w, block.records[i], b.hash, b.rev)) put(w, block.records[i], b.rev);
            kept.swap(b.kept);
        }
    }

    void readPlaced(const BlockRead& block) {
        for (std::size_t i = 0; i < std::size_t(block.count); ++i) {
            BlockCard& b = blockCards[i];
            const std::size_t n = std::size_t(block.first) + i;
            if (!b.goes || n > placed->at.size()) continue;
            const PlacedCards::Place& p = placed->at[n - 1];
            if (p.length == 0) continue;
            b.kept.resize(p.length);
            b.keptHash = p.hash;
            if (fileops::preadAll(placed->file->get(), b.kept.data(), p.length, off_t(p.offset)) != ssize_t(p.length)) {
                b.kept.clear();
                std::lock_guard said(trouble->mutex);
                if (trouble->first.empty())
                    trouble->first = "Satz " + std::to_string(n) + ": Karte nicht lesbar (" + errorText(errno) + ")";
            }
        }
    }

    // A record without a card.
    void put(exchange::TextWriter& w, const AddressRecord& r, std::int64_t rev) {
        // Most records go out straight from their bytes; the others through
        // a card.
        if (request.format == ExportFormat::Csv) {
            if (exchange::writeCsvLine(w, r, uid, request.withDeleted)) return;
            exchange::cardFromRecord(r, card);
            card.uid = uid;
            exchange::writeCsvLine(w, card, request.withDeleted);
            return;
        }
        const exchange::VCardVersion version = versionOf(request.format);
        if (version == exchange::VCardVersion::V21) {
            exchange::writeWholeCard(w, {}, r, uid, rev, version);
            return;
        }
        if (exchange::writeVCard(w, r, uid, rev, version)) return;
        exchange::cardFromRecord(r, card);
        card.uid = uid;
        card.rev = rev;
        exchange::writeVCard(w, card, version);
    }

    static exchange::VCardVersion versionOf(ExportFormat f) {
        return f == ExportFormat::VCard4 ? exchange::VCardVersion::V4
               : f == ExportFormat::VCard21 ? exchange::VCardVersion::V21
                                            : exchange::VCardVersion::V3;
    }

    // A store that keeps cards: the record's card (`kept`, `keptHash`) goes out through the
    // whole-card writer (for a table its line with the card's columns, a
    // record without a card with them empty).  `hash` is the record's
    // (0: not made yet).  False where the record has no card and is no
    // table's line: it goes out as any other.
    bool putWhole(exchange::TextWriter& w, const AddressRecord& r, std::uint64_t hash, std::int64_t rev) {
        if (request.format == ExportFormat::Csv) {
            exchange::writeCsvCardLine(w, kept, r, uid, request.withDeleted);
            return true;
        }
        if (kept.empty()) return false;
        // A card given with the record as it is now: the record is its
        // projection, and the card goes out as it stands.
        if (hash == 0) hash = store::recordHash(r);
        if (hash == keptHash) exchange::writeWholeCard(w, kept, r, r, uid, rev, versionOf(request.format));
        else exchange::writeWholeCard(w, kept, r, uid, rev, versionOf(request.format));
        return true;
    }
};

// A store this export makes goes again unless it is kept: nothing that lay
// under its names (a link, another user's file) is touched.
struct NewStore {
    std::string path;
    bool keep = false;
    ~NewStore() {
        if (keep || path.empty()) return;
        ::unlink(path.c_str());
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
    }
};

class Export {
public:
    Export(const ExportRequest& request, Report& report) : q_(request), report_(report) {}
    ExportResult run();

private:
    const ExportRequest& q_;
    Report& report_;
    ExportResult result_;

    store::AddressFile file_;
    // The target: a new file beside it (with the old one's permissions and
    // owner), put in place when complete, or what is no plain file, written
    // directly.
    fileops::Replacement target_;
    std::optional<fileops::Fd> direct_;
    int outFd_ = 1;
    std::string targetPath_;
    bool replace_ = false;

    store::IdentityStore ids_;
    bool withIds_ = false;
    bool cards_ = false;  // the store keeps cards
    CardWriter::Trouble cardTrouble_;
    PlacedCards placed_;
    bool early_ = false;  // the store is still being read (beginReconcile)
    bool idsKept_ = false;
    std::string idsProblem_;
    NewStore newStore_;

    bool openTarget();
    void openIdentities();
    void keepIds();
    int writeEarly(Output& out, std::int64_t& from, bool& rest);
    bool writeCards();
    Outcome finish();
    bool put(Output& out, const Text& t);
    int workers() const { return workerThreads(file_.recordCount()); }
    CardWriter writer(bool early) {
        CardWriter w{q_, withIds_ || early ? &ids_ : nullptr, early};
        w.cards = cards_;
        w.trouble = &cardTrouble_;
        if (placed_.file) w.placed = &placed_;
        return w;
    }
    void layOutCards();
};

bool Export::openTarget() {
    // "-" is standard output, as it is standard input for the import.
    if (q_.target.empty() || q_.target == "-") return true;
    targetPath_ = q_.target;
    struct stat st;
    // A symbolic link stays; the file it points to is replaced.  A link to
    // no plain file (/dev/stdout to a pipe or a terminal) is written through
    // as it stands.
    if (::stat(targetPath_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return report_.fail(targetPath_ + ": " + errorText(EISDIR)), false;
        if (store::isSameFile(file_.fd(), targetPath_))
            return report_.fail(targetPath_ + ": das Ziel ist die Adressdatei selbst"), false;
        replace_ = S_ISREG(st.st_mode);
    } else {
        replace_ = true;
    }
    if (!replace_) {
        direct_.emplace(fileops::open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC));
        outFd_ = direct_->get();
        if (outFd_ < 0) return report_.fail(syserr::Error{"kann nicht geschrieben werden", targetPath_, errno}), false;
        return true;
    }
    if (const int e = target_.begin(targetPath_, fileops::LinkPolicy::FollowLink); e != 0)
        return report_.fail(syserr::Error{"kann nicht ersetzt werden", targetPath_, e}), false;
    targetPath_ = target_.target();
    outFd_ = target_.fd();
    const std::string folder = fileops::directoryOf(targetPath_);
    for (const std::string& left : target_.swept())
        report_.notice(syserr::shown(folder == "." ? left : folder + "/" + left) +
                       ": Rest einer abgebrochenen Ausgabe entfernt");
    return true;
}

// What the store matched is kept at once: its write lock is held only for
// that, never while the cards are written.
void Export::keepIds() {
    if (ids_.commit() == 0) idsKept_ = true;
    else idsProblem_ = store::IdentityStore::pathFor(q_.source) + ": " + ids_.error() + "; die UIDs sind nicht gespeichert";
}

// Every format carries the records' UIDs (the table in its last column), so
// that an import of it finds them again.  The store takes the UIDs before
// the cards go out and is not locked while they are written; an export that
// fails makes no store.
void Export::openIdentities() {
    const std::string storePath = store::IdentityStore::pathFor(q_.source);
    struct stat st;
    if (::lstat(storePath.c_str(), &st) != 0 && ::lstat((storePath + "-wal").c_str(), &st) != 0 &&
        ::lstat((storePath + "-shm").c_str(), &st) != 0)
        newStore_.path = storePath;
    int e = ids_.open(q_.source);
    // A store kept aside is said; one only read is said when what it could
    // not keep is lost (below).
    if (e == 0 && !ids_.readOnly() && !ids_.notice().empty()) idsProblem_ = storePath + ": " + ids_.notice();
    if (e == 0) early_ = ids_.beginReconcile(file_);
    if (early_ && ids_.hasCards()) {
        // The cards are read in one pass over the store before the first
        // goes out: the store is brought in step at once.
        store::Column<std::uint64_t> none;
        early_ = false;
        e = ids_.finishReconcile(file_, none, true);
    } else if (e == 0 && !early_) {
        e = ids_.reconcile(file_, true);
    }
    withIds_ = e == 0;
    // The store's transaction ends before the cards go out.
    if (withIds_ && !early_) keepIds();
    if (e != 0)
        idsProblem_ = storePath + ": " + (e == EIO ? ids_.error() : errorText(e)) + "; die Karten gehen ohne UID hinaus";
}

bool Export::put(Output& out, const Text& t) {
    out.put(std::string_view(t.text.data(), t.length));
    result_.written += t.cards;
    return out.error() == 0;
}

// The cards of the records the store knows where they stand go out while
// the store is still read; the first block with another record ends that,
// and it and the blocks after it (`from`, `rest`) go out once the store is
// in step.  The read's error, or 0.
int Export::writeEarly(Output& out, std::int64_t& from, bool& rest) {
    const std::int32_t records = file_.recordCount();
    rest = false;
    const int readError = forEachBlock<Text>(
        file_, records, workers(), [&] { return writer(true); },
        [&](const BlockRead& block, Text& t) {
            if (!t.early) {
                from = (block.first - 1) / BLOCK_RECORDS;
                rest = true;
                return false;
            }
            return put(out, t);
        });
    if (readError != 0 || out.error() != 0) {
        rest = false;
    } else if (const int e = ids_.finishReconcile(file_, true); e != 0) {
        withIds_ = false;
        idsProblem_ = store::IdentityStore::pathFor(q_.source) + ": " + (e == EIO ? ids_.error() : errorText(e)) +
                      "; die Karten gehen ohne UID hinaus";
    } else {
        keepIds();
    }
    return readError;
}

// The cards into a nameless file beside the address file (else in the
// folder for temporary files), each record's place noted.  Where that
// cannot be, the workers look each block's cards up in the store.
void Export::layOutCards() {
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& dir : {fileops::directoryOf(q_.source), std::string(tmp != nullptr && *tmp ? tmp : "/tmp")}) {
        placed_.file.emplace(fileops::openAnonymous(dir));
        if (placed_.file->get() >= 0) break;
    }
    if (placed_.file->get() < 0) {
        placed_.file.reset();
        return;
    }
    placed_.at.resize(std::size_t(std::max(file_.recordCount(), 0)));
    Output out(placed_.file->get());
    std::uint64_t offset = 0;
    const int e = ids_.scanCards([&](std::int32_t n, std::uint64_t hash, std::string_view text) {
        if (std::size_t(n) > placed_.at.size() || text.size() > store::IdentityStore::MAX_CARD) return;
        placed_.at[std::size_t(n) - 1] = {offset, hash, std::uint32_t(text.size())};
        out.put(text);
        offset += text.size();
    });
    if (e != 0 || out.finish() != 0) {
        // Looked up one block at a time instead; a store that cannot be
        // read says so there.
        placed_.file.reset();
        placed_.at.clear();
    }
}

bool Export::writeCards() {
    Output out(outFd_);
    cards_ = withIds_ && ids_.hasCards();
    if (cards_) layOutCards();
    if (q_.format == ExportFormat::Csv) {
        // A store that keeps cards gives the table their columns.
        const std::string header = cards_ ? exchange::csvCardHeader(q_.withDeleted) : exchange::csvHeader(q_.withDeleted);
        out.put(q_.ansiOut ? exchange::windows1252FromUtf8(header) : header);
    }
    int readError = 0;
    std::int64_t from = 0;  // the first block written once the store is in step
    bool rest = true;       // blocks are left for then
    if (early_) readError = writeEarly(out, from, rest);
    if (rest)
        readError = forEachBlock<Text>(
            file_, file_.recordCount(), workers(),
            [&] { return writer(false); },
            [&](const BlockRead&, Text& t) { return put(out, t); }, from);
    if (readError != 0) return report_.fail(syserr::Error{"kann nicht gelesen werden", q_.source, readError}), false;
    if (const int err = out.finish(); err != 0) {
        const std::string shownTarget = targetPath_.empty() ? std::string("Standardausgabe") : targetPath_;
        return report_.fail(syserr::Error{"kann nicht geschrieben werden", shownTarget, err}), false;
    }
    return true;
}

// The new file put in place, and what is worth the user's eye said.
Outcome Export::finish() {
    newStore_.keep = idsKept_;
    Outcome outcome = Outcome::Clean;
    if (replace_) {
        bool durable = true;
        if (const int e = target_.commit(&durable); e != 0)
            return report_.fail(syserr::Error{"kann nicht ersetzt werden", targetPath_, e});
        // In place, but not confirmed on the disk: said, and not called a
        // failure.
        if (!durable) {
            report_.warning(targetPath_ + ": geschrieben, aber das Verzeichnis ließ sich nicht sichern; nach einem "
                                          "Absturz kann dort noch die alte Datei stehen");
            outcome = Outcome::Remarks;
        }
    }
    const std::int64_t tail = file_.size() - std::int64_t(file_.recordCount()) * RECORD_SIZE;
    if (tail > 0)
        report_.notice(q_.source + ": unvollständiger Rest von " + std::to_string(tail) +
                       " Bytes am Ende nicht ausgegeben");
    if (!idsProblem_.empty()) {
        report_.warning(idsProblem_);
        outcome = Outcome::Remarks;
    }
    if (!cardTrouble_.first.empty()) {
        report_.warning(store::IdentityStore::pathFor(q_.source) + ": " + cardTrouble_.first +
                        "; Karten ohne ihre weiteren Angaben ausgegeben");
        outcome = Outcome::Remarks;
    }
    return outcome;
}

ExportResult Export::run() {
    if (!openForReading(file_, q_.source, report_)) return result_;
    if (!looksLikeAddressRecords(file_)) return report_.fail(q_.source + ": ist keine Adressdatei"), result_;
    if (!openTarget()) return result_;
    openIdentities();
    if (!writeCards()) return result_;
    result_.outcome = finish();
    return result_;
}

}  // namespace

ExportResult exportAddresses(const ExportRequest& request, Report& report) { return Export(request, report).run(); }

}  // namespace ops
