// SPDX-License-Identifier: GPL-3.0-or-later
// Shared test fixtures: a fresh working directory per test, file bytes, and
// records built from readable values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"
#include "platform/testseam.h"
#include "store/address_record.h"

namespace fixtures {

std::vector<unsigned char> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// Builds a record from UTF-8 values (stored as Windows-1252).  Bytes behind
// each NUL are zero.
struct Fields {
    std::string anrede, name, vorname, strasse, land, plz, ort, telefon, bemerkung;
    std::uint16_t geloescht = 0;
};
AddressRecord makeRecord(const Fields& f);
// The card the crash tests' children save.
AddressRecord journalCard();
// The crash tests' cards a file holds before a change: "Alt<i>", all
// fields filled.
AddressRecord oldCard(int i);
// The address the printed forms are shown with: Herrn Hans Muster,
// Hauptstr. 1, D-12345 Berlin, 030 123, no remark.
Fields sampleAddress();
std::vector<unsigned char> recordBytes(const AddressRecord& r);
// The records back to back, as an address file holds them.
std::vector<unsigned char> bytesOf(const std::vector<AddressRecord>& records);
// n records made by `card(i, mark)`, every tenth marked deleted, every
// seventh carrying the non-deleted mark 2; `expected` (if given) receives the
// records a purge keeps.
std::vector<AddressRecord> mixedRecords(int n, AddressRecord (*card)(int, std::uint16_t),
                                        std::vector<AddressRecord>* expected);
// Writes the records back to back as an address file.
void writeAddressFile(const std::filesystem::path& path, const std::vector<AddressRecord>& records);
std::vector<AddressRecord> readAddressFile(const std::filesystem::path& path);

// Each test runs in an empty directory of its own, which is also the
// current directory (where "KARTOL.CFG" and "KARTOL.$$$" live).  (The test
// main resets the scripted user before every test and checks after it.)
class TempDirTest : public ::testing::Test {
protected:
    ~TempDirTest() override;
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir;

private:
    std::filesystem::path previous_;
};

}  // namespace fixtures

namespace syserr {
// An error as a failed expectation shows it.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }
}  // namespace syserr
