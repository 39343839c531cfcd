// SPDX-License-Identifier: GPL-3.0-or-later
// A main window on an address file, opened without the open dialog, for the
// tests of the record entry dialog, the clipboard export and the search.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "tests/support/fixtures.h"

namespace fixtures {

class AddressWindowTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `records` as "ADR.ADB" in the test's directory and opens it as
    // the open command leaves it: the last record current.  A file opened
    // before is closed first.
    void openFile(const std::vector<AddressRecord>& records);
    // The file's bytes as they are on disk now.
    std::vector<AddressRecord> fileRecords() const;

    std::unique_ptr<TMyWindow> window;
    std::filesystem::path file;
};

}  // namespace fixtures
