// SPDX-License-Identifier: GPL-3.0-or-later
// The program behind "kartolin sync": keeps an address file in step with
// an address book on a CardDAV server.
//
//   kartolin sync [--dry-run] [--allow-deletions] [--url=URL] [--user=NAME]
//                 [--book=NAME] [--create-book] [--ca-file=PEM] [--insecure-http]
//                 DATEI.ADB
//
// Exit status: 0 nothing to do, 1 changes made (or, with --dry-run, to
// make; or made in part, the failures listed), 2 failure with nothing
// changed, or deletions held back for the user's word.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"
#include "store/address_file.h"
#include "sync/carddav.h"
#include "sync/credentials.h"
#include "sync/engine.h"
#include "sync/file_book.h"
#include "sync/keyring.h"
#include "sync/state_db.h"

namespace {

constexpr int kNothing = 0, kChanged = 1, kFailed = 2;

int fail(const std::string& why) {
    std::fprintf(stderr, "kartolin sync: %s\n", why.c_str());
    return kFailed;
}
int fail(const syserr::Error& why) { return fail(why.message()); }

struct Options {
    bool dryRun = false, insecureHttp = false, allowDeletions = false, createBook = false;
    std::string url, user, book, file, caFile;
    // For the window, which runs this program: what the run is doing as it
    // goes, the password read from a descriptor it hands over (never from
    // the arguments or the environment, which others can read) and kept in
    // the keyring when asked, and the account as stored.
    bool progress = false, keepPassword = false, showAccount = false;
    int passwordFd = -1;
};

const char* kUsage =
    "Aufruf: kartolin sync [--dry-run] [--allow-deletions] [--url=URL] [--user=NAME] [--book=NAME] [--create-book]\n"
    "                      [--ca-file=ZERTIFIKATE.pem] [--insecure-http] DATEI.ADB\n";

// A line from descriptor `fd`, without its end; false when there is none.
bool readSecret(int fd, std::string& out) {
    out.clear();
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') out += c;
    return n >= 0 && !out.empty();
}

// False with the message printed when the arguments are not right.
bool parse(int argc, char** argv, Options& o, int& status) {
    int i = 1;
    if (i < argc && std::string_view(argv[i]) == "sync") ++i;
    bool options = true;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](std::string_view name, std::string& out) {
            if (a.substr(0, name.size()) != name) return false;
            out = std::string(a.substr(name.size()));
            return true;
        };
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--help") {
            std::fputs(kUsage, stdout);
            status = kNothing;
            return false;
        } else if (options && a == "--dry-run") {
            o.dryRun = true;
        } else if (options && a == "--create-book") {
            o.createBook = true;
        } else if (options && a == "--allow-deletions") {
            o.allowDeletions = true;
        } else if (options && a == "--insecure-http") {
            o.insecureHttp = true;
        } else if (options && a == "--progress") {
            o.progress = true;
        } else if (options && a == "--keep-password") {
            o.keepPassword = true;
        } else if (options && a == "--account") {
            o.showAccount = true;
        } else if (options && a.rfind("--password-fd=", 0) == 0) {
            const std::string n(a.substr(14));
            char* end = nullptr;
            const long fd = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || fd < 0 || fd > 1023) {
                status = fail("--password-fd= braucht die Nummer eines Deskriptors");
                return false;
            }
            o.passwordFd = static_cast<int>(fd);
        } else if (options && (value("--url=", o.url) || value("--user=", o.user) || value("--book=", o.book) ||
                               value("--ca-file=", o.caFile))) {
        } else if (options && a.rfind("--pass", 0) == 0) {
            // Every user of the machine can read a command's arguments.
            status = fail("ein Passwort wird nie auf der Befehlszeile angenommen (~/.netrc oder die Abfrage am "
                          "Terminal)");
            return false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            status = fail("unbekannte Option \"" + std::string(a) + "\"\n" + kUsage);
            return false;
        } else if (o.file.empty()) {
            o.file = std::string(a);
        } else {
            status = fail("überzähliges Argument \"" + std::string(a) + "\"");
            return false;
        }
    }
    if (o.file.empty()) {
        status = fail(std::string("keine Adressdatei angegeben\n") + kUsage);
        return false;
    }
    return true;
}

