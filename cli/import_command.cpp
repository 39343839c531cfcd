// kartolin import: vCards or the lines of a CSV table appended to an
// address file as records, with a report of everything a record could not
// take as it was.  The import is whole or, when it fails, undone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "exchange/card.h"
#include "exchange/charset.h"
#include "exchange/csv.h"
#include "exchange/lines.h"
#include "exchange/vcard.h"
#include "platform/file_ops.h"
#include "platform/system_error.h"

namespace cli {

namespace {

enum class Format { Guess, VCard, Csv };

// The source's descriptor ("-" is standard input); -1 with a message.
int openSource(const std::string& path) {
    if (path == "-") return 0;
    const int fd = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(path + ": " + errorText(errno)), -1;
    struct stat st;
    // A failed fstat is told as itself, not as a directory.
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        ::close(fd);
        return fail(path + ": " + errorText(err)), -1;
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

}  // namespace

int runImport(int argc, char** argv) {
    Format format = Format::Guess;
    exchange::Charset charset = exchange::Charset::Utf8;
    bool dryRun = false;
    std::vector<std::string> files;
    const std::optional<int> stop = takeArguments(argc, argv, files, [&](std::string_view arg) -> std::optional<int> {
        if (arg == "--format=vcard") {
            format = Format::VCard;
        } else if (arg == "--format=csv") {
            format = Format::Csv;
        } else if (arg == "--dry-run") {
            dryRun = true;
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
    const std::string& source = files[0];
    const std::string& target = files[1];

    // The target is checked before anything is read or written.
    struct stat st;
    const bool targetExists = ::stat(target.c_str(), &st) == 0;
    if (targetExists && !S_ISREG(st.st_mode))
        return fail(target + ": ist keine Adressdatei (" +
                    (S_ISDIR(st.st_mode) ? std::string("ein Verzeichnis") : std::string("keine gewöhnliche Datei")) +
                    ")");
    if (!targetExists && errno != ENOENT) return fail(target + ": " + errorText(errno));
    if (targetExists) {
        store::AddressFile existing;
        if (const int err = existing.openReadOnly(target); err != 0) return fail(target + ": " + errorText(err));
        if (source != "-" && store::isSameFile(existing.fd(), source))
            return fail(target + ": Quelle und Adressdatei sind dieselbe Datei");
        if (!looksLikeAddressRecords(existing)) return fail(target + ": ist keine Adressdatei");
    }
    // Where the records cannot go, the report is not worth reading.
    if (!dryRun) {
        if (targetExists && ::access(target.c_str(), W_OK) != 0) return fail(target + ": " + errorText(errno));
        const std::string dir = fileops::directoryOf(target);
        if (!targetExists && ::access(dir.c_str(), W_OK | X_OK) != 0) return fail(dir + ": " + errorText(errno));
    }

    const int sourceFd = openSource(source);
    if (sourceFd < 0) return EXIT_ERROR;
    struct CloseSource {
        int fd;
        ~CloseSource() {
            if (fd > 0) ::close(fd);
        }
    } closeSource{sourceFd};
    exchange::LineReader lines(sourceFd);
    const std::string_view head = lines.head();
    // A named pipe that no program had opened for writing reads as empty.
    if (head.empty() && lines.error() == 0 && isPipe(sourceFd))
        return fail(source + ": in diese Pipe schreibt kein Programm");
    if (lines.error() != 0 && head.empty()) return fail(source + ": " + errorText(lines.error()));

    // The cards, one at a time: a card is read, fitted into its record,
    // reported and appended before the next is read, so the import holds
    // one card, never the file.
    std::unique_ptr<exchange::CardReader> reader;
    const bool vcard = format == Format::VCard || (format == Format::Guess && exchange::looksLikeVCard(head));
    if (vcard) {
        if (!exchange::looksLikeVCard(head)) return fail(source + ": ist keine vCard-Datei");
        reader = std::make_unique<exchange::VCardReader>(lines, charset);
    } else {
        auto csv = std::make_unique<exchange::CsvReader>(lines, charset);
        std::string error;
        if (!csv->start(error)) {
            if (lines.error() != 0) return fail(source + ": " + errorText(lines.error()));
            return fail(source + (format == Format::Guess ? std::string(": ist weder vCard noch CSV mit Kopfzeile")
                                                          : ": " + error));
        }
        reader = std::move(csv);
    }

    Output report(2);
    std::optional<store::AddressFile> file;
    store::AddressFile::Mark mark{};
    std::optional<InterruptionGuard> guard;
    std::size_t appended = 0, read = 0;
    bool changed = false;
    // Everything this import appended is taken back; the message says what
    // became of the file.
    const auto cutBack = [&](const std::string& why) {
        report.finish();
        if (!file) return fail(source + ": " + why + "; nichts angehängt");
        const int undo = file->restore(mark);
        if (undo != 0)
            return fail(target + ": Import " + why + "; die Datei konnte nicht auf ihren alten Stand gekürzt werden (" +
                        errorText(undo) + ")");
        // A file the import made goes again with it.
        if (!targetExists && file->size() == 0) {
            file->close();
            if (::unlink(target.c_str()) == 0) {
                store::syncDirectory(fileops::directoryOf(target));
                return fail(target + ": Import " + why + "; die Datei wurde nicht angelegt");
            }
        }
        return fail(target + ": Import " + why + "; nichts angehängt");
    };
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
            const AddressRecord record = exchange::recordFromCard(card, changes);
            for (const exchange::Change& c : changes) report.put(syserr::shown(exchange::reportLine(c)) + "\n");
            if (!changes.empty()) changed = true;
            ++appended;
            if (dryRun) continue;
            if (!file) {
                // The file is opened at the first record: a source without
                // one leaves no file behind.
                file.emplace();
                if (const int err = file->open(target); err != 0) {
                    file.reset();
                    report.finish();
                    return fail(target + ": " + errorText(err));
                }
                if (!looksLikeAddressRecords(*file)) {
                    file.reset();
                    report.finish();
                    return fail(target + ": ist keine Adressdatei");
                }
                guard.emplace();
                mark = file->mark();
            }
            int err = file->append(record);
            if (err == 0 && interruption != 0) err = EINTR;
            if (err != 0)
                return cutBack(err == EINTR ? std::string("abgebrochen") : "fehlgeschlagen (" + errorText(err) + ")");
        }
        if (lines.error() != 0) return cutBack("abgebrochen: " + source + ": " + errorText(lines.error()));
    } catch (const std::bad_alloc&) {
        return cutBack("abgebrochen (nicht genug Speicher)");
    }
    report.finish();
    if (appended == 0)
        return fail(source + (read == 0 ? (vcard ? ": keine vCard gefunden" : ": keine Zeile unter der Kopfzeile")
                                        : ": keine Karte lesbar, nichts angehängt"));
    const int done = changed ? EXIT_CHANGED : EXIT_DONE;
    if (dryRun) return done;
    note(target + ": " + std::to_string(appended) +
         (appended == 1 ? " Adresse angehängt" : " Adressen angehängt"));
    return done;
}

}  // namespace cli
