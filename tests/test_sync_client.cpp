// SPDX-License-Identifier: GPL-3.0-or-later
// The CardDAV client against real servers (Radicale and Xandikos, started
// by the test on loopback), and its HTTP handling against a scripted one.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include <cstring>

#include <sys/stat.h>

#include "sync/carddav.h"
#include "sync/credentials.h"
#include "sync/vcard_patch.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_listener.h"
#include "tests/support/processes.h"

using namespace davsync;
using fixtures::DavKind;
using fixtures::DavServer;
namespace fs = std::filesystem;

namespace {

// The whole name goes into the first component of N, so card("anna-1", "Anna Alt") carries
// "FN:Anna Alt" and "N:Anna Alt;;;;". What is passed as extra lands directly before END:VCARD and
// must therefore be whole lines, each with its own CRLF.
std::string card(const std::string& uid, const std::string& name, const std::string& extra = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name + ";;;;\r\n" + extra +
           "END:VCARD\r\n";
}

// A card's lines unfolded, without their line ends.
std::vector<std::string> contentLines(const std::string& text) {
    // Undoes vCard folding, so that two cards can be compared whatever width a server folds at.
    // "PHOTO:AB\r\n CD\r\n" becomes the single entry "PHOTO:ABCD". Empty lines are dropped.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        // A last line without a line end still counts: end becomes the text's size, and i then
        // moves past it and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Just one blank is taken off, since that is the fold mark and a second one belongs to the
        // value. A continuation with no line before it is kept as a line of its own.
        if (!out.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) out.back() += line.substr(1);
        else if (!line.empty()) out.push_back(line);
        i = end + 1;
    }
    return out;
}

class ServerTest : public fixtures::TempDirTest, public ::testing::WithParamInterface<DavKind> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (const std::string why = server.start(GetParam(), dir / "server"); !why.empty()) {
            // A server that isn't installed skips the test, while another start failure fails it.
            // Both macros return from SetUp at once, so the login below is set only for a running
            // server, and the test body doesn't run.
            if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why;
        }
        http.setLogin(server.baseUrl, server.user, server.password);
    }

    AddressBook book() {
        std::vector<AddressBook> books;
        syserr::Error error;
        EXPECT_TRUE(client.discover(server.bookUrl, books, error)) << error;
        return books.empty() ? AddressBook{} : books.front();
    }

    // The book's path, as hrefs name it.
    std::string pathOfBook() const { return server.bookUrl.substr(server.baseUrl.size() - 1); }

    DavServer server;
    HttpSession http;
    CardDavClient client{http};
};

// The address books are found from the server's root (through the
// well-known address and the principal) and from the collection itself; a
// wrong password is a refused login, not "no address book".
TEST_P(ServerTest, DiscoversTheAddressBook) {
    for (const std::string& from : {server.baseUrl, server.bookUrl, server.baseUrl + server.user + "/"}) {
        std::vector<AddressBook> books;
        syserr::Error error;
        ASSERT_TRUE(client.discover(from, books, error)) << from << ": " << error;
        ASSERT_EQ(books.size(), 1u) << from;
        EXPECT_EQ(books[0].url, server.bookUrl) << from;
        EXPECT_TRUE(books[0].syncReport) << from;
        EXPECT_FALSE(books[0].syncToken.empty()) << from;
    }
    HttpSession wrong;
    wrong.setLogin(server.baseUrl, server.user, "falsch");
    CardDavClient other(wrong);
    std::vector<AddressBook> books;
    syserr::Error error;
    EXPECT_FALSE(other.discover(server.baseUrl, books, error));
    EXPECT_TRUE(wrong.loginRefused());
    EXPECT_NE(error.message().find("Anmeldung abgelehnt"), std::string::npos) << error;
}

