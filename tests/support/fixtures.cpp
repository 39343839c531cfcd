// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fixtures.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "base/ansi.h"

namespace fixtures {

std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
template <std::size_t N>
void put(char (&field)[N], const std::string& utf8) {
    std::string a = ansiFromUtf8(utf8);
    if (a.size() > N) a.resize(N);  // a full-width value has no NUL
    std::memcpy(field, a.data(), a.size());
}
}  // namespace

AddressRecord makeRecord(const Fields& f) {
    AddressRecord r;
    std::memset(&r, 0, sizeof r);
    put(r.anrede, f.anrede);
    put(r.name, f.name);
    put(r.vorname, f.vorname);
    put(r.strasse, f.strasse);
    put(r.land, f.land);
    put(r.plz, f.plz);
    put(r.ort, f.ort);
    put(r.telefon, f.telefon);
    put(r.bemerkung, f.bemerkung);
    r.geloescht = f.geloescht;
    return r;
}

Fields sampleAddress() {
    Fields f;
    f.anrede = "Herrn";
    f.name = "Muster";
    f.vorname = "Hans";
    f.strasse = "Hauptstr. 1";
    f.land = "D";
    f.plz = "12345";
    f.ort = "Berlin";
    f.telefon = "030 123";
    return f;
}

std::vector<unsigned char> recordBytes(const AddressRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return {p, p + sizeof r};
}

std::vector<unsigned char> bytesOf(const std::vector<AddressRecord>& records) {
    std::vector<unsigned char> out;
    out.reserve(records.size() * sizeof(AddressRecord));
    for (const AddressRecord& r : records) {
        const auto* p = reinterpret_cast<const unsigned char*>(&r);
        out.insert(out.end(), p, p + sizeof r);
    }
    return out;
}

void writeAddressFile(const std::filesystem::path& path, const std::vector<AddressRecord>& records) {
    writeBytes(path, bytesOf(records));
}

std::vector<AddressRecord> readAddressFile(const std::filesystem::path& path) {
    auto bytes = readBytes(path);
    std::vector<AddressRecord> out(bytes.size() / sizeof(AddressRecord));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(AddressRecord));
    return out;
}

void TempDirTest::SetUp() {
    previous_ = std::filesystem::current_path();
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() /
          ("kartolin-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    testseam::reset();
}

void TempDirTest::TearDown() {}

TempDirTest::~TempDirTest() {
    // Only now, after the test's own members (windows that write their
    // settings as they go) are gone.
    if (previous_.empty()) return;
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<AddressRecord> mixedRecords(int n, AddressRecord (*card)(int, std::uint16_t),
                                        std::vector<AddressRecord>* expected) {
    std::vector<AddressRecord> all;
    all.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const std::uint16_t mark = i % 10 == 0 ? 1 : i % 7 == 0 ? 2 : 0;
        all.push_back(card(i, mark));
        if (expected && mark != 1) expected->push_back(all.back());
    }
    return all;
}

AddressRecord journalCard() {
    return makeRecord({.anrede = "Herr", .name = "Neumann", .vorname = "Nils", .strasse = "Neuer Weg 9", .land = "D",
                       .plz = "99999", .ort = "Neustadt", .telefon = "0999", .bemerkung = "neu gespeichert"});
}

AddressRecord oldCard(int i) {
    return makeRecord({.anrede = "Frau", .name = "Alt" + std::to_string(i), .vorname = "Anna",
                       .strasse = "Alter Weg " + std::to_string(i), .land = "D", .plz = "1000" + std::to_string(i),
                       .ort = "Altdorf", .telefon = "0111", .bemerkung = "alt"});
}

}  // namespace fixtures
