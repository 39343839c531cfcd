// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin export: the address file's records as vCards or as a CSV table,
// on standard output ("-" or none named) or into a file that replaces the
// old one only when it is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/record_blocks.h"
#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/vcard.h"
#include "base/file_ops.h"
#include "store/identity_store.h"

namespace cli {

namespace {

using Format = ExportFormat;

// A target that is no plain file (a terminal, a pipe), written directly.
struct Direct {
    int fd = -1;
    ~Direct() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

int runExport(int argc, char** argv) {
    Format format = Format::VCard4;
    bool withDeleted = false;
    bool ansiOut = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--format=vcard" || arg == "--format=vcard4") {
            format = Format::VCard4;
        } else if (arg == "--format=vcard3") {
            format = Format::VCard3;
        } else if (arg == "--format=csv") {
            format = Format::Csv;
        } else if (arg == "--deleted") {
            withDeleted = true;
        } else if (arg.substr(0, 11) == "--encoding=") {
            exchange::Charset cs;
            if (!exchange::charsetByName(arg.substr(11), cs) ||
                (cs != exchange::Charset::Utf8 && cs != exchange::Charset::Windows1252))
                return fail("export: Zeichensatz \"" + std::string(arg.substr(11)) +
                            "\" wird nicht geschrieben (utf-8 oder windows-1252)");
            ansiOut = cs == exchange::Charset::Windows1252;
        } else if (arg.substr(0, 9) == "--format=") {
            return fail("export: unbekanntes Format \"" + std::string(arg.substr(9)) + "\" (vcard, vcard3 oder csv)");
        } else {
            return fail("export: unbekannte Option \"" + std::string(arg) + "\"");
        }
        return std::nullopt;
    });
    if (stop) return *stop;
    if (files.empty() || files.size() > 2)
        return fail("export: eine Adressdatei und höchstens ein Ziel angeben (Hilfe: kartolin --help)");
    if (ansiOut && format != Format::Csv) return fail("export: vCards werden immer in UTF-8 geschrieben");
    ExportRequest request;
    request.format = format;
    request.withDeleted = withDeleted;
    request.ansiOut = ansiOut;
    request.source = files[0];
    if (files.size() == 2) request.target = files[1];
    return exportAddresses(request);
}