std::string hostOf(const std::string& url) {
    const std::size_t start = url.find("://");
    const std::size_t from = start == std::string::npos ? 0 : start + 3;
    return url.substr(from, url.find('/', from) - from);
}

// The book the user means: the only one, or the one --book names (its
// display name or the last part of its address).
bool chooseBook(const std::vector<davsync::AddressBook>& books, const std::string& wanted,
                davsync::AddressBook& out, syserr::Error& error) {
    if (wanted.empty() && books.size() == 1) {
        out = books.front();
        return true;
    }
    std::string names;
    for (const davsync::AddressBook& b : books) {
        std::string last = b.url.substr(0, b.url.size() - 1);
        last = last.substr(last.rfind('/') + 1);
        if (!wanted.empty() && (b.name == wanted || last == wanted)) {
            out = b;
            return true;
        }
        names += "\n  " + b.name + " (" + b.url + ")";
    }
    error = syserr::Error::because(
        (wanted.empty() ? std::string("das Konto hat mehrere Adressbücher; eines mit --book=NAME wählen:")
                        : "kein Adressbuch \"" + wanted + "\"; es gibt:") +
        names);
    return false;
}

// One run of the command, step by step: each step that ends the run
// returns its exit status.
class SyncRun {
public:
    explicit SyncRun(const Options& o) : o_(o) {}
    int run();

private:
    using Stop = std::optional<int>;
    void noteInterrupted();
    bool openFile(bool creating);
    int showAccount();
    Stop settleAccount();
    Stop connect();
    bool nextLogin();
    Stop firstLogin();
    bool findBook(syserr::Error& error);
    Stop locateBook();
    davsync::SyncReport synchronise();
    void offerKeyring(const davsync::SyncReport& report);
    int tell(const davsync::SyncReport& report);

    const Options& o_;
    davsync::FileBook file_;
    davsync::DbState state_;
    davsync::Account account_;
    bool known_ = false, create_ = false, madeBook_ = false;
    std::unique_ptr<davsync::HttpSession> http_;
    std::unique_ptr<davsync::CardDavClient> client_;
    std::string netrc_, host_, typed_;
    // Where the password comes from next.
    enum Source { Netrc, Keyring, Terminal, None } source_ = Netrc;
    davsync::AddressBook book_;
};

void SyncRun::noteInterrupted() {
    if (const std::string said = file_.takeInterruptedNote(); !said.empty())
        std::fprintf(stderr, "kartolin sync: %s: %s\n", syserr::shown(o_.file).c_str(), said.c_str());
}

bool SyncRun::openFile(bool creating) {
    if (const int e = file_.open(o_.file, creating); e != 0) {
        fail(o_.file + ": " + (e == EIO ? file_.storeError() : syserr::text(e)));
        return false;
    }
    noteInterrupted();
    if (!file_.storeNotice().empty())
        std::fprintf(stderr, "kartolin sync: %s: %s\n", syserr::shown(store::IdentityStore::pathFor(o_.file)).c_str(),
                     syserr::shown(file_.storeNotice()).c_str());
    if (state_.open(o_.file) != 0) {
        fail(store::IdentityStore::pathFor(o_.file) + ": " + state_.error().message());
        return false;
    }
    return true;
}

int SyncRun::showAccount() {
    std::printf("url=%s\nuser=%s\nbook=%s\nkeyring=%s\n", known_ ? account_.url.c_str() : "",
                known_ ? account_.user.c_str() : "", known_ ? account_.bookUrl.c_str() : "",
                davsync::keyringReachable() ? "ja" : "nein");
    return std::fflush(stdout) == 0 ? kNothing : kFailed;
}

// The account of the file, and the one the arguments name: the same.
SyncRun::Stop SyncRun::settleAccount() {
    if (!o_.url.empty()) {
        if (known_ && account_.url != o_.url)
            return fail(o_.file + " wird schon mit " + account_.url +
                        " abgeglichen; ein anderes Konto braucht eine eigene Adressdatei");
        account_.url = o_.url;
        if (!o_.user.empty()) account_.user = o_.user;
    } else if (!known_) {
        return fail(o_.file + " wurde noch nie abgeglichen: beim ersten Mal --url=ADRESSE (und --user=NAME) angeben");
    } else if (!o_.user.empty() && o_.user != account_.user) {
        return fail(o_.file + " wird als \"" + account_.user + "\" abgeglichen, nicht als \"" + o_.user + "\"");
    }
    return std::nullopt;
}