// The password from the user's netrc file, read by libcurl, but only from
// a file nobody else can read.
TEST_P(ServerTest, LogsInFromAPrivateNetrcOnly) {
    const fs::path netrc = dir / "netrc";
    fixtures::writeText(netrc, "machine 127.0.0.1 login " + server.user + " password " + server.password + "\n");
    const struct {
        ::mode_t mode;
        bool usable;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(netrc.c_str(), c.mode), 0);
        syserr::Error refusal;
        const std::string path = usableNetrc(netrc, refusal);
        EXPECT_EQ(!path.empty(), c.usable) << std::oct << c.mode;
        EXPECT_EQ(refusal.message().empty(), c.usable) << std::oct << c.mode << ": " << refusal;
    }
    syserr::Error refusal;
    EXPECT_EQ(usableNetrc(dir / "fehlt", refusal), "");
    EXPECT_EQ(refusal.message(), "");
    EXPECT_EQ(usableNetrc(dir.string(), refusal), "");
    EXPECT_NE(refusal.message(), "");

    ASSERT_EQ(::chmod(netrc.c_str(), 0600), 0);
    HttpSession fromNetrc;
    fromNetrc.setNetrc(server.baseUrl, server.user, usableNetrc(netrc, refusal));
    CardDavClient other(fromNetrc);
    std::vector<AddressBook> books;
    syserr::Error error;
    EXPECT_TRUE(other.discover(server.baseUrl, books, error)) << error;
}

// A card's life on the server: created once only, changed and deleted only
// under its current ETag (a stale one is a 412 for the caller), and each
// step seen by the sync report since the token before it.
TEST_P(ServerTest, WritesUnderEtagsAndReportsChanges) {
    AddressBook b = book();
    Changes none;
    syserr::Error error;
    ASSERT_EQ(client.changesSince(b, "", none, error), CardDavClient::Outcome::Ok) << error;
    EXPECT_TRUE(none.changed.empty());
    const std::string token0 = none.token;
    ASSERT_FALSE(token0.empty());

    const std::string href = pathOfBook() + "anna-1.vcf";
    auto created = client.put(b, {{href, card("anna-1", "Anna Alt"), ""}});
    ASSERT_EQ(created.size(), 1u);
    ASSERT_TRUE(created[0].error.empty()) << created[0].error;
    auto again = client.put(b, {{href, card("anna-1", "Anna Doppelt"), ""}});
    EXPECT_EQ(again[0].status, 412);

    std::vector<CardRef> listed;
    ASSERT_TRUE(client.listCards(b, listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].href, href);
    const std::string etag1 = listed[0].etag;
    if (!created[0].etag.empty()) {
        EXPECT_EQ(created[0].etag, etag1);
    }

    Changes since0;
    ASSERT_EQ(client.changesSince(b, token0, since0, error), CardDavClient::Outcome::Ok) << error;
    ASSERT_EQ(since0.changed.size(), 1u);
    EXPECT_EQ(since0.changed[0].href, href);
    EXPECT_EQ(since0.changed[0].etag, etag1);
    const std::string token1 = since0.token;

    auto changed = client.put(b, {{href, card("anna-1", "Anna Neu"), etag1}});
    ASSERT_TRUE(changed[0].error.empty()) << changed[0].error;
    auto stale = client.put(b, {{href, card("anna-1", "Anna Veraltet"), etag1}});
    EXPECT_EQ(stale[0].status, 412);
    EXPECT_FALSE(stale[0].error.empty());

    std::vector<FetchedCard> fetched;
    ASSERT_TRUE(client.fetch(b, {href}, fetched, error)) << error;
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].vcard.find("FN:Anna Neu\r\n"), std::string::npos) << fetched[0].vcard;
    EXPECT_NE(fetched[0].etag, etag1);

    EXPECT_EQ(client.remove(b, href, etag1).status, 412);
    const WriteResult gone = client.remove(b, href, fetched[0].etag);
    EXPECT_TRUE(gone.error.empty()) << gone.error;

    Changes since1;
    ASSERT_EQ(client.changesSince(b, token1, since1, error), CardDavClient::Outcome::Ok) << error;
    EXPECT_TRUE(since1.changed.empty());
    ASSERT_EQ(since1.removed.size(), 1u);
    EXPECT_EQ(since1.removed[0], href);

    Changes quiet;
    ASSERT_EQ(client.changesSince(b, since1.token, quiet, error), CardDavClient::Outcome::Ok) << error;
    EXPECT_TRUE(quiet.changed.empty() && quiet.removed.empty());

    Changes bogus;
    EXPECT_EQ(client.changesSince(b, server.baseUrl + "sync/kein-stand", bogus, error),
              CardDavClient::Outcome::TokenRefused)
        << error;
}

