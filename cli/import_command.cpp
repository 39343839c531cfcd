// SPDX-License-Identifier: GPL-3.0-or-later
// kartolin import: vCards or the lines of a CSV table appended to an
// address file as records, with a report of everything a record could not
// take as it was.  The import is whole or, when it fails or is interrupted,
// undone.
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

#include "cli/commands.h"
#include "cli/common.h"
#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/lines.h"
#include "exchange/vcard.h"
#include "base/file_ops.h"
#include "base/system_error.h"
#include "base/ansi.h"
#include "store/identity_store.h"

namespace cli {

namespace {

// A card's control characters (an escape, a bell, a lone carriage return)
// would steer the terminal of whoever lists the record: they are left out
// of every field, and the report says so.  A line break in the remark is
// its own and stays.
void dropControls(AddressRecord& r, const exchange::Card& card, std::vector<exchange::Change>& changes) {
    struct Field {
        char* bytes;
        std::size_t size;
        const char* name;
    } fields[] = {{r.anrede, sizeof r.anrede, "Anrede"},  {r.name, sizeof r.name, "Name"},
                  {r.vorname, sizeof r.vorname, "Vorname"}, {r.strasse, sizeof r.strasse, "Straße"},
                  {r.land, sizeof r.land, "Land"},        {r.plz, sizeof r.plz, "Plz"},
                  {r.ort, sizeof r.ort, "Ort"},           {r.telefon, sizeof r.telefon, "Telefon"},
                  {r.bemerkung, sizeof r.bemerkung, "Bemerkung"}};
    for (const Field& f : fields) {
        const bool remark = f.bytes == r.bemerkung;
        std::size_t out = 0, dropped = 0;
        for (std::size_t i = 0; i < f.size && f.bytes[i] != '\0'; ++i) {
            const unsigned char c = static_cast<unsigned char>(f.bytes[i]);
            const bool lineBreak = remark && ((c == '\r' && i + 1 < f.size && f.bytes[i + 1] == '\n') ||
                                              (c == '\n' && i > 0 && f.bytes[i - 1] == '\r'));
            if ((c < 0x20 || c == 0x7F) && !lineBreak) {
                ++dropped;
                continue;
            }
            f.bytes[out++] = f.bytes[i];
        }
        if (dropped == 0) continue;
        std::memset(f.bytes + out, 0, f.size - out);
        changes.push_back({card.place + " \"" + exchange::shortened(exchange::displayName(card)) + "\"", f.name,
                           std::to_string(dropped) + " Steuerzeichen" +
                               " weggelassen"});
    }
}


using Format = ImportFormat;

// The report's lines: on standard error, or kept for the window.
class Report {
public:
    explicit Report(std::vector<std::string>* kept) : kept_(kept), out_(2) {}
    void put(const std::string& line) {
        if (kept_ == nullptr) out_.put(line);
        else kept_->push_back(line.substr(0, line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0)));
    }
    void finish() { out_.finish(); }

private:
    std::vector<std::string>* kept_;
    Output out_;
};

// The source's descriptor ("-" is standard input); -1 with a message.
int openSource(const std::string& path) {
    if (path == "-") return 0;
    const int fd = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(syserr::Error{"kann nicht geöffnet werden", path, errno}), -1;
    struct stat st;
    // A failed fstat is told as itself, not as a directory.
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd);
        return fail(syserr::Error{"kann nicht gelesen werden", path, err}), -1;
    }
    // A pipe is read as it comes; only the open itself must not wait.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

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

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The new records' UIDs and the times their cards give, in a file of their
// own as the cards are read, and read back in order when the store takes
// them under the file's lock: a million cards' UIDs would be the import's
// largest memory, and the store is not held while the source is read.
class NewUids {
public:
    struct Entry {
        std::int64_t index = 0;  // among the appended records, from 0
        std::uint64_t hash = 0;
        std::int64_t rev = 0;  // the card's REV, or 0
        std::string uid;
    };
    explicit NewUids(int fd) : fd_(fd), out_(fd) {}
    void put(std::int64_t index, std::uint64_t hash, std::int64_t rev, const std::string& uid) {
        const Head h{index, hash, rev, uid.size()};
        out_.put({reinterpret_cast<const char*>(&h), sizeof h});
        out_.put(uid);
        ++count_;
    }
    int finish() { return out_.finish(); }
    std::size_t size() const { return count_; }
    // Every entry in the order put; 0, or the errno of a read that failed.
    template <class Take>
    int forEach(Take&& take) const {
        std::vector<char> buffer(1 << 18);
        std::size_t have = 0, at = 0;
        off_t pos = 0;
        const auto fill = [&](std::size_t need) {
            if (have - at >= need) return 0;
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
            at = 0;
            if (need > buffer.size()) buffer.resize(need);
            while (have < need) {
                const ssize_t n = fileops::preadAll(fd_, buffer.data() + have, buffer.size() - have, pos);
                if (n <= 0) return n < 0 ? errno : EIO;  // shorter than written
                have += std::size_t(n);
                pos += n;
            }
            return 0;
        };
        Entry e;
        for (std::size_t k = 0; k < count_; ++k) {
            Head h;
            if (const int err = fill(sizeof h); err != 0) return err;
            std::memcpy(&h, buffer.data() + at, sizeof h);
            at += sizeof h;
            if (const int err = fill(h.size); err != 0) return err;
            e.index = h.index;
            e.hash = h.hash;
            e.rev = h.rev;
            e.uid.assign(buffer.data() + at, h.size);
            at += h.size;
            take(e);
        }
        return 0;
    }

private:
    struct Head {
        std::int64_t index;
        std::uint64_t hash;
        std::int64_t rev;
        std::uint64_t size;
    };
    int fd_;
    Output out_;
    std::size_t count_ = 0;
};

