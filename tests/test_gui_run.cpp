// SPDX-License-Identifier: GPL-3.0-or-later
// The program as the user starts and ends it: "kartolin" without arguments
// on an X server of the test's own, ended by "&Beenden" chosen with the
// keys, by Alt+F4 and by the window manager's close (openbox, whose Alt+F4
// closes the window as its close box does).  Each time the process must end
// by itself and leave "KARTOL.CFG" behind.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using fixtures::findProgram;
using fixtures::Process;
using fixtures::readText;
using std::chrono::seconds;

namespace {

class GuiRunTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const auto xvfb = findProgram("Xvfb");
        const auto found = findProgram("xdotool");
        if (!xvfb || !found) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        xdotool = found->string();
        openbox = findProgram("openbox");
        xprop = findProgram("xprop");
        const std::string why = server.start(*xvfb, dir);
        if (!why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        server.stop();
        TempDirTest::TearDown();
    }
    Process::Options onDisplay(const std::string& err) const {
        return {.env = {"DISPLAY=" + server.display}, .stderrFile = dir / err};
    }
    // xdotool with these arguments; true when it succeeded.
    bool xdo(std::initializer_list<std::string> args) {
        std::vector<std::string> all{xdotool};
        all.insert(all.end(), args);
        return fixtures::runProgram(all, onDisplay("xdotool.err"), seconds(60)) == 0;
    }
    // What xdotool says, without its line end.
    std::string xdoSays(std::initializer_list<std::string> args) {
        std::vector<std::string> all{xdotool};
        all.insert(all.end(), args);
        return says(all);
    }
    std::string says(const std::vector<std::string>& args) {
        Process::Options options = onDisplay("xdotool.err");
        options.pipeStdout = true;
        Process p(args, options);
        std::string out = p.readOutput(seconds(60));
        p.waitFor(seconds(15));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Gives the window the focus (through the window manager when one
    // runs, which may still be starting) and waits until it has it.
    bool focus(const std::string& window, bool managed) {
        const auto end = std::chrono::steady_clock::now() + seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (xdo({managed ? "windowactivate" : "windowfocus", window}) && xdoSays({"getwindowfocus"}) == window)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits until the program shows `count` windows (its main window and a
    // menu that opened).
    bool visibleWindowsReach(pid_t pid, int count) {
        const auto end = std::chrono::steady_clock::now() + seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            const std::string windows = xdoSays({"search", "--onlyvisible", "--pid", std::to_string(pid)});
            if (!windows.empty() && std::count(windows.begin(), windows.end(), '\n') + 1 >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Starts openbox and waits until it manages the screen: a window mapped
    // while it is still starting would stay unmapped.
    // A window manager that ended or never came up is started once more
    // (twice at most): what is tested is the program's end, not openbox's start.
    std::unique_ptr<Process> startWindowManager() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto wm = std::make_unique<Process>(std::vector<std::string>{openbox->string()},
                                                onDisplay("openbox" + std::to_string(attempt) + ".err"));
            const auto end = std::chrono::steady_clock::now() + seconds(40);
            while (wm->started() && !wm->waitFor(std::chrono::milliseconds(0)) &&
                   std::chrono::steady_clock::now() < end) {
                if (says({xprop->string(), "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos)
                    return wm;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return nullptr;
    }

    enum Way { BeendenByKeys, AltF4, WindowManagerClose };
    void startAndEnd(Way way);

    fixtures::XServer server;
    std::string xdotool;
    std::optional<fs::path> openbox, xprop;
};

void GuiRunTest::startAndEnd(Way way) {
    ASSERT_TRUE(way != WindowManagerClose || (openbox && xprop)) << "openbox or xprop is not installed";
    std::unique_ptr<Process> wm;
    if (way == WindowManagerClose) {
        wm = startWindowManager();
        ASSERT_TRUE(wm) << "openbox did not start: " << readText(dir / "openbox0.err") << readText(dir / "openbox1.err")
                        << readText(dir / "openbox2.err");
    }
    const fs::path cwd = dir / ("run" + std::to_string(way));
    fs::create_directories(cwd);
    Process::Options options = onDisplay("kartolin.err");
    options.env.insert(options.env.end(),
                       {"QT_QPA_PLATFORM=xcb", "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "cfg").string()});
    options.cwd = cwd;
    Process program({KARTOLIN_BINARY_DIR "/kartolin"}, options);
    ASSERT_TRUE(program.started());

    // The window as the user finds it: on the screen and with the focus.
    const std::string window = xdoSays({"search", "--sync", "--onlyvisible", "--name", "^Kartolin$"});
    ASSERT_FALSE(window.empty()) << "no window; stderr:\n" << readText(dir / "kartolin.err") << readText(dir / "xdotool.err");
    ASSERT_TRUE(focus(window, way == WindowManagerClose)) << "the window did not get the focus";
    switch (way) {
        case BeendenByKeys:
            // "b" goes to the menu only once it is on the screen: under load
            // it can take longer to map than any fixed delay.
            ASSERT_TRUE(xdo({"key", "alt+d"}));
            ASSERT_TRUE(visibleWindowsReach(program.pid(), 2)) << "the menu \"Datei\" did not open";
            ASSERT_TRUE(xdo({"key", "b"}));
            break;
        case AltF4:
        case WindowManagerClose:
            ASSERT_TRUE(xdo({"key", "alt+F4"}));
            break;
    }
    ASSERT_TRUE(program.waitFor(seconds(60))) << "the program went on after its window was closed";
    EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0)
        << "status " << program.status() << ", stderr:\n" << readText(dir / "kartolin.err");
    EXPECT_EQ(fixtures::readBytes(cwd / "KARTOL.CFG").size(), 36u);
}

TEST_F(GuiRunTest, EveryWayOutEndsTheProcessAndWritesTheSettings) {
    for (Way way : {BeendenByKeys, AltF4, WindowManagerClose}) {
        SCOPED_TRACE(way);
        startAndEnd(way);
    }
}

}  // namespace
