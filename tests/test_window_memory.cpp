// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs: its place, size and maximised state,
// and the files opened last in "&Datei"; the file that keeps them, read
// whatever state it is in and written whole by several programs at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/address_app.h"
#include "app/main_window.h"
#include "settings/window_memory.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MemoryFile : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        path = windowMemoryPath();
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        TempDirTest::TearDown();
    }
    void store(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string path;
};

// The profile (win.ini) and the window's memory are found in one folder by
// one rule: XDG_CONFIG_HOME where it is an absolute path, else ~/.config
// where HOME is one, else none.  A relative path names a folder under the
// current directory, which moves; both files there are passed over.
TEST_F(MemoryFile, TheProfileAndTheWindowsMemoryShareOneConfigurationFolder) {
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> oldHome = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const fs::path xdgFolder = dir / "xdg" / "kartolin", homeFolder = dir / "home" / ".config" / "kartolin";
    const std::string xdg = (dir / "xdg").string(), home = (dir / "home").string();
    const struct {
        const char* what;
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* found;  // "xdg", "home" or "keiner"
    } cases[] = {
        {"XDG_CONFIG_HOME absolute", xdg.c_str(), home.c_str(), "xdg"},
        {"XDG_CONFIG_HOME relative", "xdg", home.c_str(), "home"},
        {"XDG_CONFIG_HOME empty", "", home.c_str(), "home"},
        {"XDG_CONFIG_HOME unset", nullptr, home.c_str(), "home"},
        {"HOME relative", nullptr, "home", "keiner"},
        {"HOME empty", nullptr, "", "keiner"},
        {"HOME unset", nullptr, nullptr, "keiner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [folder, value] : {std::pair{xdgFolder, "xdg"}, std::pair{homeFolder, "home"}}) {
            fs::create_directories(folder);
            std::ofstream(folder / "win.ini") << "[windows]\nport=" << value << "\n";
        }
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        char value[80];
        GetProfileString("windows", "port", "keiner", value, sizeof value);
        const std::string memory = windowMemoryPath();
        oldHome ? setenv("HOME", oldHome->c_str(), 1) : unsetenv("HOME");
        const std::string want = c.found;
        EXPECT_EQ(value, want);
        EXPECT_EQ(memory, want == "xdg"    ? (xdgFolder / "fenster.conf").string()
                          : want == "home" ? (homeFolder / "fenster.conf").string()
                                           : "");
    }
}

