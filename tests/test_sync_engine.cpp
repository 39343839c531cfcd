// SPDX-License-Identifier: GPL-3.0-or-later
// Whole synchronisation runs between a file (here in memory) and a real
// server (Radicale, Xandikos), with vdirsyncer as the phone that edits the
// same address book through a folder of vCards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "base/ansi.h"
#include "sync/engine.h"
#include "sync/merge.h"
#include "sync/state_db.h"
#include "sync/vcard_patch.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_listener.h"

using namespace davsync;
using fixtures::DavKind;
using fixtures::Fields;
using fixtures::makeRecord;
namespace fs = std::filesystem;

namespace {

class MemoryState : public SyncState {
public:
    bool account(Account& out) override {
        out = account_;
        return !account_.bookUrl.empty();
    }
    std::string token() override { return token_; }
    std::vector<SharedCard> cards() override {
        std::vector<SharedCard> out;
        for (const auto& [uid, c] : cards_) out.push_back(c);
        return out;
    }
    int commit(const Account& a, const std::string& token, const std::vector<SharedCard>& put,
               const std::vector<std::string>& removed) override {
        account_ = a;
        token_ = token;
        for (const SharedCard& c : put) cards_[c.uid] = c;
        for (const std::string& uid : removed) cards_.erase(uid);
        expected_.clear();
        sent_.clear();
        return 0;
    }
    int expect(const std::vector<LocalCard>& added) override {
        expected_.insert(expected_.end(), added.begin(), added.end());
        return 0;
    }
    std::vector<LocalCard> expected() override { return expected_; }
    int sending(const std::vector<SentCard>& cards) override {
        sent_.insert(sent_.end(), cards.begin(), cards.end());
        return 0;
    }
    std::vector<SentCard> sent() override { return sent_; }
    // As a server that forgot the token, or a copy of the state, has it.
    void setToken(const std::string& token) { token_ = token; }

private:
    Account account_;
    std::string token_;
    std::map<std::string, SharedCard> cards_;
    std::vector<LocalCard> expected_;
    std::vector<SentCard> sent_;
};

class MemoryBook : public LocalBook {
public:
    int cards(std::vector<LocalCard>& out) override {
        out = records;
        return 0;
    }
    int apply(const std::vector<LocalCard>& changed, const std::vector<LocalCard>& added,
              std::vector<std::string>&) override {
        for (const LocalCard& c : changed)
            for (LocalCard& r : records)
                if (r.uid == c.uid) r.record = c.record;
        records.insert(records.end(), added.begin(), added.end());
        return 0;
    }
    std::string newUid() override { return "zweite-" + std::to_string(++uids_); }
    int adopt(const std::string& from, const std::string& to) override {
        if (LocalCard* c = find(from)) c->uid = to;
        return 0;
    }

    LocalCard* find(const std::string& uid) {
        for (LocalCard& r : records)
            if (r.uid == uid) return &r;
        return nullptr;
    }
    std::vector<LocalCard> records;

private:
    int uids_ = 0;
};

Fields person(const std::string& vorname, const std::string& name) {
    return {"", name, vorname, "Hauptstr. 1", "D", "10115", "Berlin", "030 1", ""};
}

void set(char* field, std::size_t width, const std::string& utf8) {
    const std::string ansi = exchange::windows1252FromUtf8(utf8);
    std::memset(field, 0, width);
    std::memcpy(field, ansi.data(), std::min(ansi.size(), width - 1));
}
#define SET(field, value) set(field, sizeof field, value)

std::string lines(const SyncReport& r) {
    std::string s;
    for (const ReportLine& l : r.lines) s += l.card + ": " + l.what + "\n";
    return s + r.error.message();
}

// The phone's file of the card with the UID, and its text.
fs::path phoneFile(const fs::path& folder, const std::string& uid) {
    for (const auto& e : fs::directory_iterator(folder))
        if (uidOfVCard(fixtures::readText(e.path())) == uid) return e.path();
    return {};
}

// The card's text with the first property `name` given the value.
std::string withProperty(const std::string& text, const std::string& name, const std::string& value) {
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        if ((at == 0 || text[at - 1] == '\n') && (text[at + name.size()] == ':' || text[at + name.size()] == ';')) break;
        ++at;
    }
    if (at == std::string::npos) return text;
    const std::size_t colon = text.find(':', at);
    const std::size_t end = text.find('\n', colon);
    const bool cr = text[end - 1] == '\r';
    return text.substr(0, colon + 1) + value + (cr ? "\r" : "") + text.substr(end);
}

