// SPDX-License-Identifier: GPL-3.0-or-later
// The purge's progress window on a real desktop: an X server of the test's
// own (Xvfb) with a window manager (openbox, where installed).  The window
// must be on the display, drawn, while the records are copied.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/processes.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::findProgram;
using fixtures::Process;
using fixtures::readText;

class DesktopDialogsTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const auto xvfb = findProgram("Xvfb");
        if (!xvfb) GTEST_SKIP() << "no X server to show the window on: Xvfb is not installed";
        const std::string why = server.start(*xvfb, dir);
        if (!why.empty()) GTEST_SKIP() << "no X server to show the window on: " << why;
        if (const auto openbox = findProgram("openbox")) {
            windowManager = std::make_unique<Process>(
                std::vector<std::string>{openbox->string(), "--sm-disable"},
                Process::Options{.env = {"DISPLAY=" + server.display}, .stderrFile = dir / "openbox.err"});
            // It takes the screen in a moment; an exit is a failure to start.
            EXPECT_FALSE(windowManager->waitFor(std::chrono::milliseconds(1500)))
                << "openbox ended: " << readText(dir / "openbox.err");
        }
    }

    void TearDown() override {
        windowManager.reset();
        server.stop();
        TempDirTest::TearDown();
    }

    fixtures::XServer server;
    std::unique_ptr<Process> windowManager;
};

TEST_F(DesktopDialogsTest, ThePurgeWindowIsDrawnWhileTheRecordsAreCopied) {
    SCOPED_TRACE(windowManager ? "with openbox" : "without a window manager (openbox is not installed)");
    AddressRecord kept = fixtures::makeRecord(fixtures::sampleAddress());
    AddressRecord deleted = kept;
    deleted.geloescht = 1;
    const fs::path file = dir / "ADR.ADB";
    fixtures::writeAddressFile(file, {kept, deleted, kept});

    Process child({KARTOLIN_TEST_BINARY_DIR "/child_purge_window", file.string(), (dir / "shown.png").string()},
                  {.env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.display}, .pipeStdout = true,
                   .stderrFile = dir / "child.err"});
    ASSERT_TRUE(child.started());
    const std::string said = child.readOutput(std::chrono::seconds(20), "\n");
    ASSERT_TRUE(child.waitFor(std::chrono::seconds(5)));
    ASSERT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0)
        << "status " << child.status() << ", said: " << said << "stderr:\n" << readText(dir / "child.err");

    double first = 0, second = 0;
    int dark = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "drawn %lf %lf %d", &first, &second, &dark), 3) << said;
    // As the window draws itself (its two lines of text on the panel) when
    // the copy began, and still a moment later.
    EXPECT_GE(first, 0.99) << said;
    EXPECT_GE(second, 0.99) << said;
    EXPECT_GT(dark, 100) << "the texts are on the display: " << said;
    EXPECT_EQ(fixtures::readAddressFile(file).size(), 2u) << "the purge ran";
}

}  // namespace