// Many cards go up at once over a few connections and come back in
// batches, each with what was written (photo and X- property included).
TEST_P(ServerTest, UploadsInParallelAndFetchesInBatches) {
    AddressBook b = book();
    std::vector<CardWrite> writes;
    std::map<std::string, std::string> sent;
    for (int i = 0; i < 45; ++i) {
        const std::string uid = "karte-" + std::to_string(i);
        const std::string href = pathOfBook() + uid + ".vcf";
        const std::string text = card(uid, "Karte " + std::to_string(i),
                                      "X-KARTOLIN-TEST:" + std::to_string(i * 7) + "\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n");
        writes.push_back({href, text, ""});
        sent[href] = text;
    }
    const auto results = client.put(b, writes, 6);
    ASSERT_EQ(results.size(), writes.size());
    for (const WriteResult& r : results) ASSERT_TRUE(r.error.empty()) << r.error;

    std::vector<CardRef> listed;
    syserr::Error error;
    ASSERT_TRUE(client.listCards(b, listed, error)) << error;
    ASSERT_EQ(listed.size(), writes.size());
    std::vector<std::string> hrefs;
    for (const CardRef& r : listed) hrefs.push_back(r.href);
    std::vector<FetchedCard> fetched;
    ASSERT_TRUE(client.fetch(b, hrefs, fetched, error, 7)) << error;
    ASSERT_EQ(fetched.size(), writes.size());
    for (const FetchedCard& f : fetched) {
        ASSERT_TRUE(sent.count(f.href)) << f.href;
        const std::string& text = sent[f.href];
        const std::string x = text.substr(text.find("X-KARTOLIN-TEST:"));
        EXPECT_NE(f.vcard.find(x.substr(0, x.find("\r\n") + 2)), std::string::npos) << f.vcard;
        EXPECT_NE(f.vcard.find("iVBORw0KGgo="), std::string::npos) << f.vcard;
    }
}

