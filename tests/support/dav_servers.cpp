// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/dav_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace fixtures {

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

void writeNetrc(const fs::path& home, const std::string& user, const std::string& password) {
    fs::create_directories(home);
    writeText(home / ".netrc", "machine 127.0.0.1 login " + user + " password " + password + "\n");
    ::chmod((home / ".netrc").c_str(), 0600);
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Whether process `pid` holds the socket that listens on 127.0.0.1:`port`.
// The port was free when it was chosen, but another test may have bound it
// since (a fault proxy's own port, say): then the server started here
// fails to bind and ends, and what answers is somebody else's.
bool listensItself(pid_t pid, int port) {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line, inode;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
        if (address == local && state == "0A") inode = node;
    }
    if (inode.empty()) return false;
    const std::string socket = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError).string() == socket) return true;
    }
    return false;
}

}  // namespace

const char* davKindName(DavKind kind) { return kind == DavKind::Radicale ? "Radicale" : "Xandikos"; }

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

DavServer::~DavServer() { stop(); }

void DavServer::stop() {
    if (process_ && process_->started()) ::kill(process_->pid(), SIGTERM);
    process_.reset();
}

std::string DavServer::start(DavKind k, const fs::path& dir) {
    kind = k;
    if (kind == DavKind::Radicale ? !findProgram("radicale") : !fs::exists("/usr/bin/xandikos"))
        return std::string(davKindName(kind)) + " is not installed (tools/setup.sh installs it)";
    fs::create_directories(dir);
    // Another test may take the free port between its choice and the
    // server's bind: then the server ends, and another port is tried.
    std::string why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        why = startOnce(dir);
        if (why.empty()) return {};
        stop();
    }
    return why;
}

std::string DavServer::startOnce(const fs::path& dir) {
    port = freePort();
    if (port == 0) return "no free port";
    baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    const fs::path log = dir / (std::string(davKindName(kind)) + ".log");
    std::vector<std::string> args;
    if (kind == DavKind::Radicale) {
        storage = dir / "radicale";
        const fs::path book = storage / "collection-root" / user / "adressen";
        fs::create_directories(book);
        writeText(book / ".Radicale.props", "{\"tag\": \"VADDRESSBOOK\", \"D:displayname\": \"Adressen\"}");
        writeText(dir / "radicale.users", user + ":" + password + "\n");
        writeText(dir / "radicale.conf",
                  "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                      "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + (dir / "radicale.users").string() +
                      "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n"
                      "[storage]\nfilesystem_folder = " + storage.string() +
                      "\n[logging]\nlevel = warning\n");
        args = {*findProgram("radicale"), "--config", (dir / "radicale.conf").string()};
        bookUrl = baseUrl + user + "/adressen/";
    } else {
        storage = dir / "xandikos";
        writeText(dir / "xandikos.users", user + ":" + password + "\n");
        args = {"/usr/bin/python3", KARTOLIN_SOURCE_DIR "/tests/support/xandikos_login.py", storage.string(),
                std::to_string(port), (dir / "xandikos.users").string(), user};
        bookUrl = baseUrl + user + "/contacts/addressbook/";
    }
    Process::Options options;
    options.stderrFile = log;
    process_ = std::make_unique<Process>(args, options);
    if (!process_->started()) return "cannot start " + args[0];
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (process_->waitFor(0ms)) return "the server ended: " + readText(log);
        if (listening(port) && listensItself(process_->pid(), port)) return {};
        std::this_thread::sleep_for(20ms);
    }
    return "the server did not answer within 20 s: " + readText(log);
}

Phone::Phone(const DavServer& server, const fs::path& dir) : folder(dir / "cards"), dir_(dir), config_(dir / "vdirsyncer.conf") {
    fs::create_directories(folder);
    fs::create_directories(dir / "status");
    writeText(dir / "password", server.password);
    writeText(config_, "[general]\nstatus_path = \"" + (dir / "status").string() +
                           "/\"\n\n[pair phone]\na = \"phone_cards\"\nb = \"phone_server\"\n"
                           "collections = null\nconflict_resolution = \"b wins\"\n\n"
                           "[storage phone_cards]\ntype = \"filesystem\"\npath = \"" + folder.string() +
                           "/\"\nfileext = \".vcf\"\n\n[storage phone_server]\ntype = \"carddav\"\nurl = \"" +
                           server.bookUrl + "\"\nusername = \"" + server.user +
                           "\"\npassword.fetch = [\"command\", \"cat\", \"" + (dir / "password").string() + "\"]\n");
}

std::string Phone::sync() {
    const fs::path log = dir_ / "vdirsyncer.log";
    Process::Options options;
    options.stderrFile = log;
    options.env = {"HOME=" + dir_.string()};
    const auto program = findProgram("vdirsyncer");
    if (!program) return "vdirsyncer is not installed";
    if (!discovered_) {
        if (runProgram({program->string(), "-c", config_.string(), "discover"}, options, 60s) != 0)
            return "vdirsyncer discover: " + readText(log);
        discovered_ = true;
    }
    if (runProgram({program->string(), "-c", config_.string(), "sync"}, options, 60s) != 0)
        return "vdirsyncer sync: " + readText(log);
    return {};
}

}  // namespace fixtures
