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
                davsync::AddressBook& out, std::string& error) {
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
    error = (wanted.empty() ? std::string("das Konto hat mehrere Adressbücher; eines mit --book=NAME wählen:")
                            : "kein Adressbuch \"" + wanted + "\"; es gibt:") +
            names;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!syserr::makeStandardDescriptorsSafe()) return kFailed;
    store::ignoreFileSizeSignal();
    Options o;
    int status = kFailed;
    if (!parse(argc, argv, o, status)) return status;

    davsync::FileBook file;
    davsync::DbState state;
    const auto noteInterrupted = [&] {
        if (const std::string said = file.takeInterruptedNote(); !said.empty())
            std::fprintf(stderr, "kartolin sync: %s: %s\n", syserr::shown(o.file).c_str(), said.c_str());
    };
    // A first run into a file that does not exist yet creates it, once the
    // server has been found (a run that fails before leaves nothing).
    const bool create = !o.url.empty() && !o.dryRun && !o.showAccount && ::access(o.file.c_str(), F_OK) != 0 &&
                        errno == ENOENT;
    const auto openFile = [&](bool creating) -> bool {
        if (const int e = file.open(o.file, creating); e != 0) {
            fail(o.file + ": " + (e == EIO ? file.storeError() : syserr::text(e)));
            return false;
        }
        noteInterrupted();
        if (!file.storeNotice().empty())
            std::fprintf(stderr, "kartolin sync: %s: %s\n", syserr::shown(store::IdentityStore::pathFor(o.file)).c_str(),
                         syserr::shown(file.storeNotice()).c_str());
        if (state.open(o.file) != 0) {
            fail(store::IdentityStore::pathFor(o.file) + ": " + state.error());
            return false;
        }
        return true;
    };
    if (!create && !openFile(false)) return kFailed;

    davsync::Account account;
    const bool known = !create && state.account(account);
    if (o.showAccount) {
        std::printf("url=%s\nuser=%s\nbook=%s\nkeyring=%s\n", known ? account.url.c_str() : "",
                    known ? account.user.c_str() : "", known ? account.bookUrl.c_str() : "",
                    davsync::keyringReachable() ? "ja" : "nein");
        return std::fflush(stdout) == 0 ? kNothing : kFailed;
    }
    if (!o.url.empty()) {
        if (known && account.url != o.url)
            return fail(o.file + " wird schon mit " + account.url +
                        " abgeglichen; ein anderes Konto braucht eine eigene Adressdatei");
        account.url = o.url;
        if (!o.user.empty()) account.user = o.user;
    } else if (!known) {
        return fail(o.file + " wurde noch nie abgeglichen: beim ersten Mal --url=ADRESSE (und --user=NAME) angeben");
    } else if (!o.user.empty() && o.user != account.user) {
        return fail(o.file + " wird als \"" + account.user + "\" abgeglichen, nicht als \"" + o.user + "\"");
    }

    davsync::Policy policy;
    policy.insecureHttp = o.insecureHttp;
    // The certificates a self-signed server is trusted by, instead of the
    // system's: given once, they are kept with the book for later runs.
    if (!o.caFile.empty()) {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(o.caFile, ec);
        account.caFile = ec ? o.caFile : whole.lexically_normal().string();
    }
    if (!account.caFile.empty()) {
        if (::access(account.caFile.c_str(), R_OK) != 0)
            return fail(account.caFile + ": die Zertifikatsdatei kann nicht gelesen werden: " + syserr::text(errno));
        policy.caFile = account.caFile;
    }
    if (const std::string why = davsync::refusedUrl(account.url, policy); !why.empty()) return fail(why);
    davsync::HttpSession http(policy);
    davsync::CardDavClient client(http);

    // The password, from the first of these that has one and is taken:
    // the user's netrc where it is private, the desktop's keyring, the
    // terminal (and then, once it proved right, offered for the keyring).
    std::string refusal;
    const std::string netrc = davsync::usableNetrc(davsync::defaultNetrcPath(), refusal);
    if (!refusal.empty()) std::fprintf(stderr, "kartolin sync: %s\n", refusal.c_str());
    const std::string host = hostOf(account.url);
    std::string typed;
    enum { Netrc, Keyring, Terminal, None } source = Netrc;
    auto nextLogin = [&]() -> bool {
        while (source != None) {
            const auto now = source;
            source = static_cast<decltype(source)>(source + 1);
            if (now == Netrc && !netrc.empty()) {
                http.setNetrc(account.url, account.user, netrc);
                return true;
            }
            if (account.user.empty()) continue;
            std::string password;
            if (now == Keyring && davsync::keyringLookup(host, account.user, password)) {
                http.setLogin(account.url, account.user, password);
                std::fill(password.begin(), password.end(), '\0');
                return true;
            }
            if (now == Terminal &&
                davsync::askPassword("Passwort für " + account.user + " auf " + host + ": ", typed)) {
                http.setLogin(account.url, account.user, typed);
                return true;
            }
        }
        return false;
    };
    if (o.passwordFd >= 0) {
        // The window's dialog asked for it: that one, or none.
        if (account.user.empty()) return fail("kein Benutzername: --user=NAME angeben");
        if (!readSecret(o.passwordFd, typed)) return fail("kein Passwort übergeben");
        http.setLogin(account.url, account.user, typed);
        source = None;
    } else if (!nextLogin() && account.user.empty()) {
        return fail("kein Benutzername: --user=NAME angeben");
    }

    davsync::AddressBook book;
    std::string error;
    bool madeBook = false;
    auto find = [&]() -> bool {
        if (known && !account.bookUrl.empty()) {
            book.url = account.bookUrl;
            // With a token the properties are known to be there; a run
            // with nothing to do is then one request.
            if (!state.token().empty()) {
                book.syncReport = true;
                return true;
            }
            return client.refresh(book, error);
        }
        std::vector<davsync::AddressBook> books;
        if (client.discover(account.url, books, error)) return chooseBook(books, o.book, book, error);
        // An account without an address book: one is made when asked for.
        if (!o.createBook || o.dryRun || client.emptyHome().empty()) return false;
        madeBook = client.createBook(client.emptyHome(), o.book.empty() ? "Kartolin" : o.book, book, error);
        return madeBook;
    };
    bool found = find();
    while (!found && http.loginRefused() && nextLogin()) found = find();
    if (!found) {
        // The stored address with a token: a server that forgot it answers
        // in the run itself.
        return fail(error.empty() ? "der Server antwortet nicht" : error);
    }
    account.bookUrl = book.url;
    if (madeBook) std::fprintf(stderr, "kartolin sync: das Adressbuch %s wurde angelegt\n", book.url.c_str());
    if (create) {
        if (!openFile(true)) return kFailed;
        std::fprintf(stderr, "kartolin sync: %s wurde angelegt\n", syserr::shown(o.file).c_str());
    }

    davsync::SyncOptions options;
    options.dryRun = o.dryRun;
    options.allowDeletions = o.allowDeletions;
    if (o.progress)
        options.progress = [](const std::string& what) {
            std::printf("%s\n", what.c_str());
            std::fflush(stdout);
        };
    davsync::SyncReport report = davsync::synchronise(client, book, account, state, file, options);
    // With a stored token the run's first request is its first word with
    // the server: a login refused there is tried with the next source (a
    // run is safe to repeat at any point).
    while (report.failed && http.loginRefused() && nextLogin())
        report = davsync::synchronise(client, book, account, state, file, options);
    if (!report.failed && !typed.empty() && davsync::keyringReachable() &&
        (o.passwordFd >= 0 ? o.keepPassword : davsync::askYes("Passwort im Schlüsselbund speichern? [j/N] "))) {
        if (std::string why; !davsync::keyringStore(host, account.user, typed, why))
            std::fprintf(stderr, "kartolin sync: das Passwort wurde nicht gespeichert: %s\n", why.c_str());
    }
    std::fill(typed.begin(), typed.end(), '\0');
    noteInterrupted();
    for (const davsync::ReportLine& l : report.lines) std::printf("%s: %s\n", l.card.c_str(), l.what.c_str());
    for (const std::string& why : report.held) std::fprintf(stderr, "kartolin sync: %s\n", why.c_str());
    if (report.failed) {
        std::fflush(stdout);
        const std::string why = report.error + " (der Abgleich kann wiederholt werden)";
        // What was written stays written and was listed above.
        if (report.wrote) {
            std::fprintf(stderr, "kartolin sync: teilweise abgeglichen: %s\n", why.c_str());
            return kChanged;
        }
        return fail(why);
    }
    if (o.dryRun)
        std::printf(report.changed ? "Probelauf: nichts geändert.\n" : "Probelauf: nichts zu tun.\n");
    else if (!report.changed && report.held.empty())
        std::printf("Nichts zu tun: %s und %s sind gleich.\n", o.file.c_str(), book.url.c_str());
    if (std::fflush(stdout) != 0) return kFailed;
    if (!report.held.empty()) return kFailed;
    return report.changed ? kChanged : kNothing;
}
