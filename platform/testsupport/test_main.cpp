// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every test program: a headless Qt application with a scripted
// user, then the tests.  Every test starts with empty scripts, and a script
// it left unused fails it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testseam.h"
#include "settings/window_memory.h"

namespace {

class ScriptCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        testseam::reset();
        // Every test's window starts as on its first run.
        const std::string memory = windowMemoryPath();
        if (!memory.empty()) std::remove(memory.c_str());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const std::string& unused : testseam::unusedScripts()) ADD_FAILURE() << "unused: " << unused;
        testseam::reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // What the program keeps in the user's home (the window's memory, the
    // profile) goes to a home of the test program's own, never the real one.
    char home[] = "/tmp/kartolin-test-home.XXXXXX";
    const bool ownHome = ::mkdtemp(home) != nullptr;
    if (ownHome) {
        ::setenv("HOME", home, 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    }
    testseam::init(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The check runs before the result is printed, so a test it fails shows
    // as failed.
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new ScriptCheck);
    if (printer) listeners.Append(printer);
    const int result = RUN_ALL_TESTS();
    if (ownHome) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return result;
}