// The file's records not marked deleted by their fields' text: the upper
// half of a hash of each beside its number, sorted (eight bytes a record;
// the records stay on disk), and a record found so read again to be sure.
class ContentIndex {
public:
    ContentIndex() = default;
    explicit ContentIndex(const store::AddressFile& file) {
        std::vector<AddressRecord> block(1024);
        for (std::int32_t first = 1; first <= file.recordCount(); first += 1024) {
            const std::int32_t n = file.readRecords(first, 1024, block.data());
            if (n <= 0) break;
            for (std::int32_t i = 0; i < n; ++i)
                if (!isDeleted(block[std::size_t(i)])) numbers_.push_back({tag(block[std::size_t(i)]), first + i});
        }
        std::sort(numbers_.begin(), numbers_.end());
    }
    // The first record holding the same fields as `r`, or 0.
    std::int32_t find(const store::AddressFile& file, const AddressRecord& r) const {
        const std::uint32_t t = tag(r);
        for (auto it = std::lower_bound(numbers_.begin(), numbers_.end(), Entry{t, 0});
             it != numbers_.end() && it->tag == t; ++it) {
            AddressRecord on{};
            if (file.read(it->n, on) == RECORD_SIZE && !isDeleted(on) && text(on) == text(r)) return it->n;
        }
        return 0;
    }

private:
    struct Entry {
        std::uint32_t tag;
        std::int32_t n;
        bool operator<(const Entry& o) const { return tag != o.tag ? tag < o.tag : n < o.n; }
    };
    static std::string text(const AddressRecord& r) {
        std::string t;
        for (const std::string_view f : {fieldText(r.anrede), fieldText(r.name), fieldText(r.vorname),
                                         fieldText(r.strasse), fieldText(r.land), fieldText(r.plz), fieldText(r.ort),
                                         fieldText(r.telefon), fieldText(r.bemerkung)}) {
            t += f;
            t += '\0';
        }
        return t;
    }
    static std::uint32_t tag(const AddressRecord& r) {
        return static_cast<std::uint32_t>(std::hash<std::string>{}(text(r)) >> 32);
    }
    std::vector<Entry> numbers_;
};
// The appended records' hashes folded in their order: any record changed,
// moved or cut gives another value.
std::uint64_t foldHash(std::uint64_t folded, const AddressRecord& r) {
    return (folded ^ store::recordHash(r)) * 0x9E3779B97F4A7C15ull + 1;
}

