// SPDX-License-Identifier: GPL-3.0-or-later
// Two copies of the window program on one address file, each a process of
// its own on an X server of the test's own (Xvfb, with openbox where
// installed), worked through tests/child_window.cpp: what the user typed is
// never replaced by the other's save, the question a save then asks lists
// the difference and each of its answers does what it says, and the cards
// of a file another program removed or renamed away are kept.
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ansi.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::findProgram;
using fixtures::oldCard;
using fixtures::Process;
using fixtures::readText;
using std::chrono::seconds;

namespace {

const std::string CHANGED_NOTE = "Die angezeigte Karte wurde von einem anderen Programm geändert.";
const std::string SAVED = "box: Datensatz wurde gespeichert.";

// One window program, worked command by command.
class Window {
public:
    Window(const fs::path& file, const std::string& display, const fs::path& dir, const std::string& name)
        : err_(dir / (name + ".err")),
          process_({KARTOLIN_TEST_BINARY_DIR "/child_window", file.string()},
                   {.env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "HOME=" + dir.string(),
                            "XDG_CONFIG_HOME=" + (dir / "cfg").string()},
                    .pipeStdin = true,
                    .pipeStdout = true,
                    .stderrFile = err_,
                    .cwd = dir}) {
        ready_ = process_.started() && process_.readOutput(seconds(60), "ready\n").find("ready\n") != std::string::npos;
        seen_ = process_.output().size();
    }
    bool ready() const { return ready_; }
    std::string errors() const { return readText(err_); }

    // What the program said while it carried out `command`.
    std::string operator()(const std::string& command) {
        const std::string marker = "done " + std::to_string(++commands_) + "\n";
        if (!process_.write(command + "\n")) return "(the program is gone)";
        process_.readOutput(seconds(90), marker);
        const std::string& out = process_.output();
        const std::size_t at = out.find(marker, seen_);
        if (at == std::string::npos) return "(no answer to \"" + command + "\"): " + out.substr(seen_);
        std::string said = out.substr(seen_, at - seen_);
        seen_ = at + marker.size();
        return said;
    }

private:
    fs::path err_;
    Process process_;
    bool ready_ = false;
    std::size_t seen_ = 0;
    int commands_ = 0;
};

class TwoWindows : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        const auto xvfb = findProgram("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        const std::string why = server.start(*xvfb, dir);
        if (!why.empty()) GTEST_SKIP() << why;
        startWindowManager();
        for (int i = 1; i <= 20; ++i) cards.push_back(oldCard(i));
        fixtures::writeAddressFile(file, cards);
    }
    void TearDown() override {
        windowManager.reset();
        server.stop();
        TempDirTest::TearDown();
    }
    // openbox, once it manages the screen (xprop tells); none where either
    // is missing: the windows then go without one.
    void startWindowManager() {
        const auto openbox = findProgram("openbox"), xprop = findProgram("xprop");
        if (!openbox || !xprop) return;
        windowManager = std::make_unique<Process>(
            std::vector<std::string>{openbox->string(), "--sm-disable"},
            Process::Options{.env = {"DISPLAY=" + server.display}, .stderrFile = dir / "openbox.err"});
        const auto end = std::chrono::steady_clock::now() + seconds(40);
        while (std::chrono::steady_clock::now() < end && !windowManager->waitFor(std::chrono::milliseconds(0))) {
            Process::Options o{.env = {"DISPLAY=" + server.display}, .pipeStdout = true};
            Process p({xprop->string(), "-root", "_NET_SUPPORTING_WM_CHECK"}, o);
            const std::string said = p.readOutput(seconds(20));
            p.waitFor(seconds(5));
            if (said.find("window id") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "openbox did not start: " << readText(dir / "openbox.err");
    }
    std::unique_ptr<Window> startWindow(const std::string& name) {
        auto w = std::make_unique<Window>(file, server.display, dir, name);
        EXPECT_TRUE(w->ready()) << name << " did not start: " << w->errors();
        return w;
    }
    std::vector<AddressRecord> onDisk() const { return fixtures::readAddressFile(file); }

    fixtures::XServer server;
    std::unique_ptr<Process> windowManager;
    const fs::path file = dir / "adr.ADB";
    std::vector<AddressRecord> cards;
};

// Both windows show one record; the second types into one field and the
// first saves another value into it and a change into a second field.  The
// second window keeps what it typed, takes the other change into the field
// it did not touch, says so in the status line, and its save asks, listing
// only the field both changed.  In each field.
TEST_F(TwoWindows, TypedInputIsKeptAgainstTheOtherWindowsSaveInEachField) {
    const struct {
        int edit;
        const char* field;  // as the question lists it
        const char* theirs;
        const char* mine;
        char* (*of)(AddressRecord&);
    } fields[] = {
        {101, "Anrede", "Herr", "Frau Dr.", [](AddressRecord& r) { return r.anrede; }},
        {102, "Name", "EinsNeu", "ZweiName", [](AddressRecord& r) { return r.name; }},
        {103, "Vorname", "Berta", "Clara", [](AddressRecord& r) { return r.vorname; }},
        {104, "Straße", "Neuer Weg 1", "Gasse 2", [](AddressRecord& r) { return r.strasse; }},
        {105, "Land", "AT", "CH", [](AddressRecord& r) { return r.land; }},
        {106, "Plz", "4711", "8000", [](AddressRecord& r) { return r.plz; }},
        {107, "Ort", "Wien", "Zürich", [](AddressRecord& r) { return r.ort; }},
        {108, "Tel.", "0222", "0333", [](AddressRecord& r) { return r.telefon; }},
        {109, "Bemerkung", "neu", "meine", [](AddressRecord& r) { return r.bemerkung; }},
    };
    auto one = startWindow("one"), two = startWindow("two");
    ASSERT_TRUE(one->ready() && two->ready());
    int record = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        ++record;
        // The second field the first window changes: one the second never touches.
        const int other = f.edit == 107 ? 102 : 107;
        const std::string otherValue = "Andere" + std::to_string(record);
        EXPECT_EQ((*two)("edit " + std::to_string(record)), "");
        EXPECT_EQ((*two)("type " + std::to_string(f.edit) + " " + f.mine), "");
        EXPECT_EQ((*one)("edit " + std::to_string(record)), "");
        (*one)("type " + std::to_string(f.edit) + " " + f.theirs);
        (*one)("type " + std::to_string(other) + " " + otherValue);
        EXPECT_EQ((*one)("click 126"), SAVED + "\n");
        (*one)("cancel");

        EXPECT_EQ((*two)("wait-status " + CHANGED_NOTE), "");
        EXPECT_EQ((*two)("text " + std::to_string(f.edit)), "text: " + std::string(f.mine) + "\n");
        EXPECT_EQ((*two)("text " + std::to_string(other)), "text: " + otherValue + "\n");
        (*two)("changed 901");
        EXPECT_EQ((*two)("click 126"),
                  "listed: " + std::string(f.field) + ":  „" + f.theirs + "“  /  „" + f.mine + "“\n" + SAVED + "\n");
        (*two)("cancel");

        std::vector<AddressRecord> now = onDisk();
        ASSERT_EQ(now.size(), 20u);
        AddressRecord& r = now[std::size_t(record - 1)];
        EXPECT_EQ(utf8FromAnsi(f.of(r)), f.mine);
        EXPECT_EQ(std::string(other == 102 ? r.name : r.ort), otherValue);
    }
    (*one)("quit");
    (*two)("quit");
}

}  // namespace
