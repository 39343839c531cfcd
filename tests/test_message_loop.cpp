// SPDX-License-Identifier: GPL-3.0-or-later
// The program's real run: the application's message loop ends when the main
// window goes, however the user closes it, and the settings are written.
#include <filesystem>

#include "app/address_app.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testseam::Key;

namespace {

// Runs the whole application once for each of three ways to close the main window. The closing
// action is a callback that runs while the loop is going. The checks follow once runApplication
// has returned, and cover the end of the loop, the exit status and the settings file.
class MessageLoopTest : public fixtures::TempDirTest {};

TEST_F(MessageLoopTest, EveryWayOutEndsTheLoopAndWritesTheSettings) {
    enum Way { Beenden, AltF4, CloseBox };
    for (Way way : {Beenden, AltF4, CloseBox}) {
        SCOPED_TRACE(way);
        // Removed in each round, so that a file written by the round before cannot pass the size
        // check below.
        fs::remove("KARTOL.CFG");
        TAddressApp app("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
        bool windowWhileRunning = false;
        const bool ended = testseam::runApplication(app, [&] {
            // Recorded here because the window is expected to be null again after the loop.
            windowWhileRunning = app.MainWindow != nullptr;
            if (!app.MainWindow) return;
            switch (way) {
                case Beenden: testseam::chooseMenuItem(*app.MainWindow, CM_EXIT); break;
                case AltF4: testseam::pressWindowKey(*app.MainWindow, Key::AltF4); break;
                case CloseBox: testseam::closeWindow(*app.MainWindow); break;
            }
        });
        EXPECT_TRUE(windowWhileRunning);
        EXPECT_TRUE(ended) << "the loop went on without the main window";
        EXPECT_EQ(app.Status, 0);
        EXPECT_EQ(app.MainWindow, nullptr);
        EXPECT_EQ(fixtures::readBytes("KARTOL.CFG").size(), 36u);
        EXPECT_TRUE(testseam::messageBoxes().empty());
    }
}

}  // namespace