SyncRun::Stop SyncRun::connect() {
    davsync::Policy policy;
    policy.insecureHttp = o_.insecureHttp;
    // The certificates a self-signed server is trusted by, instead of the
    // system's: given once, they are kept with the book for later runs.
    if (!o_.caFile.empty()) {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(o_.caFile, ec);
        account_.caFile = ec ? o_.caFile : whole.lexically_normal().string();
    }
    if (!account_.caFile.empty()) {
        if (::access(account_.caFile.c_str(), R_OK) != 0)
            return fail(account_.caFile + ": die Zertifikatsdatei kann nicht gelesen werden: " + syserr::text(errno));
        policy.caFile = account_.caFile;
    }
    if (const std::string why = davsync::refusedUrl(account_.url, policy); !why.empty()) return fail(why);
    http_ = std::make_unique<davsync::HttpSession>(policy);
    client_ = std::make_unique<davsync::CardDavClient>(*http_);
    return std::nullopt;
}

// The password, from the first of these that has one and is taken: the
// user's netrc where it is private, the desktop's keyring, the terminal
// (and then, once it proved right, offered for the keyring).
bool SyncRun::nextLogin() {
    while (source_ != None) {
        const Source now = source_;
        source_ = static_cast<Source>(source_ + 1);
        if (now == Netrc && !netrc_.empty()) {
            http_->setNetrc(account_.url, account_.user, netrc_);
            return true;
        }
        if (account_.user.empty()) continue;
        std::string password;
        if (now == Keyring && davsync::keyringLookup(host_, account_.user, password)) {
            http_->setLogin(account_.url, account_.user, password);
            std::fill(password.begin(), password.end(), '\0');
            return true;
        }
        if (now == Terminal &&
            davsync::askPassword("Passwort für " + account_.user + " auf " + host_ + ": ", typed_)) {
            http_->setLogin(account_.url, account_.user, typed_);
            return true;
        }
    }
    return false;
}

SyncRun::Stop SyncRun::firstLogin() {
    syserr::Error refusal;
    netrc_ = davsync::usableNetrc(davsync::defaultNetrcPath(), refusal);
    if (refusal) std::fprintf(stderr, "kartolin sync: %s\n", refusal.message().c_str());
    host_ = hostOf(account_.url);
    if (o_.passwordFd >= 0) {
        // The window's dialog asked for it: that one, or none.
        if (account_.user.empty()) return fail("kein Benutzername: --user=NAME angeben");
        if (!readSecret(o_.passwordFd, typed_)) return fail("kein Passwort übergeben");
        http_->setLogin(account_.url, account_.user, typed_);
        source_ = None;
    } else if (!nextLogin() && account_.user.empty()) {
        return fail("kein Benutzername: --user=NAME angeben");
    }
    return std::nullopt;
}

bool SyncRun::findBook(syserr::Error& error) {
    if (known_ && !account_.bookUrl.empty()) {
        book_.url = account_.bookUrl;
        // With a token the properties are known to be there; a run with
        // nothing to do is then one request.
        if (!state_.token().empty()) {
            book_.syncReport = true;
            return true;
        }
        return client_->refresh(book_, error);
    }
    std::vector<davsync::AddressBook> books;
    if (client_->discover(account_.url, books, error)) return chooseBook(books, o_.book, book_, error);
    // An account without an address book: one is made when asked for.
    if (!o_.createBook || o_.dryRun || client_->emptyHome().empty()) return false;
    madeBook_ = client_->createBook(client_->emptyHome(), o_.book.empty() ? "Kartolin" : o_.book, book_, error);
    return madeBook_;
}