// A proxy in front of the server that passes each request on, or answers
// it with a fault instead: the faults of a server that fails mid-sync.
class FaultProxy {
public:
    // What to do with request `n` (counted from 1): 0 passes it on, -1
    // closes the connection without an answer, else the status to answer.
    // A test changes it while the proxy's workers may be asking it.
    using Fault = std::function<int(int n, const std::string& method)>;
    void setFault(Fault f) {
        std::lock_guard<std::mutex> lock(faultMutex_);
        fault_ = std::move(f);
    }

    explicit FaultProxy(int target) : target_(target) {}
    int port() const { return listener_.port(); }
    std::atomic<int> count{0};

private:
    static void writeAll(int fd, const std::string& s) { (void)fixtures::sendAll(fd, s); }
    bool pass(int c, const fixtures::HttpRequest& r) {
        const int n = ++count;
        const Fault ask = [this] {
            std::lock_guard<std::mutex> lock(faultMutex_);
            return fault_;
        }();
        const int f = ask(n, r.method);
        if (f < 0) return false;
        if (f > 0) {
            writeAll(c, "HTTP/1.1 " + std::to_string(f) + " Fault\r\nContent-Length: 0\r\nRetry-After: 0\r\n\r\n");
            return true;
        }
        // One connection to the server per request, closed by it after the
        // answer, which is passed on as it comes.
        const std::size_t lineEnd = r.head.find("\r\n") + 2;
        const std::string forward =
            r.head.substr(0, lineEnd) + "Connection: close\r\n" + r.head.substr(lineEnd) + "\r\n\r\n" + r.body;
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(target_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return false;
        }
        writeAll(s, forward);
        std::string answer;
        char buf[8192];
        for (ssize_t k; (k = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(k));
        ::close(s);
        // The client keeps its connection: the server's "close" is not
        // passed on.
        for (const char* h : {"Connection: close\r\n", "connection: close\r\n"})
            if (const std::size_t at = answer.find(h); at != std::string::npos && at < answer.find("\r\n\r\n"))
                answer.erase(at, std::strlen(h));
        writeAll(c, answer);
        return true;
    }

    int target_;
    std::mutex faultMutex_;
    Fault fault_ = [](int, const std::string&) { return 0; };
    // Last: it starts when everything it asks is there, and ends first.
    fixtures::HttpListener listener_{[this](int c, const fixtures::HttpRequest& r) { return pass(c, r); }};
};

// The file's side and the server's side of one synchronised address book,
// with a phone beside it, and every kind of change on both.
struct World {
    explicit World(Policy policy = {}) : http(std::move(policy)) {}
    fixtures::DavServer server;
    HttpSession http;
    CardDavClient client{http};
    AddressBook book;
    Account account;
    MemoryState state;
    MemoryBook file;
    std::unique_ptr<fixtures::Phone> phone;
    std::unique_ptr<FaultProxy> proxy;

    // Empty when it runs; else why not (a missing program: "not installed").
    std::string start(DavKind kind, const fs::path& dir, bool withProxy) {
        if (std::string why = server.start(kind, dir / "server"); !why.empty()) return why;
        std::string base = server.baseUrl;
        if (withProxy) {
            proxy = std::make_unique<FaultProxy>(server.port);
            base = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/";
        }
        http.setLogin(base, server.user, server.password);
        std::vector<AddressBook> books;
        syserr::Error error;
        if (!client.discover(base, books, error)) return error.message();
        book = books.front();
        account = {base, server.user, book.url, {}};
        phone = std::make_unique<fixtures::Phone>(server, dir / "phone");
        return {};
    }

    SyncReport sync(bool dryRun = false) {
        SyncOptions o;
        o.dryRun = dryRun;
        return synchronise(client, book, account, state, file, o);
    }