// The fields of `before` that `now` changes, with their old values:
// Name "Meier", Ort "Wien"
std::string differences(const AddressRecord& before, const AddressRecord& now) {
    const struct {
        const char* name;
        std::string_view a, b;
    } fields[] = {
        {"Anrede", fieldText(before.anrede), fieldText(now.anrede)},
        {"Name", fieldText(before.name), fieldText(now.name)},
        {"Vorname", fieldText(before.vorname), fieldText(now.vorname)},
        {"Straße", fieldText(before.strasse), fieldText(now.strasse)},
        {"Land", fieldText(before.land), fieldText(now.land)},
        {"Plz", fieldText(before.plz), fieldText(now.plz)},
        {"Ort", fieldText(before.ort), fieldText(now.ort)},
        {"Telefon", fieldText(before.telefon), fieldText(now.telefon)},
        {"Bemerkung", fieldText(before.bemerkung), fieldText(now.bemerkung)},
    };
    std::string out;
    for (const auto& f : fields) {
        if (f.a == f.b) continue;
        if (!out.empty()) out += ", ";
        out += std::string(f.name) + " \"" + exchange::shortened(utf8FromAnsi(f.a)) + "\"";
    }
    if (before.geloescht != now.geloescht) out += std::string(out.empty() ? "" : ", ") + "Gelöscht " + std::to_string(before.geloescht);
    return out.empty() ? std::string("(nur Bytes hinter den Feldern)") : out;
}

}  // namespace

int runImport(int argc, char** argv) {
    Format format = Format::Guess;
    exchange::Charset charset = exchange::Charset::Utf8;
    bool dryRun = false;
    bool noWait = false;
    bool appendAll = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--format=vcard") {
            format = Format::VCard;
        } else if (arg == "--format=csv") {
            format = Format::Csv;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--no-wait") {
            noWait = true;
        } else if (arg == "--append") {
            appendAll = true;
        } else if (arg.substr(0, 11) == "--encoding=") {
            if (!exchange::charsetByName(arg.substr(11), charset))
                return fail("import: unbekannter Zeichensatz \"" + std::string(arg.substr(11)) +
                            "\" (jeder Name, den iconv -l nennt, z. B. utf-8, windows-1252, iso-8859-15)");
        } else if (arg.substr(0, 9) == "--format=") {
            return fail("import: unbekanntes Format \"" + std::string(arg.substr(9)) + "\" (vcard oder csv)");
        } else {
            return fail("import: unbekannte Option \"" + std::string(arg) + "\"");
        }
        return std::nullopt;
    });
    if (stop) return *stop;
    if (files.size() != 2) return fail("import: eine Quelle und eine Adressdatei angeben (Hilfe: kartolin --help)");
    ImportRequest request;
    request.format = format;
    request.charset = charset;
    request.dryRun = dryRun;
    request.noWait = noWait;
    request.appendAll = appendAll;
    request.source = files[0];
    request.target = files[1];
    ImportResult result;
    return importCards(request, result);
}

