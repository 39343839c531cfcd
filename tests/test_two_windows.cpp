// SPDX-License-Identifier: GPL-3.0-or-later
// Two copies of the window program on one address file, each a process of
// its own on an X server of the test's own (Xvfb, with openbox where
// installed), worked through tests/child_window.cpp: what the user typed is
// never replaced by the other's save, the question a save then asks lists
// the difference and each of its answers does what it says, and the cards
// of a file another program removed or renamed away are kept.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ansi.h"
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
    // Ends the program as its window closes; true when it ended cleanly
    // (also under the sanitizers, whose findings end it otherwise).
    bool quit() {
        (*this)("quit");
        process_.closeStdin();
        return process_.waitFor(seconds(60)) && WIFEXITED(process_.status()) && WEXITSTATUS(process_.status()) == 0;
    }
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
    EXPECT_TRUE(one->quit()) << one->errors();
    EXPECT_TRUE(two->quit()) << two->errors();
}

// The question over the other window's save, asked by each place that
// saves (Speichern, OK, Nächster and Abbruch with changes), and each of its answers:
// the file's records and bytes afterwards.  Abbrechen, Escape and the close
// box write nothing and leave the typed input in the dialog.
TEST_F(TwoWindows, EachAnswerToTheQuestionDoesWhatItSays) {
    enum Place { Speichern, Ok, Naechster, Abbruch };
    enum After { Mine, Theirs, Both, Nothing };
    const struct {
        const char* answer;  // as child_window takes it
        Place place;
        After after;
    } cases[] = {
        {"901", Ok, Mine},          {"902", Speichern, Theirs}, {"903", Naechster, Both},
        {"2", Speichern, Nothing},  {"escape", Ok, Nothing},    {"close", Abbruch, Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fixtures::writeAddressFile(file, cards);
        auto one = startWindow("one"), two = startWindow("two");
        ASSERT_TRUE(one->ready() && two->ready());
        (*two)("edit 6");
        (*two)("type 102 ZweiName");
        (*one)("edit 6");
        (*one)("type 102 EinsNeu");
        EXPECT_EQ((*one)("click 126"), SAVED + "\n");
        (*one)("cancel");
        const std::vector<unsigned char> saved = fixtures::readBytes(file);
        EXPECT_EQ((*two)("wait-status " + CHANGED_NOTE), "");

        (*two)("changed " + std::string(c.answer));
        const std::string listed = "listed: Name:  „EinsNeu“  /  „ZweiName“\n";
        std::string said;
        switch (c.place) {
            case Speichern: said = (*two)("click 126"); break;
            case Ok: said = (*two)("ok"); break;
            case Naechster:
            case Abbruch:
                (*two)("answer 6");  // "Änderungen speichern?": Ja
                said = (*two)(c.place == Naechster ? "click 122" : "click 2");
                break;
        }
        const bool asksFirst = c.place == Naechster || c.place == Abbruch;
        const std::string asked = (asksFirst ? std::string("box: Änderungen speichern?\n") : std::string()) + listed;
        const bool announced = c.place == Speichern && (c.after == Mine || c.after == Both);
        EXPECT_EQ(said, asked + (announced ? SAVED + "\n" : std::string()));

        std::vector<AddressRecord> expected = cards;
        std::strcpy(expected[5].name, c.after == Mine ? "ZweiName" : "EinsNeu");
        if (c.after == Both) {
            expected.push_back(expected[5]);
            std::strcpy(expected[20].name, "ZweiName");
        }
        EXPECT_EQ(fixtures::readBytes(file), fixtures::bytesOf(expected));
        if (c.after == Nothing) {
            EXPECT_EQ(fixtures::readBytes(file), saved);
            // Back in the dialog with what was typed.
            EXPECT_EQ((*two)("text 102"), "text: ZweiName\n");
            (*two)("answer 7");  // "Änderungen speichern?": Nein
            (*two)("cancel");
        } else if (c.place != Ok) {
            (*two)("cancel");
        }
        EXPECT_TRUE(one->quit()) << one->errors();
        EXPECT_TRUE(two->quit()) << two->errors();
    }
}

// Another program removes the open file, or renames it away: the window
// says so once, refuses a save into it with the same words and keeps the
// input, exports the cards it still has, and "Speichern unter" puts every
// record there, where the window goes on.
TEST_F(TwoWindows, TheCardsOfARemovedOrRenamedFileAreRescued) {
    const std::string gone = "box: Die Adressdatei " + file.string() +
                             " wurde von einem anderen Programm entfernt. Die Karten sind noch geöffnet: mit "
                             "„Speichern unter…“ sichern.\n";
    for (bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed away" : "removed");
        // An incomplete record behind the last whole one, and the cards'
        // identities beside the file: both the user's, both go along.
        const std::vector<unsigned char> tail(100, 'T'), store{'u', 'i', 'd', 's'};
        std::vector<unsigned char> before = fixtures::bytesOf(cards);
        before.insert(before.end(), tail.begin(), tail.end());
        fixtures::writeBytes(file, before);
        fixtures::writeBytes(dir / "adr.ADB.uid", store);
        const fs::path rescued = dir / (renamed ? "gerettet2.ADB" : "gerettet1.ADB");
        auto one = startWindow("one");
        ASSERT_TRUE(one->ready());
        (*one)("edit 6");
        (*one)("type 102 Eingabe");
        if (renamed)
            fs::rename(file, dir / "woanders.ADB");
        else
            fs::remove(file);
        EXPECT_EQ((*one)("wait-box"), gone);
        EXPECT_EQ((*one)("events 1200"), "") << "said once";
        EXPECT_EQ((*one)("click 126"), gone);
        EXPECT_EQ((*one)("text 102"), "text: Eingabe\n");
        (*one)("answer 7");  // "Änderungen speichern?": Nein
        (*one)("cancel");

        // The export reads the cards the window still has.
        const fs::path vcf = dir / (renamed ? "karten2.vcf" : "karten1.vcf");
        const std::string exported = (*one)("export " + vcf.string());
        EXPECT_EQ(exported.rfind("box: 20 Karten exportiert nach||" + vcf.string(), 0), 0u) << exported;
        const std::string cardsOut = readText(vcf);
        std::size_t begins = 0;
        for (std::size_t at = 0; (at = cardsOut.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++begins;
        EXPECT_EQ(begins, 20u);
        // Never over a file the user has.
        const fs::path taken = dir / "vorhanden.ADB";
        fixtures::writeBytes(taken, {'x'});
        EXPECT_EQ((*one)("saveas " + taken.string()),
                  "box: Datei konnte nicht unter dem neuen Namen gespeichert werden!\n");
        EXPECT_EQ(fixtures::readBytes(taken), (std::vector<unsigned char>{'x'}));
        (*one)("saveas " + rescued.string());
        EXPECT_EQ(fixtures::readBytes(rescued), before);
        EXPECT_EQ(fixtures::readBytes(dir / (rescued.filename().string() + ".uid")), store);
        EXPECT_FALSE(fs::exists(file));

        (*one)("edit 6");
        (*one)("type 102 Gerettet");
        (*one)("ok");
        std::vector<AddressRecord> expected = cards;
        std::strcpy(expected[5].name, "Gerettet");
        std::vector<unsigned char> after = fixtures::bytesOf(expected);
        after.insert(after.end(), tail.begin(), tail.end());
        EXPECT_EQ(fixtures::readBytes(rescued), after);
        EXPECT_EQ((*one)("events 1200"), "");
        EXPECT_TRUE(one->quit()) << one->errors();
    }
}

// "Etiketten drucken" into a PDF file that exists asks first: Nein keeps
// the file, Ja replaces it.
TEST_F(TwoWindows, LabelsAskBeforeReplacingAnExistingPdf) {
    const fs::path pdf = dir / "etiketten.pdf";
    fixtures::writeBytes(pdf, {'a', 'l', 't'});
    auto one = startWindow("one");
    ASSERT_TRUE(one->ready());
    const std::string question = "box: Die Datei||" + pdf.string() + "||existiert bereits. Ersetzen?\n";
    (*one)("answer 7");
    EXPECT_EQ((*one)("labels " + pdf.string()), question);
    EXPECT_EQ(fixtures::readBytes(pdf), (std::vector<unsigned char>{'a', 'l', 't'}));
    (*one)("answer 6");
    const std::string said = (*one)("labels " + pdf.string());
    EXPECT_EQ(said.rfind(question, 0), 0u) << said;
    EXPECT_NE(said.find("box: 20 Etiketten"), std::string::npos) << said;
    const std::vector<unsigned char> now = fixtures::readBytes(pdf);
    EXPECT_EQ(std::string(now.begin(), now.begin() + std::min<std::size_t>(now.size(), 5)), "%PDF-");
    EXPECT_TRUE(one->quit()) << one->errors();
}

}  // namespace
