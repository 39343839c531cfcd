// Whole synchronisation runs between a file (here in memory) and a real
// server (Radicale, Xandikos), with vdirsyncer as the phone that edits the
// same address book through a folder of vCards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/ansi.h"
#include "sync/engine.h"
#include "sync/merge.h"
#include "sync/vcard_patch.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"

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
        return 0;
    }

private:
    Account account_;
    std::string token_;
    std::map<std::string, SharedCard> cards_;
};

class MemoryBook : public LocalBook {
public:
    int cards(std::vector<LocalCard>& out) override {
        out = records;
        return 0;
    }
    int apply(const std::vector<LocalCard>& changed, const std::vector<LocalCard>& added) override {
        for (const LocalCard& c : changed)
            for (LocalCard& r : records)
                if (r.uid == c.uid) r.record = c.record;
        records.insert(records.end(), added.begin(), added.end());
        return 0;
    }
    std::string newUid() override { return "zweite-" + std::to_string(++uids_); }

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

class SyncRun : public fixtures::TempDirTest, public ::testing::WithParamInterface<DavKind> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (const std::string why = server.start(GetParam(), dir / "server"); !why.empty()) {
            if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why;
        }
        http.setLogin(server.baseUrl, server.user, server.password);
        std::vector<AddressBook> books;
        std::string error;
        ASSERT_TRUE(client.discover(server.baseUrl, books, error)) << error;
        book = books.front();
        account = {server.baseUrl, server.user, book.url};
    }

    SyncReport sync(bool dryRun = false) {
        SyncOptions o;
        o.dryRun = dryRun;
        return synchronise(client, book, account, state, file, o);
    }

    static std::string lines(const SyncReport& r) {
        std::string s;
        for (const ReportLine& l : r.lines) s += l.card + ": " + l.what + "\n";
        return s + r.error;
    }

    fixtures::DavServer server;
    HttpSession http;
    CardDavClient client{http};
    AddressBook book;
    Account account;
    MemoryState state;
    MemoryBook file;
};

