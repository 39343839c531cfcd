// "kartolin sync" as a user runs it: a Radicale on this machine, the
// password in ~/.netrc, a phone (vdirsyncer) on the same address book.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "platform/ansi.h"
#include "tests/support/dav_servers.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out, err;
};

class SyncCommand : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (const std::string why = server.start(fixtures::DavKind::Radicale, dir / "server"); !why.empty()) {
            if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why;
        }
        fs::create_directories(dir / "home");
        fixtures::writeText(dir / "home" / ".netrc",
                            "machine 127.0.0.1 login " + server.user + " password " + server.password + "\n");
        ::chmod((dir / "home" / ".netrc").c_str(), 0600);
    }

    // Runs "kartolin sync ARGS" without a terminal (in a session of its
    // own), $HOME the test's.
    Result sync(const std::vector<std::string>& args) {
        std::string line = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' setsid -w '" +
                           KARTOLIN_BINARY_DIR + "/kartolin' sync";
        for (const std::string& a : args) line += " '" + a + "'";
        line += " </dev/null >.out 2>.err";
        const int raw = std::system(line.c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fixtures::readText(dir / ".out"),
                 fixtures::readText(dir / ".err")};
        return r;
    }

    fs::path phoneFile(fixtures::Phone& phone, const std::string& needle) {
        for (const auto& e : fs::directory_iterator(phone.folder))
            if (fixtures::readText(e.path()).find(needle) != std::string::npos) return e.path();
        return {};
    }

    fixtures::DavServer server;
};


// The first run names the server and the user; the cards appear on the
// phone; the phone's change comes back; the file's change goes up into the
// phone's own card, whose photo and X- property stay; nothing to do is
// exit 0.
TEST_F(SyncCommand, KeepsTheFileAndThePhoneInStep) {
    fixtures::writeAddressFile(dir / "ADRESSEN.ADB",
                               {fixtures::makeRecord({"Frau", "Alt", "Anna", "Hauptstr. 1", "D", "10115", "Berlin",
                                                      "030 1", ""}),
                                fixtures::makeRecord({"Herrn", "Bauer", "Bernd", "Ring 2", "D", "80331", "München",
                                                      "089 2", "Kollege"})});
    Result r = sync({"--url=" + server.baseUrl, "--user=" + server.user, "ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: hochgeladen (neu)"), std::string::npos) << r.out;

    fixtures::Phone phone(server, dir / "phone");
    ASSERT_EQ(phone.sync(), "");
    const fs::path anna = phoneFile(phone, "Alt;Anna");
    ASSERT_FALSE(anna.empty());
    ASSERT_FALSE(phoneFile(phone, "Bauer;Bernd").empty());

    // The phone gives Anna another number, a photo and a ringtone.
    std::string text = fixtures::readText(anna);
    const std::size_t tel = text.find("TEL");
    ASSERT_NE(tel, std::string::npos) << text;
    text = text.substr(0, tel) + "TEL:0171 9\r\nX-RINGTONE:Marimba\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n" +
           text.substr(text.find('\n', tel) + 1);
    fixtures::writeText(anna, text);
    ASSERT_EQ(phone.sync(), "");

    r = sync({"ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: geholt"), std::string::npos) << r.out;
    std::vector<AddressRecord> records = fixtures::readAddressFile(dir / "ADRESSEN.ADB");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(fieldText(records[0].telefon), "0171 9");

    r = sync({"ADRESSEN.ADB"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // The town changes in the file (as the window would write it).
    std::memset(records[0].ort, 0, sizeof records[0].ort);
    std::strcpy(records[0].ort, "Potsdam");
    fixtures::writeAddressFile(dir / "ADRESSEN.ADB", records);
    r = sync({"ADRESSEN.ADB"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Anna Alt: hochgeladen"), std::string::npos) << r.out;
    ASSERT_EQ(phone.sync(), "");
    text = fixtures::readText(anna);
    EXPECT_NE(text.find("Potsdam"), std::string::npos) << text;
    EXPECT_NE(text.find("X-RINGTONE:Marimba"), std::string::npos) << text;
    EXPECT_NE(text.find("PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo="), std::string::npos) << text;
    std::size_t cards = 0;
    for (const auto& e : fs::directory_iterator(phone.folder)) cards += e.is_regular_file();
    EXPECT_EQ(cards, 2u);
}

// What the command refuses before it goes to the network: a password on
// the command line, a netrc others can read (with no terminal to ask on),
// a file never synchronised without an address, plain HTTP to another
// machine.
TEST_F(SyncCommand, RefusesWhatIsUnsafeOrIncomplete) {
    fixtures::writeAddressFile(dir / "A.ADB", {fixtures::makeRecord(fixtures::sampleAddress())});
    const struct {
        std::vector<std::string> args;
        const char* says;
        ::mode_t netrc;
    } cases[] = {
        {{"--password=geheim", "A.ADB"}, "nie auf der Befehlszeile", 0600},
        {{"A.ADB"}, "noch nie abgeglichen", 0600},
        {{"--url=http://dav.example.org/", "A.ADB"}, "--insecure-http", 0600},
        {{"--url=" + server.baseUrl, "A.ADB"}, "können auch andere lesen", 0644},
        {{"--url=" + server.baseUrl, "FEHLT.ADB"}, "FEHLT.ADB", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ::chmod((dir / "home" / ".netrc").c_str(), c.netrc);
        const Result r = sync(c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
