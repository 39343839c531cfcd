// SPDX-License-Identifier: GPL-3.0-or-later
// "kartolin sync" against a hostile server of the test's own: it names
// cards on other ports, other hosts and outside the book (plainly and
// percent-encoded), slips a foreign card into its answers, redirects the
// writes to another port, sends a card too large to read and answers a
// listing with a gigabyte.  A second listener on another port records
// whatever reaches it: nothing may.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/ansi.h"
#include "store/address_record.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_listener.h"

namespace fs = std::filesystem;

namespace {

using Listener = fixtures::HttpListener;
using Seen = fixtures::HttpRequest;
using fixtures::sendAll;

bool reply(int fd, int status, const std::string& headers = {}, const std::string& body = {}) {
    return sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n" + headers + "\r\n" + body);
}

// A body of `size` bytes announced and sent in pieces until the client
// stops reading (it never gets all of it).
bool stream(int fd, const std::string& start, std::size_t size) {
    if (!sendAll(fd, "HTTP/1.1 207 X\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(size) +
                         "\r\n\r\n" + start))
        return false;
    const std::string piece(1 << 20, 'A');
    for (std::size_t sent = start.size(); sent < size; sent += piece.size())
        if (!sendAll(fd, piece)) return false;
    return false;
}

std::string multistatus(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" + inner + "</d:multistatus>";
}

std::string cardText(const std::string& uid, const std::string& name, const std::string& vorname,
                     const std::string& extra = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + name + ";" + vorname + ";;;\r\nFN:" + vorname +
           " " + name + "\r\n" + extra + "END:VCARD\r\n";
}

std::string cardResponse(const std::string& href, const std::string& etag, const std::string& card) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + etag +
           "\"</d:getetag><c:address-data>" + card + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

// A phone's contact with an eight-megabyte photo: an eleven-megabyte card,
// folded as phones write it.
std::string largeCard() {
    std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
    const std::string base64(11 << 20, 'Q');
    photo += base64.substr(0, 48);
    for (std::size_t i = 48; i < base64.size(); i += 74) photo += "\r\n " + base64.substr(i, 74);
    return cardText("gross", "Groß", "Gerda", photo + "\r\n");
}

struct Result {
    int status;
    std::string out, err;
};

class HostileServer : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fixtures::writeNetrc(dir / "home", "anna", "geheim");
    }

    Result sync(const std::vector<std::string>& args) {
        std::string line = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' setsid -w '" +
                           KARTOLIN_BINARY_DIR + "/kartolin' sync";
        for (const std::string& a : args) line += " '" + a + "'";
        line += " </dev/null >.out 2>.err";
        const int raw = std::system(line.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fixtures::readText(dir / ".out"),
                fixtures::readText(dir / ".err")};
    }

    // Whatever reaches another port: an open door that asks for the login.
    Listener elsewhere{[](int fd, const Seen& s) {
        if (s.head.find("Authorization:") == std::string::npos)
            return reply(fd, 401, "WWW-Authenticate: Basic realm=\"x\"\r\n");
        return reply(fd, 201, "ETag: \"x\"\r\n");
    }};
};