// A record written back into a card from a phone changes the town on the
// server and nothing else: the phone (vdirsyncer) finds its photo, its
// X- property and its other numbers as it left them, and its own change
// afterwards reaches the client through the sync report.
TEST_P(ServerTest, WritesBackIntoThePhonesCardAndSeesThePhonesChange) {
    AddressBook b = book();
    fixtures::Phone phone(server, dir / "phone");
    const std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKC\r\n"
                              " gkJCgoUEA8SFxQVGxoXFxkZGRkaHB0fIB0cHB4hIyQlJiUhIiIoLTkwKCo2KyIiMkQyNjs9QEBA\r\n";
    const std::string original = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1\r\nN:Alt;Anna;;;\r\nFN:Anna Alt\r\n"
                                 "TEL;TYPE=CELL:0171 1\r\nTEL;TYPE=HOME:030 1\r\n"
                                 "ADR;TYPE=HOME:;;Hauptstr. 1;Berlin;;10115;Deutschland\r\n"
                                 "X-PHONE-RINGTONE:Marimba\r\nCATEGORIES:Familie\r\n" + photo + "END:VCARD\r\n";
    fixtures::writeText(phone.folder / "phone-1.vcf", original);
    ASSERT_EQ(phone.sync(), "");

    std::vector<CardRef> listed;
    syserr::Error error;
    ASSERT_TRUE(client.listCards(b, listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    Changes start;
    ASSERT_EQ(client.changesSince(b, "", start, error), CardDavClient::Outcome::Ok) << error;
    std::vector<FetchedCard> fetched;
    ASSERT_TRUE(client.fetch(b, {listed[0].href}, fetched, error)) << error;
    ASSERT_EQ(fetched.size(), 1u);

    AddressRecord record = recordOfVCard(fetched[0].vcard);
    ASSERT_EQ(fieldText(record.ort), "Berlin") << fetched[0].vcard;
    std::memset(record.ort, 0, sizeof record.ort);
    std::strcpy(record.ort, "Potsdam");
    std::string patched;
    AddressRecord agreed;
    std::string unpatched;
    ASSERT_TRUE(patchVCard(fetched[0].vcard, record, patched, agreed, unpatched)) << unpatched;
    const auto written = client.put(b, {{listed[0].href, patched, fetched[0].etag}});
    ASSERT_TRUE(written[0].error.empty()) << written[0].error;

    ASSERT_EQ(phone.sync(), "");
    const std::string onPhone = fixtures::readText(phone.folder / "phone-1.vcf");
    EXPECT_NE(onPhone.find(";;Hauptstr. 1;Potsdam;;10115;Deutschland"), std::string::npos) << onPhone;
    // The servers write a card anew in their own order and line ends, so
    // the properties are compared as their unfolded lines.
    const std::vector<std::string> lines = contentLines(onPhone);
    for (const std::string& kept : contentLines("X-PHONE-RINGTONE:Marimba\r\nCATEGORIES:Familie\r\n"
                                                "TEL;TYPE=CELL:0171 1\r\n" + photo))
        EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept << " is missing from\n" << onPhone;

    // The phone changes the home number; the client sees that one card.
    fixtures::writeText(phone.folder / "phone-1.vcf",
                        onPhone.substr(0, onPhone.find("TEL;TYPE=HOME:030 1")) + "TEL;TYPE=HOME:030 2" +
                            onPhone.substr(onPhone.find("TEL;TYPE=HOME:030 1") + 19));
    ASSERT_EQ(phone.sync(), "");
    Changes later;
    ASSERT_EQ(client.changesSince(b, start.token, later, error), CardDavClient::Outcome::Ok) << error;
    ASSERT_EQ(later.changed.size(), 1u);
    ASSERT_TRUE(client.fetch(b, {later.changed[0].href}, fetched, error)) << error;
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].vcard.find("TEL;TYPE=HOME:030 2"), std::string::npos) << fetched[0].vcard;
}

// An HTTP server on loopback that answers from a script: each request is
// handed to `answer`, which returns the whole response.  It keeps
// connections open and counts them.
class ScriptedServer {
public:
    using Seen = fixtures::HttpRequest;
    explicit ScriptedServer(std::function<std::string(const Seen&)> answer)
        : listener_([answer = std::move(answer)](int fd, const Seen& s) { return fixtures::sendAll(fd, answer(s)); }) {}
    std::string url(const std::string& path) const { return listener_.url(path); }
    std::vector<Seen> seen() { return listener_.seen(); }
    int connections() const { return listener_.connections(); }
    int port() const { return listener_.port(); }

private:
    fixtures::HttpListener listener_;
};

// Content-Length is always sent, also for an empty body, because it tells the client where the
// answer ends while the connection stays open. Each line in headers must bring its own CRLF.
std::string reply(int status, const std::string& headers = {}, const std::string& body = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
}