// Whatever is under the name, the start gets what makes sense of it and the
// starting values for the rest; nothing hangs on a pipe.
TEST_F(MemoryFile, ADamagedOrStrangeFileGivesWhatMakesSenseAndDefaults) {
    EXPECT_EQ(path, (dir / "config" / "kartolin" / "fenster.conf").string());
    const struct {
        const char* what;
        std::string text;
        bool placeKnown;
        int x, width;
        bool maximized;
        std::vector<std::string> files;
    } cases[] = {
        {"missing", "", false, 0, 0, false, {}},
        {"binary garbage", std::string("\x01\xff\0place\n=\n", 12), false, 0, 0, false, {}},
        {"as written", "place=-20,30,640,420\nmaximized=1\nfile=/a/B.ADB\nfile=/a/C.ADB\n", true, -20, 640, true,
         {"/a/B.ADB", "/a/C.ADB"}},
        {"place cut short", "place=10,20,30\nmaximized=1\n", false, 0, 0, true, {}},
        {"place out of all bounds", "place=10,20,0,400\nplace=1,2,99999999,5\n", false, 0, 0, false, {}},
        {"CR LF, junk after a number", "place=5,6,700,500\r\nmaximized=yes\r\nplace=1x,2,3,4\n", true, 5, 700, false, {}},
        {"relative, doubled and too many files",
         "file=ADR.ADB\nfile=/1\nfile=/2\nfile=/1\nfile=\nfile=/3\nfile=/4\nfile=/5\n", false, 0, 0, false,
         {"/1", "/2", "/3", "/4"}},
        {"last line cut off by the size limit", "file=/kept\nfile=/" + std::string(20000, 'x'), false, 0, 0, false,
         {"/kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (!c.text.empty()) store(c.text);
        const WindowMemory m = readWindowMemory(path);
        EXPECT_EQ(m.placeKnown, c.placeKnown);
        if (c.placeKnown) {
            EXPECT_EQ(m.x, c.x);
            EXPECT_EQ(m.width, c.width);
        }
        EXPECT_EQ(m.maximized, c.maximized);
        EXPECT_EQ(m.recentFiles, c.files);
    }
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(readWindowMemory(path).recentFiles.empty());
    // Nothing is written through the pipe: the name stays a pipe.
    EXPECT_NE(writeWindowMemory(path, WindowMemory{}), 0);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What is written is read back as it was, in a folder made for it.
TEST_F(MemoryFile, WrittenAndReadBackInAFolderMadeForIt) {
    WindowMemory m;
    m.placeKnown = true;
    m.x = 12;
    m.y = -34;
    m.width = 800;
    m.height = 600;
    m.maximized = true;
    for (const char* f : {"/d/A.ADB", "/d/B.ADB", "/d/A.ADB", "/d/Büro & Co.ADB", "/d/C.ADB", "/d/D.ADB"})
        rememberRecentFile(m, f);
    EXPECT_EQ(m.recentFiles, (std::vector<std::string>{"/d/D.ADB", "/d/C.ADB", "/d/Büro & Co.ADB", "/d/A.ADB"}));
    ASSERT_EQ(writeWindowMemory(path, m), 0);
    const WindowMemory back = readWindowMemory(path);
    EXPECT_TRUE(back.placeKnown);
    EXPECT_EQ(back.x, 12);
    EXPECT_EQ(back.y, -34);
    EXPECT_EQ(back.width, 800);
    EXPECT_EQ(back.height, 600);
    EXPECT_TRUE(back.maximized);
    EXPECT_EQ(back.recentFiles, m.recentFiles);
    struct stat st;
    ASSERT_EQ(::stat((dir / "config" / "kartolin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Several programs changing the memory at once: a reader never finds a
// torn file, and no program's change is lost to another's.
TEST_F(MemoryFile, SeveralProgramsAtOnceNeitherTearNorLoseAChange) {
    ASSERT_EQ(writeWindowMemory(path, WindowMemory{}), 0);
    constexpr int WRITERS = 4, CHANGES = 150;
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < CHANGES; ++i)
                failed |= updateWindowMemory(path, [w](WindowMemory& m) {
                    // The place's x counts the changes of all programs.
                    m.placeKnown = true;
                    m.x += 1;
                    m.width = m.height = 100;
                    rememberRecentFile(m, "/w" + std::to_string(w) + ".ADB");
                });
            ::_exit(failed == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int reads = 0, torn = 0;
    for (;;) {
        bool running = false;
        for (pid_t pid : writers) running |= ::waitpid(pid, nullptr, WNOHANG) == 0;
        // A whole file ends with its last line and holds every line it
        // always has.
        const std::string text = readText(path);
        ++reads;
        if (text.empty() || text.back() != '\n' || text.find("maximized=0\n") == std::string::npos) ++torn;
        if (!running) break;
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const WindowMemory end = readWindowMemory(path);
    EXPECT_EQ(end.x, WRITERS * CHANGES);
    EXPECT_EQ(end.recentFiles.size(), std::size_t(WRITERS));
}

class WindowMemoryTest : public MemoryFile {
protected:
    void SetUp() override {
        MemoryFile::SetUp();
        for (const char* name : {"A.ADB", "B.ADB", "C.ADB", "D.ADB", "E & F.ADB"})
            fixtures::writeAddressFile(dir / name, {fixtures::makeRecord(fixtures::sampleAddress())});
    }
    void TearDown() override {
        closeWindow();
        MemoryFile::TearDown();
    }
    TMyWindow& openWindow() {
        app = std::make_unique<TAddressApp>("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
        app->InitInstance();
        return *static_cast<TMyWindow*>(app->MainWindow);
    }
    void closeWindow() {
        if (app && app->MainWindow) app->MainWindow->ShutDownWindow();
        app.reset();
        testseam::processEvents();
    }
    void openFile(TMyWindow& w, const char* name) {
        testseam::answerFileDialog(SD_FILEOPEN, name);
        testseam::chooseMenuItem(w, CM_OPEN);
    }
    static testseam::Rect placeOf(TMyWindow& w, bool* maximized = nullptr) {
        WINDOWPLACEMENT p;
        EXPECT_TRUE(GetWindowPlacement(w.HWindow, &p));
        if (maximized) *maximized = p.showCmd == SW_SHOWMAXIMIZED;
        const RECT& r = p.rcNormalPosition;
        return {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    std::unique_ptr<TAddressApp> app;
};

// The window opens where the last one was closed, maximised again if it
// was; a place no screen shows any more, or a size larger than the screen,
// is brought onto the screen.
TEST_F(WindowMemoryTest, TheWindowOpensWhereItWasAndAlwaysOnTheScreen) {
    const testseam::Rect screen = testseam::availableScreenArea();
    ASSERT_GT(screen.width, 400);
    const std::string screenSized =
        "place=151,140," + std::to_string(screen.width) + "," + std::to_string(screen.height) + "\n";
    const struct {
        const char* what;
        std::string kept;
        bool onlyOnScreen;  // the place itself cannot be kept
        testseam::Rect place;
        bool maximized;
    } cases[] = {
        {"as kept", "place=50,60,400,300\n", false, {50, 60, 400, 300}, false},
        {"maximised, with its normal place", "place=40,30,410,310\nmaximized=1\n", false, {40, 30, 410, 310}, true},
        {"off every screen", "place=9000,7000,400,300\n", true, {0, 0, 400, 300}, false},
        {"larger than the screen", "place=0,0,20000,20000\n", true, {0, 0, screen.width, screen.height}, false},
        // The status line off the screen after a change of its scale.
        {"the screen's size, moved in", screenSized, true, {0, 0, screen.width, screen.height}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.kept);
        TMyWindow& w = openWindow();
        bool maximized = false;
        const testseam::Rect p = placeOf(w, &maximized);
        EXPECT_EQ(maximized, c.maximized);
        if (c.onlyOnScreen) {
            // The size as kept, or the screen's less the window's frame.
            EXPECT_LE(p.width, c.place.width);
            EXPECT_GE(p.width, c.place.width - 40);
            EXPECT_LE(p.height, c.place.height);
            EXPECT_GE(p.height, c.place.height - 60);
            EXPECT_GE(p.x, screen.x);
            EXPECT_GE(p.y, screen.y);
            EXPECT_LE(p.x + p.width, screen.x + screen.width);
            EXPECT_LE(p.y + p.height, screen.y + screen.height);
        } else {
            EXPECT_EQ(p.width, c.place.width);
            EXPECT_EQ(p.height, c.place.height);
            EXPECT_EQ(p.x, c.place.x);
            EXPECT_EQ(p.y, c.place.y);
        }
        closeWindow();
    }
    // Moved and made smaller (not maximised): the next run has it so.
    TMyWindow& w = openWindow();
    WINDOWPLACEMENT moved;
    moved.showCmd = SW_SHOWNORMAL;
    moved.rcNormalPosition = {70, 80, 70 + 380, 80 + 290};
    ASSERT_TRUE(SetWindowPlacement(w.HWindow, &moved));
    closeWindow();
    const WindowMemory kept = readWindowMemory(path);
    EXPECT_EQ((std::vector<int>{kept.x, kept.y, kept.width, kept.height}), (std::vector<int>{70, 80, 380, 290}));
    EXPECT_FALSE(kept.maximized);
}

// The list comes back as the user left it: its columns' widths, the
// column it was sorted by, the other way round too, and the card pane's
// width beside it.
TEST_F(WindowMemoryTest, TheListKeepsItsColumnsAndItsOrder) {
    std::vector<AddressRecord> cards;
    for (const char* name : {"Bach", "Adler", "Claus"}) {
        fixtures::Fields f;
        f.name = name;
        cards.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile(dir / "adr.ADB", cards);
    TMyWindow& w = openWindow();
    openFile(w, "adr.ADB");
    testseam::clickListHeading(w, 1);
    testseam::clickListHeading(w, 1);  // Name, descending
    w.recordList->SetColumnWidth(2, 150);
    const std::vector<int> widths = testseam::listView(w).widths;
    w.cardPane->SetWidth(230);  // the card pane beside the list
    ASSERT_EQ(w.cardPane->GetWidth(), 230);
    closeWindow();

    TMyWindow& again = openWindow();
    openFile(again, "adr.ADB");
    const testseam::ListView l = testseam::listView(again);
    EXPECT_EQ(l.widths, widths);
    EXPECT_EQ(l.widths[2], 150);
    EXPECT_EQ(again.cardPane->GetWidth(), 230);
    EXPECT_EQ(l.sortColumn, 1);
    EXPECT_TRUE(l.descending);
    EXPECT_EQ(testseam::listRow(again, 0)[1], "Claus");
    EXPECT_EQ(testseam::listRow(again, 2)[1], "Adler");
    closeWindow();
}

// The files opened last stand in "&Datei" above "&Beenden", numbered from
// the last one, with the full path in the status line; one of them opens
// as if chosen in "Datei öffnen", and one that is gone is offered for
// removal.  "KARTOL.CFG" stays its 36 bytes.
TEST_F(WindowMemoryTest, TheFilesOpenedLastAreInTheFileMenu) {
    {
        TMyWindow& w = openWindow();
        EXPECT_EQ(testseam::menuItems(w, 0),
                  (std::vector<std::string>{"&Öffnen...\tF3", "Speichern &unter...", "-", "&Drucken", "-", "&Beenden\tALT+F4"}));
        for (const char* name : {"A.ADB", "B.ADB", "C.ADB", "D.ADB", "E & F.ADB"}) openFile(w, name);
        EXPECT_EQ(testseam::menuItems(w, 0),
                  (std::vector<std::string>{"&Öffnen...\tF3", "Speichern &unter...", "-", "&Drucken", "-", "&1 E && F.ADB",
                                            "&2 D.ADB", "&3 C.ADB", "&4 B.ADB", "-", "&Beenden\tALT+F4"}));
        testseam::hoverMenuItem(w, CM_RECENT_FILE1 + 2);
        EXPECT_EQ(testseam::statusLine(w), std::vector<std::string>{(dir / "C.ADB").string()});
        testseam::closeMenu(w);
        EXPECT_EQ(testseam::statusLine(w).size(), 4u);
        EXPECT_EQ(testseam::statusLine(w).back(), (dir / "E & F.ADB").string());
        closeWindow();
    }
    ASSERT_TRUE(fs::exists("KARTOL.CFG"));
    EXPECT_EQ(fs::file_size("KARTOL.CFG"), 36u);

    // The next run has the list; the third item opens C and moves it first.
    TMyWindow& w = openWindow();
    ASSERT_EQ(testseam::menuItemText(w, CM_RECENT_FILE1 + 2), "&3 C.ADB");
    testseam::chooseMenuItem(w, CM_RECENT_FILE1 + 2);
    EXPECT_EQ(testseam::windowTitle(w), "Kartolin-[" + (dir / "C.ADB").string() + "]");
    EXPECT_EQ(testseam::listView(w).rows, 1);
    EXPECT_EQ(testseam::menuItemText(w, CM_RECENT_FILE1), "&1 C.ADB");
    EXPECT_EQ(testseam::menuItemText(w, CM_RECENT_FILE1 + 1), "&2 E && F.ADB");

    // B is gone: "Nein" keeps it in the list, "Ja" takes it out; no file is
    // made under its name.
    fs::remove(dir / "B.ADB");
    const std::string gone = "Die Datei " + (dir / "B.ADB").string() +
                             " gibt es nicht mehr.\n\nAus der Liste der zuletzt geöffneten Dateien entfernen?";
    testseam::expectMessageBox(gone, IDNO);
    testseam::chooseMenuItem(w, CM_RECENT_FILE1 + 3);
    EXPECT_EQ(testseam::menuItemText(w, CM_RECENT_FILE1 + 3), "&4 B.ADB");
    testseam::expectMessageBox(gone, IDYES);
    testseam::chooseMenuItem(w, CM_RECENT_FILE1 + 3);
    EXPECT_FALSE(fs::exists(dir / "B.ADB"));
    EXPECT_EQ(testseam::menuItems(w, 0),
              (std::vector<std::string>{"&Öffnen...\tF3", "Speichern &unter...", "-", "&Drucken", "-", "&1 C.ADB",
                                        "&2 E && F.ADB", "&3 D.ADB", "-", "&Beenden\tALT+F4"}));
    EXPECT_EQ(readWindowMemory(path).recentFiles,
              (std::vector<std::string>{(dir / "C.ADB").string(), (dir / "E & F.ADB").string(), (dir / "D.ADB").string()}));
}

}  // namespace