// Every way a card changes on one side, on the other or on both, in one
// round: file → server → phone → server → file, and both sides hold the
// same cards, none twice, none lost.
TEST_P(SyncRun, EveryKindOfChangeConverges) {
    const char* names[] = {"Anna", "Bernd", "Clara", "Dora", "Emil", "Frieda", "Gustav", "Ida"};
    for (const char* n : names) file.records.push_back({std::string("uid-") + n, makeRecord(person(n, "Muster"))});
    SyncReport first = sync();
    ASSERT_FALSE(first.failed) << lines(first);
    EXPECT_EQ(first.lines.size(), 8u) << lines(first);
    fixtures::Phone phone(server, dir / "phone");
    ASSERT_EQ(phone.sync(), "");

    // The file's side.
    file.records.push_back({"uid-Hanna", makeRecord(person("Hanna", "Neu"))});  // new here
    SET(file.find("uid-Anna")->record.ort, "Potsdam");                         // changed here
    SET(file.find("uid-Clara")->record.ort, "Köln");                           // both, other fields
    SET(file.find("uid-Dora")->record.ort, "Hamburg");                         // both, same field
    file.find("uid-Emil")->record.geloescht = 1;                                // deleted here
    file.find("uid-Gustav")->record.geloescht = 1;                              // deleted here, changed there
    SET(file.find("uid-Ida")->record.telefon, "089 7");                        // changed here, deleted there

    // The phone's side.
    auto edit = [&](const std::string& uid, const std::string& prop, const std::string& value) {
        const fs::path p = phoneFile(phone.folder, uid);
        ASSERT_FALSE(p.empty()) << uid;
        fixtures::writeText(p, withProperty(fixtures::readText(p), prop, value));
    };
    edit("uid-Bernd", "TEL", "0171 2");                         // changed there
    edit("uid-Clara", "TEL", "0171 3");
    edit("uid-Dora", "ADR", ";;Hauptstr. 1;Bremen;;10115;Deutschland");
    edit("uid-Gustav", "TEL", "0171 7");
    fs::remove(phoneFile(phone.folder, "uid-Frieda"));          // deleted there
    fs::remove(phoneFile(phone.folder, "uid-Ida"));
    const std::string photo = "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
    fixtures::writeText(phone.folder / "neu-vom-telefon.vcf",
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:vom-telefon\r\nN:Telefon;Tina;;;\r\nFN:Tina Telefon\r\n"
                        "TEL;TYPE=CELL:0160 1\r\nX-RINGTONE:Glocke\r\n" + photo + "\r\nEND:VCARD\r\n");
    ASSERT_EQ(phone.sync(), "");

    const SyncReport round = sync();
    ASSERT_FALSE(round.failed) << lines(round);
    EXPECT_TRUE(round.changed);
    ASSERT_EQ(phone.sync(), "");
    const SyncReport after = sync();
    EXPECT_FALSE(after.failed) << lines(after);
    EXPECT_FALSE(after.changed) << lines(after);
    EXPECT_TRUE(after.lines.empty()) << lines(after);

    // What the file holds now.
    auto field = [&](const std::string& uid, auto member) -> std::string {
        const LocalCard* c = file.find(uid);
        if (c == nullptr) return "(fehlt)";
        return utf8FromAnsi(fieldText(c->record.*member));
    };
    auto deleted = [&](const std::string& uid) { return file.find(uid) != nullptr && isDeleted(file.find(uid)->record); };
    EXPECT_EQ(field("uid-Anna", &AddressRecord::ort), "Potsdam");
    EXPECT_EQ(field("uid-Bernd", &AddressRecord::telefon), "0171 2");
    EXPECT_EQ(field("uid-Clara", &AddressRecord::ort), "Köln");
    EXPECT_EQ(field("uid-Clara", &AddressRecord::telefon), "0171 3");
    EXPECT_EQ(field("uid-Dora", &AddressRecord::ort), "Hamburg");
    EXPECT_NE(field("uid-Dora", &AddressRecord::bemerkung).find("Konflikt, Ort auf dem Server: Bremen"),
              std::string::npos) << lines(round);
    EXPECT_TRUE(deleted("uid-Emil"));
    EXPECT_TRUE(deleted("uid-Frieda")) << lines(round);
    EXPECT_FALSE(deleted("uid-Gustav"));
    EXPECT_EQ(field("uid-Gustav", &AddressRecord::telefon), "0171 7");
    EXPECT_FALSE(deleted("uid-Ida"));
    EXPECT_EQ(field("uid-Ida", &AddressRecord::telefon), "089 7");
    EXPECT_EQ(field("vom-telefon", &AddressRecord::name), "Telefon");
    EXPECT_EQ(field("vom-telefon", &AddressRecord::telefon), "0160 1");

    // The phone holds exactly the file's live cards, each once, as the file
    // has them; the phone's own card keeps its photo and X- property.
    std::map<std::string, AddressRecord> onPhone;
    for (const auto& e : fs::directory_iterator(phone.folder)) {
        const std::string text = fixtures::readText(e.path());
        const std::string uid = uidOfVCard(text);
        EXPECT_FALSE(onPhone.count(uid)) << uid << " twice";
        onPhone[uid] = recordOfVCard(text);
        if (uid == "vom-telefon") {
            EXPECT_NE(text.find("X-RINGTONE:Glocke"), std::string::npos) << text;
            EXPECT_NE(text.find("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"), std::string::npos) << text;
        }
    }
    std::size_t live = 0;
    for (const LocalCard& c : file.records) {
        if (isDeleted(c.record)) {
            EXPECT_FALSE(onPhone.count(c.uid)) << c.uid << " is deleted in the file but still on the phone";
            continue;
        }
        ++live;
        ASSERT_TRUE(onPhone.count(c.uid)) << c.uid << " is missing on the phone";
        EXPECT_TRUE(sameFields(onPhone[c.uid], c.record)) << c.uid << ": " << utf8FromAnsi(fieldText(onPhone[c.uid].bemerkung));
    }
    EXPECT_EQ(onPhone.size(), live);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRun, ::testing::Values(DavKind::Radicale, DavKind::Xandikos),
                         [](const auto& info) { return std::string(fixtures::davKindName(info.param)); });

}  // namespace
