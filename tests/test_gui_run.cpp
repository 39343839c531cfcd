// The program as the user starts and ends it: "kartolin" without arguments
// on an X server of the test's own, ended by "&Beenden" chosen with the
// keys, by Alt+F4 and by the window manager's close (openbox, whose Alt+F4
// closes the window as its close box does).  Each time the process must end
// by itself and leave "KARTOL.CFG" behind.
#include <sys/wait.h>

#include <chrono>
#include <string>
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
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool);
        return fixtures::runProgram(args, onDisplay("xdotool.err"), seconds(15)) == 0;
    }

    enum Way { BeendenByKeys, AltF4, WindowManagerClose };
    void startAndEnd(Way way);

    fixtures::XServer server;
    std::string xdotool;
};

void GuiRunTest::startAndEnd(Way way) {
    const auto openbox = findProgram("openbox");
    ASSERT_TRUE(way != WindowManagerClose || openbox) << "openbox is not installed";
    std::unique_ptr<Process> wm;
    if (way == WindowManagerClose) {
        wm = std::make_unique<Process>(std::vector<std::string>{openbox->string()}, onDisplay("openbox.err"));
        ASSERT_TRUE(wm->started());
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
    ASSERT_TRUE(xdo({"search", "--sync", "--name", "^Kartolin$"}))
        << "no window; stderr:\n" << readText(dir / "kartolin.err");
    ASSERT_TRUE(xdo({"search", "--name", "^Kartolin$", way == WindowManagerClose ? "windowactivate" : "windowfocus",
                     "--sync"}));
    switch (way) {
        case BeendenByKeys:
            ASSERT_TRUE(xdo({"key", "--delay", "200", "alt+d", "b"}));
            break;
        case AltF4:
        case WindowManagerClose:
            ASSERT_TRUE(xdo({"key", "alt+F4"}));
            break;
    }
    ASSERT_TRUE(program.waitFor(seconds(10))) << "the program went on after its window was closed";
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