    // Eight cards synchronised once, then changed in every way on both
    // sides; the phone's changes are on the server.
    void prepareChanges() {
        const char* names[] = {"Anna", "Bernd", "Clara", "Dora", "Emil", "Frieda", "Gustav", "Ida"};
        for (const char* n : names) file.records.push_back({std::string("uid-") + n, makeRecord(person(n, "Muster"))});
        const SyncReport first = sync();
        ASSERT_FALSE(first.failed) << lines(first);
        ASSERT_EQ(first.lines.size(), 8u) << lines(first);
        ASSERT_EQ(phone->sync(), "");

        file.records.push_back({"uid-Hanna", makeRecord(person("Hanna", "Neu"))});  // new here
        SET(file.find("uid-Anna")->record.ort, "Potsdam");                         // changed here
        SET(file.find("uid-Clara")->record.ort, "Köln");                           // both, other fields
        SET(file.find("uid-Dora")->record.ort, "Hamburg");                         // both, same field
        file.find("uid-Emil")->record.geloescht = 1;                                // deleted here
        file.find("uid-Gustav")->record.geloescht = 1;                              // deleted here, changed there
        SET(file.find("uid-Ida")->record.telefon, "089 7");                        // changed here, deleted there

        auto edit = [&](const std::string& uid, const std::string& prop, const std::string& value) {
            const fs::path p = phoneFile(phone->folder, uid);
            ASSERT_FALSE(p.empty()) << uid;
            fixtures::writeText(p, withProperty(fixtures::readText(p), prop, value));
        };
        edit("uid-Bernd", "TEL", "0171 2");  // changed there
        edit("uid-Clara", "TEL", "0171 3");
        edit("uid-Dora", "ADR", ";;Hauptstr. 1;Bremen;;10115;Deutschland");
        edit("uid-Gustav", "TEL", "0171 7");
        fs::remove(phoneFile(phone->folder, "uid-Frieda"));  // deleted there
        fs::remove(phoneFile(phone->folder, "uid-Ida"));
        fixtures::writeText(phone->folder / "neu-vom-telefon.vcf",
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:vom-telefon\r\nN:Telefon;Tina;;;\r\nFN:Tina Telefon\r\n"
                            "TEL;TYPE=CELL:0160 1\r\nX-RINGTONE:Glocke\r\n" + std::string(kPhoto) + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(phone->sync(), "");
    }

    // Clean runs after whatever happened: file → server → phone → server →
    // file, then nothing is left to do, and both sides hold the same cards,
    // each once, with every change of both sides.
    void expectConverged() {
        const SyncReport round = sync();
        ASSERT_FALSE(round.failed) << lines(round);
        ASSERT_EQ(phone->sync(), "");
        const SyncReport after = sync();
        EXPECT_FALSE(after.failed) << lines(after);
        EXPECT_FALSE(after.changed) << lines(after);

        auto field = [&](const std::string& uid, auto member) -> std::string {
            const LocalCard* c = file.find(uid);
            return c == nullptr ? "(fehlt)" : utf8FromAnsi(fieldText(c->record.*member));
        };
        auto deleted = [&](const std::string& uid) { return file.find(uid) != nullptr && isDeleted(file.find(uid)->record); };
        EXPECT_EQ(field("uid-Anna", &AddressRecord::ort), annaTown);
        EXPECT_EQ(field("uid-Anna", &AddressRecord::bemerkung), "");
        EXPECT_EQ(field("uid-Bernd", &AddressRecord::telefon), "0171 2");
        EXPECT_EQ(field("uid-Clara", &AddressRecord::ort), "Köln");
        EXPECT_EQ(field("uid-Clara", &AddressRecord::telefon), "0171 3");
        EXPECT_EQ(field("uid-Dora", &AddressRecord::ort), "Hamburg");
        EXPECT_NE(field("uid-Dora", &AddressRecord::bemerkung).find("Konflikt, Ort auf dem Server: Bremen"),
                  std::string::npos);
        EXPECT_TRUE(deleted("uid-Emil"));
        EXPECT_TRUE(deleted("uid-Frieda"));
        EXPECT_FALSE(deleted("uid-Gustav"));
        EXPECT_EQ(field("uid-Gustav", &AddressRecord::telefon), "0171 7");
        EXPECT_FALSE(deleted("uid-Ida"));
        EXPECT_EQ(field("uid-Ida", &AddressRecord::telefon), "089 7");
        EXPECT_EQ(field("uid-Hanna", &AddressRecord::name), "Neu");
        EXPECT_EQ(field("vom-telefon", &AddressRecord::name), "Telefon");
        EXPECT_EQ(field("vom-telefon", &AddressRecord::telefon), "0160 1");

        std::map<std::string, AddressRecord> onPhone;
        for (const auto& e : fs::directory_iterator(phone->folder)) {
            const std::string text = fixtures::readText(e.path());
            const std::string uid = uidOfVCard(text);
            EXPECT_FALSE(onPhone.count(uid)) << uid << " twice on the phone";
            onPhone[uid] = recordOfVCard(text);
            if (uid == "vom-telefon") {
                EXPECT_NE(text.find("X-RINGTONE:Glocke"), std::string::npos) << text;
                EXPECT_NE(text.find(std::string(kPhoto).substr(26)), std::string::npos) << text;
            }
        }
        std::set<std::string> uids;
        std::size_t live = 0;
        for (const LocalCard& c : file.records) {
            EXPECT_TRUE(uids.insert(c.uid).second) << c.uid << " twice in the file";
            if (isDeleted(c.record)) {
                EXPECT_FALSE(onPhone.count(c.uid)) << c.uid << " is deleted in the file but still on the phone";
                continue;
            }
            ++live;
            ASSERT_TRUE(onPhone.count(c.uid)) << c.uid << " is missing on the phone";
            EXPECT_TRUE(sameFields(onPhone[c.uid], c.record))
                << c.uid << ": " << utf8FromAnsi(fieldText(onPhone[c.uid].bemerkung));
        }
        EXPECT_EQ(onPhone.size(), live);
        EXPECT_EQ(file.records.size(), 10u);
    }

    std::string annaTown = "Potsdam";  // where the file moves her
    static constexpr const char* kPhoto =
        "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
};

class SyncRun : public fixtures::TempDirTest, public ::testing::WithParamInterface<DavKind> {};

// Every way a card changes on one side, on the other or on both, in one
// round; a dry run before it reports and changes nothing.
TEST_P(SyncRun, EveryKindOfChangeConverges) {
    World w;
    if (const std::string why = w.start(GetParam(), dir, false); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_NO_FATAL_FAILURE(w.prepareChanges());
    const std::vector<LocalCard> before = w.file.records;
    const SyncReport dry = w.sync(true);
    EXPECT_TRUE(dry.changed);
    EXPECT_GE(dry.lines.size(), 10u) << lines(dry);
    ASSERT_EQ(w.file.records.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(fixtures::recordBytes(w.file.records[i].record), fixtures::recordBytes(before[i].record));
    EXPECT_TRUE(w.sync(true).changed) << "the dry run changed the server";
    w.expectConverged();
}

// Cards from exporters (Apple's, Google's, an Android phone's) that hold
// what a record cannot (long names, letters outside Windows-1252), edited
// in the file: the phone gets each edit in its own property and the rest of
// its card as it was, then nothing is left to do.
TEST_P(SyncRun, WritesEditsBackWithoutLoss) {
    World w;
    if (const std::string why = w.start(GetParam(), dir, false); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    const auto remarkEdit = [](AddressRecord& r, const std::string& from, const std::string& to) {
        std::string remark = utf8FromAnsi(fieldText(r.bemerkung));
        ASSERT_NE(remark.find(from), std::string::npos) << remark;
        remark.replace(remark.find(from), from.size(), to);
        SET(r.bemerkung, remark);
    };
    const struct {
        const char* uid;
        std::string card;
        std::function<void(AddressRecord&)> edit;
        std::vector<std::string> lines;  // unfolded lines the phone's card then holds
    } cases[] = {
        {"apple",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.0//EN\r\nUID:apple\r\n"
         "N:Dvořák-Schmidt von Hohenzollern-Sigmaringen;Anna;;;\r\nFN:Anna Dvořák-Schmidt von Hohenzollern-Sigmaringen\r\n"
         "ORG:Beispiel GmbH\r\nTEL;type=CELL;type=VOICE;type=pref:+49 171 0000047\r\n"
         "TEL;type=WORK;type=VOICE:+49 30 0000048\r\nEMAIL;type=INTERNET;type=WORK:anna@example.org\r\n"
         "NOTE:Grüße aus 東京 – Ελληνικά – Русский\r\nEND:VCARD\r\n",
         [&](AddressRecord& r) {
             SET(r.vorname, "Annette");
             remarkEdit(r, "Tel. (dienstlich): +49 30 0000048", "Tel. (dienstlich): 030 999");
         },
         {"N:Dvořák-Schmidt von Hohenzollern-Sigmaringen;Annette;;;",
          "FN:Annette Dvořák-Schmidt von Hohenzollern-Sigmaringen", "ORG:Beispiel GmbH",
          "TEL;TYPE=WORK,VOICE:030 999", "NOTE:Grüße aus 東京 – Ελληνικά – Русский"}},
        {"google",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:google\r\nFN:Łukasz Müller\r\nN:Müller;Łukasz;;;\r\n"
         "TEL;TYPE=CELL:+49 170 1234567\r\nORG:Firma AG\r\nTITLE:Entwickler\r\nNOTE:Notiz\r\n"
         "CATEGORIES:myContacts\r\nEND:VCARD\r\n",
         [&](AddressRecord& r) {
             SET(r.name, "Müller-Schmidt");
             remarkEdit(r, "Position: Entwickler", "Position: Leiter");
         },
         {"N:Müller-Schmidt;Łukasz;;;", "FN:Łukasz Müller-Schmidt", "TITLE:Leiter", "ORG:Firma AG", "NOTE:Notiz",
          "CATEGORIES:myContacts"}},
        {"android",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:android\r\nFN:Σοφία Παπαδοπούλου\r\nN:Παπαδοπούλου;Σοφία;;;\r\n"
         "TEL;TYPE=cell:+30 210 1234567\r\nORG:Ακρόπολη ΑΕ\r\nNOTE:Τηλέφωνο μετά τις 18:00\r\nEND:VCARD\r\n",
         [&](AddressRecord& r) {
             SET(r.ort, "Athen");
             remarkEdit(r, "18:00", "18:00 oder am Wochenende");
         },
         {"FN:Σοφία Παπαδοπούλου", "N:Παπαδοπούλου;Σοφία;;;", "ORG:Ακρόπολη ΑΕ",
          "NOTE:Τηλέφωνο μετά τις 18:00 oder am Wochenende"}},
    };
    for (const auto& c : cases) fixtures::writeText(w.phone->folder / (std::string(c.uid) + ".vcf"), c.card);
    ASSERT_EQ(w.phone->sync(), "");
    SyncReport r = w.sync();
    ASSERT_FALSE(r.failed) << lines(r);
    for (const auto& c : cases) {
        LocalCard* l = w.file.find(c.uid);
        ASSERT_NE(l, nullptr) << c.uid << "\n" << lines(r);
        c.edit(l->record);
    }
    r = w.sync();
    ASSERT_FALSE(r.failed) << lines(r);
    ASSERT_EQ(w.phone->sync(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        const std::string text = fixtures::readText(phoneFile(w.phone->folder, c.uid));
        std::vector<std::string> got;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(i, end - i);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!got.empty() && !line.empty() && line[0] == ' ') got.back() += line.substr(1);
            else got.push_back(line);
            i = end + 1;
        }
        // Servers write the parameters their own way (type=a;type=b or
        // TYPE=A,B): a line is its property's name and its value.
        const auto nameAndValue = [](const std::string& line) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line
                                              : line.substr(0, std::min(line.find(';'), colon)) + line.substr(colon);
        };
        for (const std::string& want : c.lines) {
            const bool found = std::any_of(got.begin(), got.end(), [&](const std::string& g) {
                return nameAndValue(g) == nameAndValue(want);
            });
            EXPECT_TRUE(found) << want << " is not a line of\n" << text;
        }
    }
    const SyncReport quiet = w.sync();
    EXPECT_FALSE(quiet.changed) << lines(quiet);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRun, ::testing::Values(DavKind::Radicale, DavKind::Xandikos),
                         [](const auto& info) { return std::string(fixtures::davKindName(info.param)); });

// A run of many cards says how far it is, batch by batch, writing and
// fetching ("n von m Karten …").
TEST_P(SyncRun, SaysHowFarItIs) {
    World w;
    if (const std::string why = w.start(GetParam(), dir, false); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    for (int i = 0; i < 25; ++i)
        w.file.records.push_back({"uid-" + std::to_string(i), makeRecord(person("Eva", "Karte" + std::to_string(i)))});
    std::vector<std::string> said;
    SyncOptions o;
    o.batch = 10;
    o.progress = [&](const std::string& what) { said.push_back(what); };
    ASSERT_FALSE(synchronise(w.client, w.book, w.account, w.state, w.file, o).failed);
    MemoryState fresh;
    MemoryBook empty;
    ASSERT_FALSE(synchronise(w.client, w.book, w.account, fresh, empty, o).failed);
    EXPECT_EQ(empty.records.size(), 25u);
    for (const char* line : {"10 von 25 Karten geschrieben", "20 von 25 Karten geschrieben", "25 von 25 Karten geschrieben",
                             "10 von 25 Karten geholt", "20 von 25 Karten geholt", "25 von 25 Karten geholt"})
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line << "\n" << testing::PrintToString(said);
}

// Another client writes while a run goes on, or the server forgot the
// run's token: nothing it did is missed.  Its change made between the
// run's read and its write (a 412) is fetched and merged in the same run;
// its change right after the run's own write (the same card, another
// ETag) is fetched by the next; a card it changed while the run deletes it
// is not said to be deleted and comes back; a card it deleted while the
// server lost the token is marked deleted.
TEST_P(SyncRun, MissesNoOtherClientsChange) {
    World w;
    if (const std::string why = w.start(GetParam(), dir, true); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    for (const char* n : {"Anna", "Bernd", "Clara"})
        w.file.records.push_back({std::string("uid-") + n, makeRecord(person(n, "Muster"))});
    ASSERT_FALSE(w.sync().failed);
    // The other client, straight to the server.
    HttpSession http;
    http.setLogin(w.server.baseUrl, w.server.user, w.server.password);
    CardDavClient other(http);
    std::vector<AddressBook> books;
    syserr::Error error;
    ASSERT_TRUE(other.discover(w.server.bookUrl, books, error)) << error;
    const auto hrefOf = [&](const std::string& uid) {
        for (const SharedCard& c : w.state.cards())
            if (c.uid == uid) return c.href;
        return std::string();
    };
    const auto otherSetsPhone = [&](const std::string& uid, const std::string& number) {
        std::vector<FetchedCard> cards;
        syserr::Error e;
        if (!other.fetch(books[0], {hrefOf(uid)}, cards, e) || cards.size() != 1) return false;
        const auto written = other.put(books[0], {{cards[0].href, withProperty(cards[0].vcard, "TEL", number),
                                                   cards[0].etag}});
        return written[0].error.empty();
    };
    const auto field = [&](const std::string& uid, auto member) {
        return std::string(fieldText(w.file.find(uid)->record.*member));
    };
    std::mutex mutex;
    const auto onFirst = [&](const std::string& method, std::function<void()> act) {
        auto done = std::make_shared<bool>(false);
        w.proxy->setFault([&mutex, method, act, done](int, const std::string& m) {
            std::lock_guard<std::mutex> lock(mutex);
            if (m == method && !*done) {
                *done = true;
                act();
            }
            return 0;
        });
    };

    // Between the run's read and its write.
    SET(w.file.find("uid-Anna")->record.ort, "Potsdam");
    onFirst("PUT", [&] { ASSERT_TRUE(otherSetsPhone("uid-Anna", "0171 1")); });
    SyncReport r = w.sync();
    EXPECT_FALSE(r.failed) << lines(r);
    EXPECT_EQ(field("uid-Anna", &AddressRecord::telefon), "0171 1") << lines(r);
    EXPECT_EQ(field("uid-Anna", &AddressRecord::ort), "Potsdam");

    // Right after the run's own write of the same card.
    SET(w.file.find("uid-Bernd")->record.ort, "Cottbus");
    bool put = false;
    w.proxy->setFault([&](int, const std::string& m) {
        std::lock_guard<std::mutex> lock(mutex);
        if (m == "PUT") put = true;
        else if (m == "REPORT" && put) {
            put = false;
            EXPECT_TRUE(otherSetsPhone("uid-Bernd", "0171 2"));
        }
        return 0;
    });
    r = w.sync();
    EXPECT_FALSE(r.failed) << lines(r);
    w.proxy->setFault([](int, const std::string&) { return 0; });
    r = w.sync();
    EXPECT_FALSE(r.failed) << lines(r);
    EXPECT_EQ(field("uid-Bernd", &AddressRecord::telefon), "0171 2") << lines(r);
    EXPECT_EQ(field("uid-Bernd", &AddressRecord::ort), "Cottbus");

    // Deleted here while the other client changes it: the refused DELETE
    // is said as such, and the next run brings the card back.
    w.file.find("uid-Anna")->record.geloescht = 1;
    onFirst("DELETE", [&] { ASSERT_TRUE(otherSetsPhone("uid-Anna", "0171 4")); });
    r = w.sync();
    EXPECT_FALSE(r.failed) << lines(r);
    EXPECT_NE(lines(r).find("nicht gelöscht: auf dem Server inzwischen geändert"), std::string::npos) << lines(r);
    EXPECT_EQ(lines(r).find("auf dem Server gelöscht"), std::string::npos) << lines(r);
    w.proxy->setFault([](int, const std::string&) { return 0; });
    r = w.sync();
    EXPECT_FALSE(isDeleted(w.file.find("uid-Anna")->record)) << lines(r);
    EXPECT_EQ(field("uid-Anna", &AddressRecord::telefon), "0171 4");

    // Deleted there while the server forgot the token.
    ASSERT_EQ(other.remove(books[0], hrefOf("uid-Clara"), "").error, "");
    w.state.setToken(w.server.baseUrl + "sync/kein-stand");
    r = w.sync();
    EXPECT_FALSE(r.failed) << lines(r);
    EXPECT_TRUE(isDeleted(w.file.find("uid-Clara")->record)) << lines(r);
    EXPECT_FALSE(w.sync().changed);
}

// A run that fails (the server errs, is full, goes away, a card changes
// meanwhile) or is cut short before the file's or the state's write leaves
// both consistent: the next runs converge, no card twice, none lost.
struct Fault {
    const char* name;
    // Makes the case's fault for the proxy (see FaultProxy::Fault), afresh
    // for each case: a count kept in it starts from nothing whatever case
    // ran before in the same process.  Empty: the proxy passes all on.
    std::function<FaultProxy::Fault()> proxy;
    // 1: killed at the file's write; 2: at the state's commit; 3: between
    // the records' write and their UIDs' (the identity store's commit), so
    // that the file's next opening gives the appended records new UIDs; 4:
    // at the state's commit, and then the file changes again a field the
    // run had written to the server (the server's card is the run's own,
    // not a change that conflicts).
    int dieAt = 0;
};

class SyncFault : public fixtures::TempDirTest, public ::testing::WithParamInterface<std::tuple<DavKind, int>> {};

const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = [] {
        std::vector<Fault> t;
        // A fault that keeps no count of its own.
        const auto fixed = [](FaultProxy::Fault f) { return [f] { return f; }; };
        // The server gone from each request of the run on (it makes nine):
        // as if the run had been killed there.
        for (int k = 1; k <= 9; ++k)
            t.push_back({"gone", fixed([k](int n, const std::string&) { return n >= k ? -1 : 0; })});
        for (int k = 1; k <= 6; ++k)
            t.push_back({"500", fixed([k](int n, const std::string&) { return n == k ? 500 : 0; })});
        t.push_back({"503", fixed([](int, const std::string&) { return 503; })});
        t.push_back({"507", fixed([](int, const std::string& m) { return m == "PUT" ? 507 : 0; })});
        // A card changed meanwhile, for each of the run's five uploads: a new
        // card, a changed one, one deleted there and changed here …
        for (int k = 1; k <= 5; ++k)
            t.push_back({"412", [k] {
                             return FaultProxy::Fault(
                                 [k, puts = std::make_shared<std::atomic<int>>(0)](int, const std::string& m) {
                                     return m == "PUT" && ++*puts == k ? 412 : 0;
                                 });
                         }});
        t.push_back({"killed at the file's write", nullptr, 1});
        t.push_back({"killed at the state's commit", nullptr, 2});
        t.push_back({"killed before the appended records' UIDs", nullptr, 3});
        t.push_back({"killed at the state's commit, the file changed again", nullptr, 4});
        return t;
    }();
    return table;
}

struct Killed {};

// The proxy is on loopback and answers at once: a lost connection is
// tried again as often as the program would, but after moments, not the
// seconds a server on the network is given.
Policy quickRetries() {
    Policy p;
    p.retryPause = std::chrono::milliseconds(5);
    return p;
}

TEST_P(SyncFault, TheNextRunsConverge) {
    const Fault& f = faults()[static_cast<std::size_t>(std::get<1>(GetParam()))];
    SCOPED_TRACE(f.name);
    World w(quickRetries());
    if (const std::string why = w.start(std::get<0>(GetParam()), dir, true); !why.empty()) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_NO_FATAL_FAILURE(w.prepareChanges());

    const int offset = w.proxy->count.load();
    std::atomic<bool> faulted{false};
    if (f.proxy)
        w.proxy->setFault([&, fault = f.proxy()](int n, const std::string& m) {
            const int what = fault(n - offset, m);
            if (what != 0) faulted = true;
            return what;
        });
    SyncOptions o;
    if (f.dieAt == 0) {
        synchronise(w.client, w.book, w.account, w.state, w.file, o);
        EXPECT_TRUE(faulted) << "the run made fewer requests than the fault waits for";
    } else {
        // Killed: the run ends at the write, nothing behind it happens.
        class DyingState : public SyncState {
        public:
            explicit DyingState(SyncState& s, bool die) : s_(s), die_(die) {}
            bool account(Account& out) override { return s_.account(out); }
            std::string token() override { return s_.token(); }
            std::vector<SharedCard> cards() override { return s_.cards(); }
            int commit(const Account& a, const std::string& t, const std::vector<SharedCard>& p,
                       const std::vector<std::string>& r) override {
                if (die_) throw Killed{};
                return s_.commit(a, t, p, r);
            }
            int expect(const std::vector<LocalCard>& added) override { return s_.expect(added); }
            std::vector<LocalCard> expected() override { return s_.expected(); }
            int sending(const std::vector<SentCard>& cards) override { return s_.sending(cards); }
            std::vector<SentCard> sent() override { return s_.sent(); }

        private:
            SyncState& s_;
            bool die_;
        } dying(w.state, f.dieAt == 2 || f.dieAt == 4);
        class DyingFile : public LocalBook {
        public:
            DyingFile(MemoryBook& b, int dieAt) : b_(b), dieAt_(dieAt) {}
            int cards(std::vector<LocalCard>& out) override { return b_.cards(out); }
            int apply(const std::vector<LocalCard>& c, const std::vector<LocalCard>& a,
                      std::vector<std::string>& skipped) override {
                if (dieAt_ == 1) throw Killed{};
                if (dieAt_ == 3) {
                    EXPECT_FALSE(a.empty()) << "the run appends nothing";
                    std::vector<LocalCard> fresh = a;
                    for (LocalCard& x : fresh) x.uid = "neu-beim-Öffnen-" + x.uid;
                    b_.apply(c, fresh, skipped);
                    throw Killed{};
                }
                return b_.apply(c, a, skipped);
            }
            std::string newUid() override { return b_.newUid(); }
            int adopt(const std::string& from, const std::string& to) override { return b_.adopt(from, to); }

        private:
            MemoryBook& b_;
            int dieAt_;
        } dyingFile(w.file, f.dieAt);
        EXPECT_THROW(synchronise(w.client, w.book, w.account, dying, dyingFile, o), Killed);
        if (f.dieAt == 4) {
            w.annaTown = "Cottbus";
            SET(w.file.find("uid-Anna")->record.ort, w.annaTown);
        }
    }
    w.proxy->setFault([](int, const std::string&) { return 0; });
    w.expectConverged();
}

INSTANTIATE_TEST_SUITE_P(Table, SyncFault,
                         ::testing::Combine(::testing::Values(DavKind::Radicale, DavKind::Xandikos),
                                            ::testing::Range(0, static_cast<int>(faults().size()))),
                         [](const auto& info) {
                             const int k = std::get<1>(info.param);
                             std::string n = faults()[static_cast<std::size_t>(k)].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return std::string(fixtures::davKindName(std::get<0>(info.param))) + "_" + n + "_" +
                                    std::to_string(k);
                         });


// The sync's tables that cannot be opened say why in German, as the
// identity store does, never in SQLite's words: here a file on a
// read-only medium (a tmpfs of the test's own, as root) with no store yet.
class DbStateOn : public fixtures::TempDirTest {};

TEST_F(DbStateOn, AReadOnlyMediumSaysWhyInGerman) {
    const fs::path disk = dir / "klein";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs of our own";
    fixtures::writeAddressFile(disk / "A.ADB", {makeRecord(fixtures::sampleAddress())});
    const bool readOnly = ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
    std::string error;
    int opened = 0;
    if (readOnly) {
        DbState state;
        opened = state.open((disk / "A.ADB").string());
        error = state.error().message();
    }
    ::umount2(disk.c_str(), MNT_DETACH);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(opened, EIO);
    EXPECT_EQ(error, "die Abgleichsdaten können nicht geöffnet werden (der Datenträger ist schreibgeschützt)");
}

}  // namespace