int importCards(const ImportRequest& request, ImportResult& result) {
    const Format format = request.format;
    const exchange::Charset charset = request.charset;
    const bool dryRun = request.dryRun;
    const bool noWait = request.noWait;
    const bool appendAll = request.appendAll;
    const std::string& source = request.source;
    const std::string& target = request.target;
    result = ImportResult{};

    // The target is checked before anything is read or written.
    struct stat st;
    const bool targetExists = ::stat(target.c_str(), &st) == 0;
    if (targetExists && !S_ISREG(st.st_mode))
        return fail(target + ": ist keine Adressdatei (" +
                    (S_ISDIR(st.st_mode) ? std::string("ein Verzeichnis") : std::string("keine gewöhnliche Datei")) +
                    ")");
    if (!targetExists && errno != ENOENT) return fail(syserr::Error{"kann nicht geöffnet werden", target, errno});
    if (targetExists) {
        store::AddressFile existing;
        if (const int err = existing.openReadOnly(target); err != 0) return fail(syserr::Error{"kann nicht geöffnet werden", target, err});
        if (source != "-" && store::isSameFile(existing.fd(), source))
            return fail(target + ": Quelle und Adressdatei sind dieselbe Datei");
        if (!looksLikeAddressRecords(existing)) return fail(target + ": ist keine Adressdatei");
    }
    // Where the records cannot go, the report is not worth reading.
    if (!dryRun) {
        if (targetExists && ::access(target.c_str(), W_OK) != 0) return fail(syserr::Error{"kann nicht beschrieben werden", target, errno});
        const std::string dir = fileops::directoryOf(target);
        if (!targetExists && ::access(dir.c_str(), W_OK | X_OK) != 0) return fail(syserr::Error{"hier kann keine Datei angelegt werden", dir, errno});
    }

    const int sourceFd = openSource(source);
    if (sourceFd < 0) return EXIT_ERROR;
    const Descriptor sourceFile(sourceFd == 0 ? -1 : sourceFd);
    exchange::LineReader lines(sourceFd);
    const std::string_view head = lines.head();
    // A named pipe that no program had opened for writing reads as empty.
    if (head.empty() && lines.error() == 0 && isPipe(sourceFd))
        return fail(source + ": in diese Pipe schreibt kein Programm");
    if (lines.error() != 0 && head.empty()) return fail(syserr::Error{"kann nicht gelesen werden", source, lines.error()});

    std::unique_ptr<exchange::CardReader> reader;
    const bool vcard = format == Format::VCard || (format == Format::Guess && exchange::looksLikeVCard(head));
    if (vcard) {
        if (!exchange::looksLikeVCard(head)) return fail(source + ": ist keine vCard-Datei");
        reader = std::make_unique<exchange::VCardReader>(lines, charset);
    } else {
        auto csv = std::make_unique<exchange::CsvReader>(lines, charset);
        std::string error;
        if (!csv->start(error)) {
            if (!lines.stopped().empty()) return fail(source + ": " + lines.stopped());
            if (lines.error() != 0) return fail(syserr::Error{"kann nicht gelesen werden", source, lines.error()});
            return fail(source + (format == Format::Guess ? std::string(": ist weder vCard noch CSV mit Kopfzeile")
                                                          : ": " + error));
        }
        reader = std::move(csv);
    }

    // The cards, one at a time: each is read, fitted into its record and
    // reported, and the record goes into a file of its own beside the
    // target, so the import holds one card, never the source or the
    // records.  Nothing is appended before the report is written.
    const auto failed = [&](const std::string& why) {
        return fail(target + ": Import " + why +
                    (targetExists ? "; nichts angehängt" : "; die Datei wurde nicht angelegt"));
    };
    const int prepared = dryRun ? -1 : fileops::openAnonymous(fileops::directoryOf(target));
    if (!dryRun && prepared < 0) return failed(failureText(errno));
    const Descriptor preparedFile(prepared);
    const int uidsFd = dryRun ? -1 : fileops::openAnonymous(fileops::directoryOf(target));
    if (!dryRun && uidsFd < 0) return failed(failureText(errno));
    const Descriptor uidsFile(uidsFd);
    NewUids newUids(uidsFd);

    // A card whose UID the file's identity store knows is that record,
    // updated in place; the others are appended and keep their UIDs.  The
    // store is read (and brought in step with the file) before the first
    // card; with --append every card is appended, as a copy without a UID.
    store::AddressFile current;
    store::IdentityStore ids;
    std::string idsProblem;
    // A store is made only by an import that appended (below): a failed one
    // leaves nothing behind.
    const bool storeExists = ::access(store::IdentityStore::pathFor(target).c_str(), F_OK) == 0;
    bool currentOpen = false;
    if (!appendAll && targetExists) {
        int e = current.openReadOnly(target);
        currentOpen = e == 0;
        if (e == 0 && storeExists) {
            e = ids.open(target);
            if (e == 0 && !ids.readOnly() && !ids.notice().empty())
                note(store::IdentityStore::pathFor(target) + ": " + ids.notice());
            if (e == 0) e = ids.reconcile(current, false);
            // The store's transaction ends here: it is never held while the
            // source is read or the file's lock is waited for.  What it knows
            // stays at hand for the cards; the writes below take it again,
            // after the file's lock.
            if (e == 0) e = ids.commit();
        }
        if (e != 0) {
            idsProblem = store::IdentityStore::pathFor(target) + ": " + (e == EIO ? ids.error() : errorText(e));
            ids.close();
        }
    }
    // A card without a UID the file knows, but with what a record holds
    // (an earlier export of this file read back, a table without UIDs), is
    // that record: unchanged, nothing appended.
    const ContentIndex sameContent = currentOpen ? ContentIndex(current) : ContentIndex();
    struct Update {
        std::int32_t n;
        AddressRecord now, before;
        std::int64_t rev;
    };
    std::vector<Update> updates;
    std::size_t unchanged = 0;

    std::int64_t count = 0;
    std::uint64_t appendedHash = 0;
    std::size_t read = 0;
    bool changed = false;
    {
        Report report(request.report);
        Output records(prepared);
        try {
            exchange::Card card;
            std::vector<exchange::Change> changes;
            while (reader->next(card)) {
                ++read;
                if (!card.skipped.empty()) {
                    report.put(syserr::shown(exchange::skippedLine(card)) + "\n");
                    changed = true;
                    continue;
                }
                changes.clear();
                AddressRecord r = exchange::recordFromCard(card, changes);
                dropControls(r, card, changes);
                for (const exchange::Change& c : changes) report.put(syserr::shown(exchange::reportLine(c)) + "\n");
                if (!changes.empty()) changed = true;
                const std::int32_t known = ids.isOpen() && !card.uid.empty() ? ids.recordOf(card.uid) : 0;
                AddressRecord before{};
                if (known != 0 && current.read(known, before) == RECORD_SIZE) {
                    const std::string who = card.place + " \"" + exchange::shortened(exchange::displayName(card)) + "\"";
                    if (std::memcmp(&before, &r, sizeof r) == 0) {
                        ++unchanged;
                        report.put(syserr::shown(who + ": unverändert (Satz " + std::to_string(known) + ")") + "\n");
                    } else {
                        report.put(syserr::shown(who + ": aktualisiert (Satz " + std::to_string(known) + "), vorher: " +
                                                 differences(before, r)) +
                                   "\n");
                        updates.push_back({known, r, before, card.rev});
                        changed = true;
                    }
                    continue;
                }
                if (const std::int32_t n = sameContent.find(current, r); n != 0) {
                    ++unchanged;
                    report.put(syserr::shown(card.place + " \"" + exchange::shortened(exchange::displayName(card)) +
                                             "\": unverändert (Satz " + std::to_string(n) + ")") +
                               "\n");
                    continue;
                }
                if (!dryRun) {
                    records.put({reinterpret_cast<const char*>(&r), sizeof r});
                    appendedHash = foldHash(appendedHash, r);
                }
                // The store keeps a card's UID (not a copy's: --append) and
                // the time its card says it last changed; a dry run keeps
                // nothing, so that its memory stays that of one card.
                const std::string& uid = appendAll ? std::string() : card.uid;
                if (!dryRun && (!uid.empty() || card.rev != 0))
                    newUids.put(count, store::recordHash(r), card.rev, uid);
                ++count;
            }
        } catch (const std::bad_alloc&) {
            report.finish();
            return failed("abgebrochen (nicht genug Speicher)");
        }
        report.finish();
        if (lines.error() != 0)
            return failed("abgebrochen (" + source + ": " +
                          (lines.stopped().empty() ? errorText(lines.error()) : lines.stopped()) + ")");
        if (!dryRun)
            if (const int err = records.finish() != 0 ? records.error() : newUids.finish(); err != 0)
                return failed(failureText(err));
    }
    if (count == 0 && updates.empty() && unchanged == 0)
        return fail(source + (read == 0 ? (vcard ? ": keine vCard gefunden" : ": keine Zeile unter der Kopfzeile")
                                        : ": keine Karte lesbar, nichts angehängt"));
    if (!idsProblem.empty()) {
        note(idsProblem + "; die Karten werden ohne ihre UIDs angehängt");
        changed = true;
    }
    const int done = changed ? EXIT_CHANGED : EXIT_DONE;
    const auto summary = [&] {
        std::string s = target + ": " + std::to_string(count) + (count == 1 ? " Adresse angehängt" : " Adressen angehängt");
        if (!updates.empty()) s += ", " + std::to_string(updates.size()) + " aktualisiert";
        if (unchanged != 0) s += ", " + std::to_string(unchanged) + " unverändert";
        return s;
    };
    result.toAppend = count;
    result.toUpdate = updates.size();
    if (dryRun) return done;
    if (count == 0 && updates.empty()) {
        note(summary());
        return done;
    }

    InterruptionGuard guard;
    store::AddressFile file;
    if (const int err = file.open(target); err != 0) return fail(syserr::Error{"kann nicht geöffnet werden", target, err});
    noteInterrupted(file);
    if (!looksLikeAddressRecords(file)) return fail(target + ": ist keine Adressdatei");

    // The whole import is one change under the file's lock: no other
    // program's record can come between its records or behind them, so a
    // failure cuts back only what the import itself appended.
    int err = 0;
    {
        std::optional<store::AddressFile::Hold> hold;
        for (int replaced = 0;; ++replaced) {
            hold.emplace(file, noWait ? std::chrono::milliseconds::zero() : store::LOCK_WAIT);
            if (hold->error() == store::LOCK_BUSY && !noWait && interruption == 0) {
                note(target + ": Die Datei wird gerade von einem anderen Programm geändert; der Import wartet, bis es fertig ist …");
                hold.emplace(file, store::WAIT_FOREVER);
            }
            // Another program purged or renamed the file meanwhile: the
            // records go into the file now under the name.
            if (hold->error() != store::FILE_REPLACED || replaced == 10) break;
            hold.reset();
            if (const int e = file.reopen(); e != 0) return fail(syserr::Error{"kann nicht geöffnet werden", target, e});
        }
        err = hold->error();
        result.storeExisted = storeExists;
        if (err == store::LOCK_BUSY)
            return fail(target + ": Die Datei wird gerade von einem anderen Programm geändert; nichts angehängt");
        if (err == 0 && interruption != 0) err = EINTR;
        // Once appended and synced the records stay, even if an
        // interruption comes now.
        const std::int64_t before = file.size();
        const std::int32_t base = file.recordCount();
        const store::AddressFile::Mark mark = file.mark();
        // The identities, in the store's transaction taken now, after the
        // file's lock (the one order of the two locks everywhere) and only
        // around the store's writes: committed once the file's change is
        // synced, before its journal is retired.
        const auto keepIds = [&] {
            // A store that holds nothing yet takes the new UIDs as they are
            // read back, a group at a time; any other is brought in step
            // with the file first.
            bool filled = false;
            if (ids.isOpen() || (newUids.size() != 0 && idsProblem.empty())) {
                int e = 0;
                if (!ids.isOpen()) {
                    e = ids.open(target);
                    if (e == 0 && !ids.readOnly() && !ids.notice().empty())
                        note(store::IdentityStore::pathFor(target) + ": " + ids.notice());
                    if (e == 0) {
                        e = ids.fillEmpty(file, [&](const store::IdentityStore::GivenEach& each) {
                            return newUids.forEach([&](const NewUids::Entry& u) {
                                each({base + std::int32_t(u.index) + 1, u.uid, u.rev});
                            });
                        });
                        filled = e == 0;
                        if (e == EAGAIN) e = 0;
                    }
                }
                if (e == 0 && !filled) e = ids.reconcile(file, false);
                if (e != 0) {
                    note(store::IdentityStore::pathFor(target) + ": " + (e == EIO ? ids.error() : errorText(e)) +
                         "; die UIDs der Karten fehlen");
                    ids.close();
                }
            }
            if (!ids.isOpen()) return;
            if (newUids.size() != 0 && !filled) ids.reserve(base + std::int32_t(count));
            if (const int e = filled ? 0 : newUids.forEach([&](const NewUids::Entry& u) {
                    ids.assign(base + std::int32_t(u.index) + 1, u.hash, u.uid, u.rev);
                });
                e != 0) {
                ids.rollback();
                note(store::IdentityStore::pathFor(target) + ": " + errorText(e) + "; die UIDs der Karten fehlen");
                return;
            }
            for (const Update& u : updates) ids.update(u.n, u.now, u.rev);
            if (ids.commit() != 0)
                note(store::IdentityStore::pathFor(target) + ": " + ids.error() + "; die UIDs der Karten fehlen");
        };
        // The appended records and the updates are one change: all of it
        // or nothing, across a failure, a kill or a power loss.
        std::vector<store::AddressFile::Overwrite> overwrites;
        for (const Update& u : updates) overwrites.push_back({u.n, u.now, u.before});
        if (err == 0)
            err = file.change(preparedFile.get(), count, overwrites, [] { return interruption != 0; }, keepIds);
        if (err == 0) {
            result.mark = mark;
            result.sizeAfter = file.size();
            result.appended = count;
            for (const Update& u : updates) result.updates.push_back({u.n, u.before, u.now});
            result.appendedHash = appendedHash;  // under the lock the file holds what was appended
        }
        // A cut back that failed leaves what was appended: the file changed.
        if (err != 0 && before >= 0 && file.size() > before) {
            note(target + ": Import " + failureText(err) +
                 "; das Angehängte ließ sich nicht wieder entfernen, die Datei ist um " +
                 std::to_string(file.size() - before) + " Bytes länger");
            return EXIT_CHANGED;
        }
        if (err != 0 && !targetExists && file.size() == 0) {
            // A file the import made goes again with it.
            file.close();
            if (::unlink(target.c_str()) == 0) {
                store::syncDirectory(fileops::directoryOf(target));
                return fail(target + ": Import " + failureText(err) + "; die Datei wurde nicht angelegt");
            }
        }
    }
    if (err == store::RECORD_CHANGED)
        return fail(target + ": Import abgebrochen (ein Satz wurde von einem anderen Programm geändert); nichts geändert");
    if (err != 0) return fail(target + ": Import " + failureText(err) + "; nichts angehängt");
    note(summary());
    result.done = true;
    return done;
}

