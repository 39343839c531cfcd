// SPDX-License-Identifier: GPL-3.0-or-later
// The application started as the entry function starts it, with its
// profile (win.ini, the window's memory) in the test's own directory, so
// that what the test chooses is kept there and the user's is never read.
#pragma once

#include <cstdlib>

#include "tests/support/started_app.h"

namespace fixtures {

class OwnProfileAppTest : public StartedAppTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        beforeStart();
        start();
    }
    void TearDown() override {
        stop();
        ::unsetenv("XDG_CONFIG_HOME");
        TempDirTest::TearDown();
    }
    // What the test's world needs before the application starts.
    virtual void beforeStart() {}
};

}  // namespace fixtures
