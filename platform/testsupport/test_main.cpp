// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every test program: a headless Qt application with a scripted
// user, then the tests.  Every test starts with empty scripts, and a script
// it left unused fails it.
#include <gtest/gtest.h>

#include "platform/testseam.h"

namespace {

class ScriptCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { testseam::reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const std::string& unused : testseam::unusedScripts()) ADD_FAILURE() << "unused: " << unused;
        testseam::reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    testseam::init(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The check runs before the result is printed, so a test it fails shows
    // as failed.
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new ScriptCheck);
    if (printer) listeners.Append(printer);
    return RUN_ALL_TESTS();
}