// How the session meets a server's answers: it waits as a 503 asks (where
// it does not say, as the policy says) and tries again, reports a full
// server (507) and an error that stays, follows redirects with the method
// and body it was given, sends the password only to the account's origin
// (not to another host, nor to another port of the same) and sends no
// write on to another origin.
TEST(HttpSession, RetriesRedirectsAndKeepsTheLoginAtHome) {
    std::atomic<int> busy{0}, silent{0};
    int port = 0;
    ScriptedServer otherPort([](const ScriptedServer::Seen& s) {
        if (s.head.find("Authorization") == std::string::npos)
            return reply(401, "WWW-Authenticate: Basic realm=\"test\"\r\n");
        return reply(207, {}, "mit Login");
    });
    ScriptedServer server([&](const ScriptedServer::Seen& s) -> std::string {
        const bool home = s.head.find("Host: 127.0.0.1") != std::string::npos;
        if (home && s.head.find("Authorization: Basic YW5uYTpnZWhlaW0=") == std::string::npos)
            return reply(401, "WWW-Authenticate: Basic realm=\"test\"\r\n");
        if (s.path == "/busy") return ++busy <= 2 ? reply(503, "Retry-After: 1\r\n") : reply(200, {}, "endlich");
        if (s.path == "/always-busy") return reply(503, "Retry-After: 0\r\n");
        if (s.path == "/busy-silent") return ++silent <= 1 ? reply(503) : reply(200, {}, "wieder da");
        if (s.path == "/full") return reply(507);
        if (s.path == "/moved") return reply(301, "Location: /book/\r\n");
        if (s.path == "/elsewhere") return reply(307, "Location: http://localhost:" + std::to_string(port) + "/book/\r\n");
        if (s.path == "/otherport") return reply(307, "Location: " + otherPort.url("/book/") + "\r\n");
        if (s.path == "/book/") return reply(207, {}, s.method + " " + s.head.substr(s.head.find("Content-"), s.head.find("\r\n", s.head.find("Content-")) - s.head.find("Content-")));
        return reply(404);
    });
    port = server.port();
    Policy policy;
    policy.maxRetries = 3;
    policy.busyPause = std::chrono::milliseconds(2500);
    HttpSession http(policy);
    http.setLogin(server.url("/"), "anna", "geheim");

    const auto start = std::chrono::steady_clock::now();
    Response r = http.perform({"GET", server.url("/busy"), {}, {}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "endlich");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));

    // A 503 that does not say when to come back is asked again after the
    // policy's pause.
    const auto quiet = std::chrono::steady_clock::now();
    r = http.perform({"GET", server.url("/busy-silent"), {}, {}});
    EXPECT_EQ(r.status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, std::chrono::milliseconds(2400));

    r = http.perform({"GET", server.url("/always-busy"), {}, {}});
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.ok());
    r = http.perform({"PUT", server.url("/full"), {}, "BEGIN:VCARD"});
    EXPECT_EQ(r.status, 507);
    EXPECT_NE(r.error.find("kein Platz"), std::string::npos) << r.error;

    r = http.perform({"PROPFIND", server.url("/moved"), {"Depth: 0"}, "<propfind/>"});
    EXPECT_EQ(r.status, 207);
    EXPECT_EQ(r.body, "PROPFIND Content-Length: 11");
    EXPECT_EQ(r.url, server.url("/book/"));
    // Requests one after another travel on one kept-alive connection.
    EXPECT_EQ(server.connections(), 1);

    r = http.perform({"REPORT", server.url("/elsewhere"), {}, "<x/>"});
    EXPECT_EQ(r.status, 207);
    EXPECT_EQ(r.body, "REPORT Content-Length: 4");
    bool sawOtherHost = false;
    for (const auto& s : server.seen()) {
        if (s.head.find("Host: localhost") == std::string::npos) continue;
        sawOtherHost = true;
        EXPECT_EQ(s.head.find("Authorization"), std::string::npos) << s.head;
    }
    EXPECT_TRUE(sawOtherHost);

    r = http.perform({"REPORT", server.url("/otherport"), {}, "<x/>"});
    EXPECT_EQ(r.status, 401);
    for (const char* write : {"PUT", "DELETE", "MKCOL"}) {
        r = http.perform({write, server.url("/otherport"), {}, "BEGIN:VCARD"});
        EXPECT_EQ(r.status, 307) << write;
        EXPECT_NE(r.error.find("an eine andere Adresse weiter"), std::string::npos) << write << ": " << r.error;
    }
    const auto there = otherPort.seen();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].method, "REPORT");
    EXPECT_EQ(there[0].head.find("Authorization"), std::string::npos) << there[0].head;
}