int undoImport(const std::string& target, const ImportResult& result) {
    if (!result.done) return fail(target + ": kein Import rückgängig zu machen");
    store::AddressFile file;
    if (const int err = file.open(target); err != 0) return fail(syserr::Error{"kann nicht geöffnet werden", target, err});
    noteInterrupted(file);
    const auto changedMeanwhile = [&] {
        return fail(target + ": Die Datei wurde nach dem Import von einem anderen Programm geändert; "
                             "der Import bleibt");
    };
    int err = 0;
    {
        // Under the lock: the file must be exactly as the import left it, so
        // that the cut takes nothing but the import's own records.
        store::AddressFile::Hold hold(file, store::LOCK_WAIT);
        if (hold.error() == store::FILE_REPLACED) return changedMeanwhile();
        if (hold.error() != 0) return fail(target + ": " + errorText(hold.error()) + "; der Import bleibt");
        if (file.size() != result.sizeAfter) return changedMeanwhile();
        // The appended records read back a block at a time.
        const std::int32_t base = result.mark.records;
        constexpr std::int32_t BLOCK = 2048;
        std::vector<AddressRecord> now(std::size_t(std::min<std::int64_t>(result.appended, BLOCK)));
        std::uint64_t folded = 0;
        for (std::int64_t done = 0; done < result.appended;) {
            const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(result.appended - done, BLOCK));
            if (file.readRecords(base + 1 + std::int32_t(done), want, now.data()) != want)
                return fail(syserr::Error{"kann nicht gelesen werden", target, errno});
            for (std::int32_t i = 0; i < want; ++i) folded = foldHash(folded, now[std::size_t(i)]);
            done += want;
        }
        if (folded != result.appendedHash) return changedMeanwhile();
        for (const ImportResult::Update& u : result.updates) {
            AddressRecord r{};
            if (file.read(u.n, r) != RECORD_SIZE || std::memcmp(&r, &u.now, sizeof r) != 0) return changedMeanwhile();
        }
        // The records updated in place get their old bytes and the
        // appended ones go, as one change: all of it or, where it fails,
        // none; the identity store follows the file at its next use.
        std::vector<store::AddressFile::Overwrite> back;
        for (const ImportResult::Update& u : result.updates) back.push_back({u.n, u.before, u.now});
        err = file.changeBack(result.mark, back);
    }
    if (err == store::RECORD_CHANGED) return changedMeanwhile();
    if (err != 0) return fail(target + ": Rückgängig " + failureText(err) + "; nichts zurückgenommen, der Import bleibt");
    // A store that the import made goes with it.
    if (!result.storeExisted) {
        const std::string storePath = store::IdentityStore::pathFor(target);
        for (const char* part : {"", "-wal", "-shm"}) ::unlink((storePath + part).c_str());
    }
    note(target + ": Import rückgängig gemacht");
    return EXIT_DONE;
}

}  // namespace cli