// Every href that leads out of the book is passed over and reported; the
// foreign card slipped into an answer is not taken; the writes redirected
// to another port are refused there; the card beyond the longest answer
// is reported and the rest of the book syncs, the eleven-megabyte card
// with its photo among it.  Nothing reaches the other port, and every
// request at home stays inside the book.
TEST_F(HostileServer, KeepsTheSyncInsideTheBook) {
    const std::string other = elsewhere.origin();
    // The server's own origin, known once it listens; its thread reads it
    // under the lock (a socket's order is no order the race checker sees).
    std::mutex homeMutex;
    std::string home;
    const auto homePort = [&] {
        std::lock_guard<std::mutex> lock(homeMutex);
        return home.substr(home.rfind(':'));
    };
    const std::string large = largeCard();
    Listener server([&](int fd, const Seen& s) {
        if (s.head.find("Authorization: Basic YW5uYTpnZWhlaW0=") == std::string::npos)
            return reply(fd, 401, "WWW-Authenticate: Basic realm=\"h\"\r\n");
        if (s.method == "PROPFIND")
            return reply(fd, 207, {},
                         multistatus("<d:response><d:href>/h/b/</d:href><d:propstat><d:prop><d:resourcetype>"
                                     "<d:collection/><c:addressbook/></d:resourcetype><d:displayname>b"
                                     "</d:displayname><d:sync-token>t1</d:sync-token></d:prop><d:status>"
                                     "HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
        if (s.method == "REPORT" && s.body.find("sync-collection") != std::string::npos) {
            std::string listed;
            for (const std::string& href : std::vector<std::string>{"/h/b/gut.vcf", "/h/b/gross.vcf", "/h/b/riesig.vcf", other + "/h/b/port.vcf",
                  "http://localhost" + homePort() + "/h/b/host.vcf", "/h/b/../../etc/up.vcf",
                  "/h/b/%2e%2e/%2E%2e/etc/kodiert.vcf", "/h/b/..%2f..%2fetc/x.vcf", "/anderswo/x.vcf",
                  "https://127.0.0.1" + homePort() + "/h/b/schema.vcf", "/h/b"})
                listed += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"1\""
                          "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
            return reply(fd, 207, {}, multistatus(listed + "<d:sync-token>t2</d:sync-token>"));
        }
        if (s.method == "REPORT") {
            if (s.body.find("riesig") != std::string::npos)
                return stream(fd, multistatus("").substr(0, 100), std::size_t{80} << 20);
            std::string cards;
            if (s.body.find("/h/b/gut.vcf") != std::string::npos)
                cards += cardResponse("/h/b/gut.vcf", "1", cardText("gut", "Gut", "Greta"));
            if (s.body.find("/h/b/gross.vcf") != std::string::npos)
                cards += cardResponse("/h/b/gross.vcf", "1", large);
            // A card the client did not ask for, from outside the book.
            cards += cardResponse("/etc/fremd.vcf", "9", cardText("fremd", "Fremd", "Fritz"));
            return reply(fd, 207, {}, multistatus(cards));
        }
        if (s.method == "PUT") return reply(fd, 307, "Location: " + other + s.path + "\r\n");
        return reply(fd, 404);
    });
    {
        std::lock_guard<std::mutex> lock(homeMutex);
        home = server.origin();
    }
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord({"", "Neu", "Otto", "Weg 1", "D", "10115",
                                                                    "Berlin", "030 9", ""})});

    const Result r = sync({"--url=" + home + "/h/b/", "--user=anna", "A.ADB"});
    const std::string said = r.out + r.err;
    // The refused write is a failure of the run; the rest is done, and so
    // the run is a partial one.
    EXPECT_EQ(r.status, 1) << said;
    for (const std::string& href :
         {other + "/h/b/port.vcf", "http://localhost" + home.substr(home.rfind(':')) + "/h/b/host.vcf",
          std::string("/h/b/../../etc/up.vcf"), std::string("/h/b/%2e%2e/%2E%2e/etc/kodiert.vcf"),
          std::string("/h/b/..%2f..%2fetc/x.vcf"), std::string("/anderswo/x.vcf"),
          "https://127.0.0.1" + home.substr(home.rfind(':')) + "/h/b/schema.vcf"})
        EXPECT_NE(said.find("\"" + href + "\" liegt außerhalb des Adressbuchs"), std::string::npos) << href << "\n" << said;
    EXPECT_NE(said.find("\"/h/b/riesig.vcf\": die Karte ist größer als 64 MiB; übergangen"), std::string::npos) << said;
    EXPECT_NE(said.find("an eine andere Adresse weiter"), std::string::npos) << said;

    std::vector<std::string> names;
    for (const AddressRecord& rec : fixtures::readAddressFile(dir / "A.ADB"))
        names.push_back(utf8FromAnsi(fieldText(rec.vorname)) + " " + utf8FromAnsi(fieldText(rec.name)));
    EXPECT_EQ(names, (std::vector<std::string>{"Otto Neu", "Greta Gut", "Gerda Groß"}));

    EXPECT_TRUE(elsewhere.seen().empty()) << elsewhere.seen().front().head;
    int puts = 0;
    for (const Seen& s : server.seen()) {
        EXPECT_EQ(s.path.rfind("/h/b/", 0), 0u) << s.head;
        EXPECT_EQ(s.path.find(".."), std::string::npos) << s.head;
        EXPECT_EQ(s.path.find("%2"), std::string::npos) << s.head;
        puts += s.method == "PUT";
    }
    EXPECT_EQ(puts, 1);
}

// A server that gives its card no ETag: every run fetches it again, so
// that its change is not missed.
TEST_F(HostileServer, FetchesACardWithoutAnEtagEveryTime) {
    std::atomic<int> version{1};
    Listener server([&](int fd, const Seen& s) {
        if (s.method == "PROPFIND")
            return reply(fd, 207, {},
                         multistatus("<d:response><d:href>/h/b/</d:href><d:propstat><d:prop><d:resourcetype>"
                                     "<d:collection/><c:addressbook/></d:resourcetype><d:sync-token>t</d:sync-token>"
                                     "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
        if (s.method != "REPORT") return reply(fd, 404);
        if (s.body.find("sync-collection") != std::string::npos)
            return reply(fd, 207, {},
                         multistatus("<d:response><d:href>/h/b/leer.vcf</d:href><d:propstat><d:prop><d:getetag/>"
                                     "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                                     "<d:sync-token>t</d:sync-token>"));
        const std::string card = cardText("leer", "Gut", version == 1 ? "Greta" : "Gerda");
        return reply(fd, 207, {},
                     multistatus("<d:response><d:href>/h/b/leer.vcf</d:href><d:propstat><d:prop><d:getetag/>"
                                 "<c:address-data>" + card + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK"
                                 "</d:status></d:propstat></d:response>"));
    });
    fixtures::writeAddressFile(dir / "A.ADB", {});
    Result r = sync({"--url=" + server.origin() + "/h/b/", "--user=anna", "A.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    version = 2;
    r = sync({"A.ADB"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<AddressRecord> records = fixtures::readAddressFile(dir / "A.ADB");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(fieldText(records[0].vorname)), "Gerda");
}

// A listing of a gigabyte is cut off at the longest answer read: a German
// message that says so, and the program's memory far below the answer.
TEST_F(HostileServer, StopsReadingAGigabyteAnswer) {
    Listener server([](int fd, const Seen& s) {
        if (s.method != "PROPFIND") return reply(fd, 404);
        return stream(fd, multistatus("").substr(0, 100), std::size_t{1} << 30);
    });
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    const Result r = sync({"--url=" + server.origin() + "/h/b/", "--user=anna", "A.ADB"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("die Antwort des Servers ist größer als 64 MiB"), std::string::npos) << r.err;
    struct rusage used {};
    ::getrusage(RUSAGE_CHILDREN, &used);
    EXPECT_LT(used.ru_maxrss, 400L * 1024) << "KiB";
    EXPECT_TRUE(elsewhere.seen().empty());
}

}  // namespace