// Where the session goes at all: TLS anywhere, plain HTTP only to this
// machine unless the user allows it.
TEST(HttpSession, PlainHttpOnlyToLoopback) {
    // The second column is whether the user allowed plain HTTP, the third whether the address must
    // be refused. All of 127.x.x.x is loopback, but 127.0.0.1.example.org is an ordinary name that
    // merely starts like it. Allowing plain HTTP doesn't open other schemes: ftp stays refused.
    const struct {
        const char* url;
        bool insecure;
        bool refused;
    } cases[] = {
        {"https://dav.example.org/", false, false},   {"http://127.0.0.1:5232/", false, false},
        {"http://127.8.9.1/", false, false},          {"http://localhost/", false, false},
        {"http://[::1]:8080/", false, false},         {"http://dav.example.org/", false, true},
        {"http://127.0.0.1.example.org/", false, true}, {"http://dav.example.org/", true, false},
        {"ftp://dav.example.org/", true, true},       {"kein url", false, true},
    };
    for (const auto& c : cases) {
        Policy p;
        p.insecureHttp = c.insecure;
        EXPECT_EQ(!refusedUrl(c.url, p).empty(), c.refused) << c.url;
    }
    HttpSession http;
    const Response r = http.perform({"GET", "http://dav.example.org/", {}, {}});
    // Status 0 means that there was no HTTP answer. The message names the option that would allow
    // the address.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error.find("--insecure-http"), std::string::npos) << r.error;
}

class TlsServer : public fixtures::TempDirTest {};

// A self-signed server: refused with the system's certificates, its
// certificate's fingerprint (as openssl shows it) in the refusal, in
// German; taken with --ca-file's certificate; refused with another one.
TEST_F(TlsServer, TrustsOnlyTheGivenCertificatesAndShowsTheFingerprint) {
    for (const char* name : {"own", "other"}) {
        const std::string n = name;
        ASSERT_EQ(fixtures::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        (dir / (n + ".key")).string(), "-out", (dir / (n + ".pem")).string(), "-days",
                                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                       {}, std::chrono::seconds(60)),
                  0);
    }
    fixtures::writeText(dir / "fingerprint.sh",
                        "/usr/bin/openssl x509 -in own.pem -noout -fingerprint -sha256 > fingerprint.txt\n");
    ASSERT_EQ(fixtures::runProgram({"/bin/sh", (dir / "fingerprint.sh").string()}, {}), 0);
    std::string fingerprint = fixtures::readText(dir / "fingerprint.txt");
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1, 95);
    fixtures::writeText(dir / "server.py",
                        "import http.server, ssl, sys\n"
                        "class H(http.server.BaseHTTPRequestHandler):\n"
                        "    def do_GET(self):\n"
                        "        self.send_response(200); self.send_header('Content-Length', '6'); self.end_headers()\n"
                        "        self.wfile.write(b'sicher')\n"
                        "    def log_message(self, *a): pass\n"
                        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain('own.pem', 'own.key')\n"
                        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                        "print(s.server_address[1], flush=True)\n"
                        "s.serve_forever()\n");
    fixtures::Process::Options o;
    o.pipeStdin = true;
    o.pipeStdout = true;
    fixtures::Process server({"/usr/bin/python3", (dir / "server.py").string()}, o);
    ASSERT_TRUE(server.started());
    const std::string port = server.readOutput(std::chrono::seconds(30), "\n");
    ASSERT_FALSE(port.empty());
    const std::string url = "https://127.0.0.1:" + port.substr(0, port.find('\n')) + "/";
    const struct {
        const char* caFile;
        long status;
        const char* says;
    } cases[] = {
        {"", 0, "dem Zertifikat des Servers wird nicht vertraut (SHA-256-Fingerabdruck "},
        {"own.pem", 200, ""},
        {"other.pem", 0, "--ca-file=DATEI.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        Policy p;
        if (*c.caFile != '\0') p.caFile = (dir / c.caFile).string();
        HttpSession http(p);
        const Response r = http.perform({"GET", url, {}, {}});
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        if (*c.caFile == '\0') {
            EXPECT_NE(r.error.find(fingerprint), std::string::npos) << r.error << "\n" << fingerprint;
        }
        if (c.status == 200) {
            EXPECT_EQ(r.body, "sicher");
        }
    }
}