SyncRun::Stop SyncRun::locateBook() {
    syserr::Error error;
    bool found = findBook(error);
    while (!found && http_->loginRefused() && nextLogin()) found = findBook(error);
    if (!found) {
        // The stored address with a token: a server that forgot it answers
        // in the run itself.
        return error ? fail(error) : fail("der Server antwortet nicht");
    }
    account_.bookUrl = book_.url;
    if (madeBook_) std::fprintf(stderr, "kartolin sync: das Adressbuch %s wurde angelegt\n", book_.url.c_str());
    if (create_) {
        if (!openFile(true)) return kFailed;
        std::fprintf(stderr, "kartolin sync: %s wurde angelegt\n", syserr::shown(o_.file).c_str());
    }
    return std::nullopt;
}

davsync::SyncReport SyncRun::synchronise() {
    davsync::SyncOptions options;
    options.dryRun = o_.dryRun;
    options.allowDeletions = o_.allowDeletions;
    if (o_.progress)
        options.progress = [](const std::string& what) {
            std::printf("%s\n", what.c_str());
            std::fflush(stdout);
        };
    davsync::SyncReport report = davsync::synchronise(*client_, book_, account_, state_, file_, options);
    // With a stored token the run's first request is its first word with
    // the server: a login refused there is tried with the next source (a
    // run is safe to repeat at any point).
    while (report.failed && http_->loginRefused() && nextLogin())
        report = davsync::synchronise(*client_, book_, account_, state_, file_, options);
    return report;
}

void SyncRun::offerKeyring(const davsync::SyncReport& report) {
    if (!report.failed && !typed_.empty() && davsync::keyringReachable() &&
        (o_.passwordFd >= 0 ? o_.keepPassword : davsync::askYes("Passwort im Schlüsselbund speichern? [j/N] "))) {
        if (syserr::Error why; !davsync::keyringStore(host_, account_.user, typed_, why))
            std::fprintf(stderr, "kartolin sync: das Passwort wurde nicht gespeichert: %s\n", why.message().c_str());
    }
    std::fill(typed_.begin(), typed_.end(), '\0');
}

// The report's lines, what was held back, and the exit status.
int SyncRun::tell(const davsync::SyncReport& report) {
    for (const davsync::ReportLine& l : report.lines) std::printf("%s: %s\n", l.card.c_str(), l.what.c_str());
    for (const std::string& why : report.held) std::fprintf(stderr, "kartolin sync: %s\n", why.c_str());
    if (report.failed) {
        std::fflush(stdout);
        const std::string why = report.error.message() + " (der Abgleich kann wiederholt werden)";
        // What was written stays written and was listed above.
        if (report.wrote) {
            std::fprintf(stderr, "kartolin sync: teilweise abgeglichen: %s\n", why.c_str());
            return kChanged;
        }
        return fail(why);
    }
    if (o_.dryRun)
        std::printf(report.changed ? "Probelauf: nichts geändert.\n" : "Probelauf: nichts zu tun.\n");
    else if (!report.changed && report.held.empty())
        std::printf("Nichts zu tun: %s und %s sind gleich.\n", o_.file.c_str(), book_.url.c_str());
    if (std::fflush(stdout) != 0) return kFailed;
    if (!report.held.empty()) return kFailed;
    return report.changed ? kChanged : kNothing;
}

int SyncRun::run() {
    // A first run into a file that does not exist yet creates it, once the
    // server has been found (a run that fails before leaves nothing).
    create_ = !o_.url.empty() && !o_.dryRun && !o_.showAccount && ::access(o_.file.c_str(), F_OK) != 0 &&
              errno == ENOENT;
    if (!create_ && !openFile(false)) return kFailed;
    known_ = !create_ && state_.account(account_);
    if (o_.showAccount) return showAccount();
    if (const Stop s = settleAccount()) return *s;
    if (const Stop s = connect()) return *s;
    if (const Stop s = firstLogin()) return *s;
    if (const Stop s = locateBook()) return *s;
    const davsync::SyncReport report = synchronise();
    offerKeyring(report);
    noteInterrupted();
    return tell(report);
}

}  // namespace

int main(int argc, char** argv) {
    if (!syserr::makeStandardDescriptorsSafe()) return kFailed;
    store::ignoreFileSizeSignal();
    Options o;
    int status = kFailed;
    if (!parse(argc, argv, o, status)) return status;
    return SyncRun(o).run();
}