int exportAddresses(const ExportRequest& request, std::int64_t* written) {
    const Format format = request.format;
    const bool withDeleted = request.withDeleted;
    const bool ansiOut = request.ansiOut;
    std::vector<std::string> files{request.source};
    if (!request.target.empty()) files.push_back(request.target);
    std::int64_t cards = 0;

    store::AddressFile file;
    if (!openAddressFileForReading(file, files[0])) return EXIT_ERROR;
    if (!looksLikeAddressRecords(file)) return fail(files[0] + ": ist keine Adressdatei");

    // The target: a new file beside it (with the old one's permissions and
    // owner), put in place when complete.  What is no plain file (a
    // terminal, a pipe) is written directly.
    fileops::Replacement target;
    Direct direct;
    int outFd = 1;
    std::string targetPath;
    bool replace = false;
    // "-" is standard output, as it is standard input for the import.
    if (files.size() == 2 && files[1] != "-") {
        targetPath = files[1];
        struct stat st;
        // A symbolic link stays; the file it points to is replaced.  A link
        // to no plain file (/dev/stdout to a pipe or a terminal) is written
        // through as it stands.
        if (::stat(targetPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail(targetPath + ": " + errorText(EISDIR));
            if (store::isSameFile(file.fd(), targetPath))
                return fail(targetPath + ": das Ziel ist die Adressdatei selbst");
            replace = S_ISREG(st.st_mode);
        } else {
            replace = true;
        }
        if (replace) {
            if (const int e = target.begin(targetPath, fileops::LinkPolicy::FollowLink); e != 0)
                return fail(syserr::Error{"kann nicht ersetzt werden", targetPath, e});
            targetPath = target.target();
            outFd = target.fd();
            const std::string folder = fileops::directoryOf(targetPath);
            for (const std::string& left : target.swept())
                note(syserr::shown(folder == "." ? left : folder + "/" + left) +
                     ": Rest einer abgebrochenen Ausgabe entfernt");
        } else {
            direct.fd = outFd = fileops::open(targetPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (outFd < 0) return fail(syserr::Error{"kann nicht geschrieben werden", targetPath, errno});
        }
    }

    // Each card goes out with its record's UID from the identity store
    // beside the file (a record without one is given one now, kept for
    // every later export).  The store takes the UIDs before the cards go
    // out and is not locked while they are written; an export that fails
    // makes no store (one it made goes again).
    store::IdentityStore ids;
    bool withIds = false;
    bool early = false;  // the store is still being read (beginReconcile)
    std::string idsProblem;
    struct NewStore {
        std::string path;
        bool keep = false;
        ~NewStore() {
            if (keep || path.empty()) return;
            ::unlink(path.c_str());
            ::unlink((path + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
        }
    } newStore;
    // What the store matched is kept at once: its write lock is held only
    // for that, never while the cards are written.
    bool idsKept = false;
    const auto keepIds = [&] {
        if (ids.commit() == 0) idsKept = true;
        else idsProblem = store::IdentityStore::pathFor(files[0]) + ": " + ids.error() + "; die UIDs sind nicht gespeichert";
    };
    // Every format carries the records' UIDs (the table in its last
    // column), so that an import of it finds them again.
    {
        const std::string storePath = store::IdentityStore::pathFor(files[0]);
        // Only a store this export makes is removed again: nothing that
        // lay under its names (a link, another user's file) is touched.
        struct stat st;
        if (::lstat(storePath.c_str(), &st) != 0 && ::lstat((storePath + "-wal").c_str(), &st) != 0 &&
            ::lstat((storePath + "-shm").c_str(), &st) != 0)
            newStore.path = storePath;
        int e = ids.open(files[0]);
        // A store kept aside is said; one only read is said when what it
        // could not keep is lost (below).
        if (e == 0 && !ids.readOnly() && !ids.notice().empty()) idsProblem = storePath + ": " + ids.notice();
        if (e == 0) early = ids.beginReconcile(file);
        if (e == 0 && !early) e = ids.reconcile(file, true);
        withIds = e == 0;
        // The store's transaction ends before the cards go out.
        if (withIds && !early) keepIds();
        if (e != 0)
            idsProblem = storePath + ": " + (e == EIO ? ids.error() : errorText(e)) + "; die Karten gehen ohne UID hinaus";
    }

    int err = 0;
    {
        Output out(outFd);
        if (format == Format::Csv) {
            const std::string header = exchange::csvHeader(withDeleted);
            out.put(ansiOut ? exchange::windows1252FromUtf8(header) : header);
        }
        // The cards of a block of records are written into one text, which
        // is reused with its slot, as each worker reuses its card: no
        // allocation per record or field.  The strings keep the length of
        // their longest text, so that their room is not filled again for
        // every block; the text's own length is kept beside.
        struct Text {
            std::string text;
            std::size_t length = 0;
            std::int64_t cards = 0;
            bool early = true;  // every card's UID was the store's at its place
        };
        struct Work {
            const ExportRequest& request;
            const store::IdentityStore* ids;
            // While the store is still being read: a card goes out only
            // with the UID the store knows at its record's place, and the
            // store is asked about every record (also those not written),
            // so that it knows when all of them are in place.
            bool early;
            exchange::Card card;
            std::string utf8;  // the text before it is made Windows-1252
            std::size_t utf8Length = 0;
            std::string uid;  // the record's, or empty
            void operator()(const BlockRead& block, Text& out) {
                std::string& text = request.ansiOut ? utf8 : out.text;
                std::size_t& length = request.ansiOut ? utf8Length : out.length;
                length = 0;
                out.cards = 0;
                out.early = true;
                {
                    exchange::TextWriter w(text, length);
                    for (std::int32_t i = 0; i < block.count; ++i) {
                        const AddressRecord& r = block.records[i];
                        const std::uint64_t hash = early ? store::recordHash(r) : 0;
                        std::int64_t rev = 0;
                        if ((isDeleted(r) && !request.withDeleted) ||
                            (!request.only.empty() &&
                             !std::binary_search(request.only.begin(), request.only.end(), block.first + i))) {
                            if (early) (void)ids->inPlace(block.first + i, hash, uid, rev);
                            continue;
                        }
                        ++out.cards;
                        if (early) {
                            if (!out.early) continue;  // the block goes out later
                            if (!ids->inPlace(block.first + i, hash, uid, rev)) {
                                out.early = false;
                                continue;
                            }
                        } else if (ids != nullptr) {
                            ids->copyUid(block.first + i, uid);
                            rev = ids->seen(block.first + i);
                        }
                        // Most records go out straight from their bytes;
                        // the others through a card.
                        if (request.format == Format::Csv) {
                            if (exchange::writeCsvLine(w, r, uid, request.withDeleted)) continue;
                            exchange::cardFromRecord(r, card);
                            card.uid = uid;
                            exchange::writeCsvLine(w, card, request.withDeleted);
                            continue;
                        }
                        const auto version = request.format == Format::VCard4 ? exchange::VCardVersion::V4
                                                                              : exchange::VCardVersion::V3;
                        if (exchange::writeVCard(w, r, uid, rev, version)) continue;
                        exchange::cardFromRecord(r, card);
                        card.uid = uid;
                        card.rev = rev;
                        exchange::writeVCard(w, card, version);
                    }
                }
                if (request.ansiOut) {
                    out.text = exchange::windows1252FromUtf8(std::string_view(utf8.data(), utf8Length));
                    out.length = out.text.size();
                }
            }
        };
        const std::int32_t records = file.recordCount();
        const auto put = [&](const Text& t) {
            out.put(std::string_view(t.text.data(), t.length));
            cards += t.cards;
            return out.error() == 0;
        };
        int readError = 0;
        std::int64_t from = 0;  // the first block written once the store is in step
        bool rest = true;       // blocks are left for then
        if (early) {
            // The cards of the records the store knows where they stand go
            // out while the store is still read; the first block with
            // another record ends that, and it and the blocks after it go
            // out once the store is in step.
            rest = false;
            readError = forEachBlock<Text>(
                file, records, workerThreads(records), [&] { return Work{request, &ids, true, {}, {}, 0, {}}; },
                [&](const BlockRead& block, Text& t) {
                    if (!t.early) {
                        from = (block.first - 1) / BLOCK_RECORDS;
                        rest = true;
                        return false;
                    }
                    return put(t);
                });
            if (readError != 0 || out.error() != 0) {
                rest = false;
            } else if (const int e = ids.finishReconcile(file, true); e != 0) {
                withIds = false;
                idsProblem = store::IdentityStore::pathFor(files[0]) + ": " + (e == EIO ? ids.error() : errorText(e)) +
                             "; die Karten gehen ohne UID hinaus";
            } else {
                keepIds();
            }
        }
        if (rest)
            readError = forEachBlock<Text>(
                file, records, workerThreads(records),
                [&] { return Work{request, withIds ? &ids : nullptr, false, {}, {}, 0, {}}; },
                [&](const BlockRead&, Text& t) { return put(t); }, from);
        if (readError != 0) return fail(syserr::Error{"kann nicht gelesen werden", files[0], readError});
        err = out.finish();
    }
    const std::string shownTarget = targetPath.empty() ? std::string("Standardausgabe") : targetPath;
    if (err != 0) return fail(syserr::Error{"kann nicht geschrieben werden", shownTarget, err});
    newStore.keep = idsKept;
    int status = EXIT_DONE;
    if (written != nullptr) *written = cards;
    if (replace) {
        bool durable = true;
        if (const int e = target.commit(&durable); e != 0) return fail(syserr::Error{"kann nicht ersetzt werden", targetPath, e});
        // In place, but not confirmed on the disk: said, and not called a failure.
        if (!durable) {
            note(targetPath + ": geschrieben, aber das Verzeichnis ließ sich nicht sichern; nach einem Absturz "
                              "kann dort noch die alte Datei stehen");
            status = EXIT_CHANGED;
        }
    }
    const std::int64_t tail = file.size() - std::int64_t(file.recordCount()) * RECORD_SIZE;
    if (tail > 0)
        note(files[0] + ": unvollständiger Rest von " + std::to_string(tail) + " Bytes am Ende nicht ausgegeben");

    if (!idsProblem.empty()) {
        note(idsProblem);
        status = EXIT_CHANGED;
    }
    return status;
}

}  // namespace cli
