// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/address_window.h"

#include <cstring>

namespace fixtures {

void AddressWindowTest::SetUp() {
    TempDirTest::SetUp();
    window = std::make_unique<TMyWindow>(nullptr, "Kartolin");
    window->options.includeDeleted = 0;
}

void AddressWindowTest::TearDown() {
    window.reset();  // closes the file
    TempDirTest::TearDown();
}

void AddressWindowTest::openFile(const std::vector<AddressRecord>& records) {
    file = dir / "ADR.ADB";
    writeAddressFile(file, records);
    TMyWindow& w = *window;
    w.dbFile.close();
    std::snprintf(w.filePath, sizeof w.filePath, "%s", file.c_str());
    ASSERT_EQ(w.dbFile.open(file.string()), 0);
    w.recordCount = static_cast<std::int32_t>(records.size());
    w.currentRecord = w.recordCount;
    w.isNew = 0;
}

std::vector<AddressRecord> AddressWindowTest::fileRecords() const { return readAddressFile(file); }

}  // namespace fixtures