// What went wrong on the way, in German first, libcurl's English after it
// as a detail.
TEST(HttpSession, SaysInGermanWhatWentWrong) {
    Policy p;
    p.maxRetries = 0;
    HttpSession http(p);
    const struct {
        std::string url;
        const char* german;
        const char* english;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(fixtures::freePort()) + "/", "keine Verbindung zum Server",
         "(Couldn't connect to server)"},
        {"https://nirgends.invalid/", "der Name des Servers ist unbekannt", "(Couldn't resolve host name)"},
    };
    for (const auto& c : cases) {
        const Response r = http.perform({"GET", c.url, {}, {}});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.error.find(std::string(c.german) + " " + c.english), std::string::npos) << r.error;

        // The client's report names the request and its address once.
        CardDavClient client(http);
        std::vector<AddressBook> books;
        syserr::Error error;
        EXPECT_FALSE(client.discover(c.url, books, error));
        const std::string said = error.message();
        EXPECT_EQ(said.find("PROPFIND " + c.url + ": " + c.german), 0u) << said;
        EXPECT_EQ(said.find(c.url, said.find(c.url) + 1), std::string::npos) << said;
    }
}

// A server's answer is read without a limit on a card's length only where
// it can hold no entities: a DTD keeps libxml2's limits on, an entity is
// never expanded into a card's text and an external one never read.
TEST(MultiStatus, ReadsLargeCardsButExpandsNoEntities) {
    std::string photo;
    for (int i = 0; i < 170000; ++i) photo += "\r\n QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";
    auto answer = [](const std::string& prolog, const std::string& data) {
        return prolog + "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:response>"
                        "<d:href>/b/a.vcf</d:href><d:propstat><d:prop><c:address-data>" + data +
               "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
               "</d:multistatus>";
    };
    std::string laughs = "<!DOCTYPE d:multistatus [<!ENTITY l0 \"hahahahahahahahahaha\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string() + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    laughs += "]>";
    const struct {
        const char* what;
        std::string xml;
        bool parsed;
        std::size_t length;  // of the card's text
    } cases[] = {
        {"a twelve-megabyte card", answer("<?xml version=\"1.0\"?>\n<!-- x -->", "BEGIN:VCARD " + photo), true,
         photo.size() + 12},
        {"a billion laughs", answer(laughs, "&l9;"), false, 0},
        {"an external entity", answer("<!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>", "&x;"),
         true, 0},
    };
    for (const auto& c : cases) {
        MultiStatus ms;
        syserr::Error error;
        const bool parsed = parseMultiStatus(c.xml, ms, error);
        EXPECT_EQ(parsed, c.parsed) << c.what << ": " << error;
        if (!parsed) continue;
        ASSERT_EQ(ms.responses.size(), 1u) << c.what;
        const std::string& text = ms.responses[0].props.text["{urn:ietf:params:xml:ns:carddav}address-data"];
        EXPECT_EQ(text.size(), c.length) << c.what;
        EXPECT_EQ(text.find("root:"), std::string::npos) << c.what;
    }
}

// Runs each ServerTest once per server, with the server's name as suffix. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Servers, ServerTest, ::testing::Values(DavKind::Radicale, DavKind::Xandikos),
                         [](const auto& info) { return std::string(fixtures::davKindName(info.param)); });

}  // namespace
