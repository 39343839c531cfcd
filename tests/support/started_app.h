// SPDX-License-Identifier: GPL-3.0-or-later
// The application started as the entry function starts it: "Kartolin" with
// its main window, menu and accelerators, in a test's own directory.
#pragma once

#include <memory>

#include "app/address_app.h"
#include "app/main_window.h"
#include "tests/support/fixtures.h"

namespace fixtures {

class StartedAppTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        start();
    }
    void TearDown() override {
        stop();
        TempDirTest::TearDown();
    }
    void start() {
        app = std::make_unique<TAddressApp>("Kartolin", nullptr, nullptr, nullptr, SW_SHOWNORMAL);
        app->InitInstance();
        ASSERT_NE(app->MainWindow, nullptr);
        window = static_cast<TMyWindow*>(app->MainWindow);
    }
    // Ends the run as closing the window does (the file closed, the
    // settings written).
    void stop() {
        if (app && app->MainWindow != nullptr) app->MainWindow->ShutDownWindow();
        app.reset();
        window = nullptr;
    }
    std::unique_ptr<TAddressApp> app;
    TMyWindow* window = nullptr;
};

}  // namespace fixtures
