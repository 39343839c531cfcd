// SPDX-License-Identifier: GPL-3.0-or-later
// CardDAV servers of a test's own: Radicale or Xandikos on 127.0.0.1, a
// free port, a storage folder in the test's directory and one account with
// a password file; stopped when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/processes.h"

namespace fixtures {

enum class DavKind { Radicale, Xandikos };
const char* davKindName(DavKind kind);
inline void PrintTo(DavKind kind, std::ostream* os) { *os << davKindName(kind); }

class DavServer {
public:
    ~DavServer();
    // Starts the server with its files under `dir`.  Empty when it answers;
    // otherwise why not (a missing program makes the caller skip).
    std::string start(DavKind kind, const std::filesystem::path& dir);
    void stop();

    DavKind kind = DavKind::Radicale;
    int port = 0;
    std::string user = "anna";
    std::string password = "Kart0lin-Test";
    // http://127.0.0.1:PORT/ and the account's address book in it.
    std::string baseUrl;
    std::string bookUrl;
    std::filesystem::path storage;

private:
    std::string startOnce(const std::filesystem::path& dir);
    std::unique_ptr<Process> process_;
};

void writeText(const std::filesystem::path& p, const std::string& text);

// `home`/.netrc with the login for 127.0.0.1, readable by its owner alone
// (as the sync asks of it); the folder made where missing.
void writeNetrc(const std::filesystem::path& home, const std::string& user, const std::string& password);

// A port nobody listens on now (the kernel's choice for a socket bound to
// port 0).
int freePort();
// Whether something accepts connections on 127.0.0.1:port.
bool listening(int port);

// vdirsyncer as the second client ("the phone"): its configuration under
// `dir`, the server's address book paired with a folder of .vcf files.
class Phone {
public:
    Phone(const DavServer& server, const std::filesystem::path& dir);
    // Runs "vdirsyncer discover" (first time) and "vdirsyncer sync"; empty
    // when it succeeded, else its error output.
    std::string sync();
    std::filesystem::path folder;  // the cards, one .vcf file each

private:
    std::filesystem::path dir_;
    std::filesystem::path config_;
    bool discovered_ = false;
};

}  // namespace fixtures
