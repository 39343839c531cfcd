// SPDX-License-Identifier: GPL-3.0-or-later
// The record test of the search's scan, which looks at a field and the bytes
// behind it many at a time: it must find exactly what the search's rule
// finds (a contiguous substring of the field's text, a to z folded, nothing
// beyond the first NUL or the field's width).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "search/scan.h"
#include "tests/support/fixtures.h"

namespace {

// The rule as it reads, one byte at a time.
bool ruleFinds(const char* field, std::size_t width, const std::string& criterion) {
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    for (std::size_t i = 0; i + criterion.size() <= n; ++i) {
        std::size_t j = 0;
        while (j < criterion.size() && searchUpper(field[i + j]) == searchUpper(criterion[j])) ++j;
        if (j == criterion.size()) return true;
    }
    return false;
}

struct FieldRef {
    const char* name;
    std::size_t offset, width;
    std::size_t criterionOffset;
};
#define FIELD(f) FieldRef{#f, offsetof(AddressRecord, f), sizeof(AddressRecord::f), offsetof(SearchCriteria, f)}
const FieldRef fields[] = {FIELD(name), FIELD(vorname), FIELD(strasse), FIELD(land),
                           FIELD(plz),  FIELD(ort),     FIELD(telefon)};
#undef FIELD

bool matches(const AddressRecord& r, const FieldRef& f, const std::string& criterion) {
    SearchCriteria c{};
    std::memcpy(reinterpret_cast<char*>(&c) + f.criterionOffset, criterion.data(), criterion.size());
    SearchKeys keys;
    if (!makeSearchKeys(c, keys)) return false;
    return recordMatches(r, keys);
}

TEST(ScanRecordTest, FieldEdgesDecideAsTheRuleDoes) {
    struct Case {
        const char* what;
        std::string field;  // bytes from the field's start, running on into the next fields
        std::string criterion;
        bool found;
    };
    const std::string full(27, 'x');
    const Case cases[] = {
        {"at the start", "Neustadt", "neu", true},
        {"at the very end of a full-width field", full.substr(0, 20) + "wxyzNST", "nst", true},
        {"running past the width into the next field", full.substr(0, 25) + "NEUSTADT", "neu", false},
        {"behind the first NUL", std::string("Ulm\0Neustadt", 12), "neu", false},
        {"longer than the text", "Ulm", "ulmen", false},
        {"only a to z are folded", "M\xdcLLER", "m\xfcller", false},
        {"umlauts match themselves", "M\xfcller", "M\xfcLLER", true},
        {"one character, last place", "Ulm", "m", true},
        {"first and last fit, middle does not", "Nexxxxt", "nest", false},
        {"a second place after a near miss", "NestNeustadt", "neust", true},
        {"blank", "Bad T\xf6lz", " ", true},
    };
    for (const Case& c : cases) {
        for (const FieldRef& f : fields) {
            if (c.criterion.size() >= f.width) continue;  // the dialog allows no longer criterion
            SCOPED_TRACE(std::string(c.what) + " in " + f.name);
            AddressRecord r{};
            // The bytes run on behind the field, as the next field's would.
            std::memcpy(reinterpret_cast<char*>(&r) + f.offset, c.field.data(),
                        std::min(c.field.size(), sizeof r - f.offset));
            const bool expected = ruleFinds(reinterpret_cast<const char*>(&r) + f.offset, f.width, c.criterion);
            EXPECT_EQ(matches(r, f, c.criterion), expected);
            // The cases are written for Ort, the widest field.
            if (f.offset == offsetof(AddressRecord, ort)) {
                EXPECT_EQ(expected, c.found);
            }
        }
    }
}

// Many made-up fields over a small alphabet, so that near misses, repeats
// and both cases are common.
TEST(ScanRecordTest, AgreesWithTheRuleOnManyFields) {
    const char alphabet[] = {'a', 'A', 'b', 'B', 'n', 'N', ' ', '\xe4', '\xc4', 'z', 'Z', '{', '`', '@', '\0'};
    std::uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int found = 0, missed = 0;
    for (int round = 0; round < 20000; ++round) {
        const FieldRef& f = fields[next() % std::size(fields)];
        AddressRecord r{};
        std::string bytes;
        for (std::size_t i = 0; i < f.width + 8; ++i) {
            // NULs rarely, so that most texts are long
            const std::size_t k = next() % (std::size(alphabet) * 4);
            bytes += k < std::size(alphabet) * 4 - 1 ? alphabet[k % (std::size(alphabet) - 1)] : '\0';
        }
        std::memcpy(reinterpret_cast<char*>(&r) + f.offset, bytes.data(), bytes.size());
        std::string criterion;
        const std::size_t length = 1 + next() % (f.width - 1);
        if (next() % 2 == 0 && length <= f.width) {
            // A piece of the field itself, so that hits are frequent.
            criterion = bytes.substr(next() % (f.width - length + 1), length);
            criterion = criterion.substr(0, criterion.find('\0'));
        } else {
            for (std::size_t i = 0; i < std::min<std::size_t>(length, 3); ++i)
                criterion += alphabet[next() % (std::size(alphabet) - 1)];
        }
        if (criterion.empty()) continue;
        const bool expected = ruleFinds(reinterpret_cast<const char*>(&r) + f.offset, f.width, criterion);
        ASSERT_EQ(matches(r, f, criterion), expected)
            << f.name << " \"" << std::string(bytes.data(), f.width) << "\" criterion \"" << criterion << "\"";
        (expected ? found : missed)++;
    }
    // Both outcomes occur often enough to mean something.
    EXPECT_GT(found, 2000);
    EXPECT_GT(missed, 2000);
}

// The pass over a file: every hit in file order, deleted records only with
// the option, and without criteria every record (what the labels command
// asks for).
using ScanPassTest = fixtures::TempDirTest;

TEST_F(ScanPassTest, ThePassFindsEveryHitInFileOrder) {
    std::vector<AddressRecord> records;
    const char* towns[] = {"Neustadt", "Ulm", "Titisee-Neustadt", "Bonn", "NEUSTADT"};
    for (int i = 0; i < 5000; ++i) {
        fixtures::Fields f;
        f.name = "Name" + std::to_string(i);
        f.ort = towns[i % 5];
        f.geloescht = i % 7 == 0 ? 1 : 0;
        records.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile("adr.ADB", records);
    const int fd = ::open("adr.ADB", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* what;
        const char* ort;
        bool includeDeleted;
        std::int32_t recordCount;  // more than the file holds: the pass ends at its end
        const char* towns;         // the indexes of the towns that match
    };
    const Case cases[] = {
        {"a town", "neustadt", false, 5000, "024"},
        {"a town, deleted ones too", "neustadt", true, 5000, "024"},
        {"no criteria", "", false, 5000, "01234"},
        {"the file ends before the count", "neustadt", false, 9000, "024"},
        {"only the first records", "ulm", false, 100, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCriteria criteria{};
        std::strcpy(criteria.ort, c.ort);
        SearchKeys keys;
        makeSearchKeys(criteria, keys);
        std::vector<std::int32_t> expected;
        for (std::int32_t i = 0; i < std::min<std::int32_t>(c.recordCount, 5000); ++i) {
            const bool match = std::strchr(c.towns, '0' + i % 5) != nullptr;
            if (match && (c.includeDeleted || i % 7 != 0)) expected.push_back(i);
        }
        std::vector<std::int32_t> found;
        const std::int64_t hits = scanAddressFd(
            fd, c.recordCount, keys, c.includeDeleted,
            [](void* list, const AddressRecord&, std::int32_t index) {
                static_cast<std::vector<std::int32_t>*>(list)->push_back(index);
            },
            &found);
        EXPECT_EQ(hits, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(found, expected);
    }
    ::close(fd);
}

}  // namespace
