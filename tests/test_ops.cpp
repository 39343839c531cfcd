// SPDX-License-Identifier: GPL-3.0-or-later
// The use cases as the window calls them: requests in, results and report
// lines out, nothing printed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ops/check.h"
#include "ops/import.h"
#include "ops/report.h"
#include "ops/selection.h"
#include "store/address_file.h"
#include "store/write_lock.h"
#include "tests/support/fixtures.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

// Standard error into a file while it lives: what a use case would print
// is there to see.
class StandardErrorKept {
public:
    explicit StandardErrorKept(const fs::path& file) : saved_(::dup(2)) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorKept() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

void writeFile(const fs::path& p, const std::string& text) {
    fixtures::writeBytes(p, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<ops::LineKind> kindsOf(const ops::KeptReport& report) {
    std::vector<ops::LineKind> kinds;
    for (const ops::Line& l : report.lines) kinds.push_back(l.kind);
    return kinds;
}

using Ops = fixtures::TempDirTest;

TEST_F(Ops, TheImportSaysEachCardAndEachFailureAsALineOfItsKindAndPrintsNothing) {
    const fs::path said = dir / "stderr.txt";
    const std::string target = (dir / "a.ADB").string();
    writeFile(dir / "first.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nFN:Eva Berg\r\nN:Berg;Eva;;;\r\nEND:VCARD\r\n");
    // The known card changed, a card whose name is too long for its field,
    // and one cut off before its end.
    writeFile(dir / "second.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nFN:Eva Bergen\r\nN:Bergen;Eva;;;\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + std::string(60, 'X') + ";Hans;;;\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ohne;Ende;;;\r\n");
    {
        StandardErrorKept kept(said);
        ops::ImportRequest request;
        request.source = (dir / "first.vcf").string();
        request.target = target;
        ops::KeptReport first;
        const ops::ImportResult appended = ops::importCards(request, first);
        ASSERT_EQ(appended.outcome, ops::Outcome::Clean) << first.text();
        EXPECT_EQ(first.text(), target + ": 1 Adresse angehängt");
        const std::vector<unsigned char> before = fixtures::readBytes(target);

        // The dry run's report: a line for each card, of the card's kind,
        // in the source's order; nothing written.
        request.source = (dir / "second.vcf").string();
        request.dryRun = true;
        ops::KeptReport dry;
        const ops::ImportResult checked = ops::importCards(request, dry);
        EXPECT_EQ(checked.outcome, ops::Outcome::Remarks);
        EXPECT_EQ(checked.toAppend, 1);
        EXPECT_EQ(checked.toUpdate, 1u);
        EXPECT_FALSE(checked.undo.done);
        ASSERT_FALSE(dry.lines.empty());
        EXPECT_EQ(dry.lines.front().kind, ops::LineKind::Matched);
        EXPECT_EQ(dry.lines.front().text.rfind("Karte 1 \"Eva Bergen\": aktualisiert (Satz 1)", 0), 0u) << dry.text();
        EXPECT_EQ(dry.lines.back().kind, ops::LineKind::Skipped);
        EXPECT_NE(dry.lines.back().text.find("Karte 3: nicht übernommen"), std::string::npos) << dry.text();
        const std::vector<ops::LineKind> kinds = kindsOf(dry);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), ops::LineKind::Fitted), kinds.end()) << dry.text();
        EXPECT_EQ(fixtures::readBytes(target), before);

        // Another program's lock, not waited for: the store's answer comes
        // back as a value, the reason as the last line.
        request.dryRun = false;
        request.noWait = true;
        {
            store::AddressFile other;
            ASSERT_EQ(other.open(target), 0);
            store::AddressFile::Hold hold(other, std::chrono::milliseconds::zero());
            ASSERT_EQ(hold.error(), 0);
            ops::KeptReport busy;
            const ops::ImportResult refused = ops::importCards(request, busy);
            EXPECT_EQ(refused.outcome, ops::Outcome::Failed);
            EXPECT_EQ(refused.storeResult, store::LOCK_BUSY);
            EXPECT_FALSE(refused.undo.done);
            ASSERT_FALSE(busy.lines.empty());
            EXPECT_EQ(busy.lines.back().kind, ops::LineKind::Error);
            EXPECT_NE(busy.lines.back().text.find("nichts angehängt"), std::string::npos) << busy.text();
        }
        EXPECT_EQ(fixtures::readBytes(target), before);

        // Done, and its undo information takes the file back byte for byte.
        ops::KeptReport done;
        const ops::ImportResult imported = ops::importCards(request, done);
        ASSERT_EQ(imported.outcome, ops::Outcome::Remarks) << done.text();
        EXPECT_EQ(imported.storeResult, 0);
        ASSERT_TRUE(imported.undo.done);
        EXPECT_EQ(imported.undo.appended, 1);
        ASSERT_EQ(imported.undo.updates.size(), 1u);
        EXPECT_EQ(imported.undo.updates[0].n, 1);
        EXPECT_EQ(done.lines.back().kind, ops::LineKind::Notice);
        EXPECT_EQ(done.lines.back().text, target + ": 1 Adresse angehängt, 1 aktualisiert");
        EXPECT_NE(fixtures::readBytes(target), before);
        ops::KeptReport undone;
        EXPECT_EQ(ops::undoImport(target, imported.undo, undone), ops::Outcome::Clean) << undone.text();
        EXPECT_EQ(fixtures::readBytes(target), before);
        // Taken back once: a second undo finds the file changed since.
        ops::KeptReport again;
        EXPECT_EQ(ops::undoImport(target, imported.undo, again), ops::Outcome::Failed);
        ASSERT_FALSE(again.lines.empty());
        EXPECT_EQ(again.lines.back().kind, ops::LineKind::Error);
    }
    EXPECT_EQ(fixtures::readText(said), "");
}

// The picked records come to the calling thread in the file's order, each
// with its own bytes, also from the blocks the workers read and tested.
TEST_F(Ops, APickedRecordIsHandedOnWithItsBytesInTheFilesOrder) {
    std::vector<AddressRecord> records;
    for (int i = 0; i < 9000; ++i) {
        fixtures::Fields f;
        f.name = i % 3 == 0 ? "Meier" : "Schulz";
        f.vorname = "Nr" + std::to_string(i + 1);
        f.geloescht = i % 10 == 9 ? 1 : 0;
        records.push_back(fixtures::makeRecord(f));
    }
    fixtures::writeAddressFile(dir / "a.ADB", records);
    store::AddressFile file;
    ASSERT_EQ(file.openReadOnly((dir / "a.ADB").string()), 0);
    std::vector<std::int32_t> everySeventh;
    for (std::int32_t n = 7; n <= 9000; n += 7) everySeventh.push_back(n);
    const struct {
        const char* option;  // a search option, or none
        bool similar, deleted;
        std::vector<std::int32_t> only;
        bool (*wanted)(std::int32_t n);
    } cases[] = {
        {nullptr, false, false, {}, [](std::int32_t n) { return n % 10 != 0; }},
        {"--name=Meier", false, false, {}, [](std::int32_t n) { return (n - 1) % 3 == 0 && n % 10 != 0; }},
        {"--name=Maier", true, true, everySeventh, [](std::int32_t n) { return (n - 1) % 3 == 0 && n % 7 == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option == nullptr ? "alle" : c.option);
        ops::Selection selection;
        std::string error;
        if (c.option != nullptr) {
            ASSERT_EQ(ops::takeSearchOption(c.option, selection.search, error), ops::OptionParse::Taken);
        }
        selection.search.includeDeleted = c.deleted;
        selection.similar = c.similar;
        selection.only = c.only;
        std::vector<std::int32_t> picked, expected;
        bool bytesKept = true;
        const int err = ops::forEachPicked(file, ops::Picker(selection), [&](std::int32_t n, const AddressRecord& r) {
            picked.push_back(n);
            bytesKept = bytesKept && std::memcmp(&r, &records[std::size_t(n - 1)], sizeof r) == 0;
            return true;
        });
        EXPECT_EQ(err, 0);
        for (std::int32_t n = 1; n <= 9000; ++n)
            if (c.wanted(n)) expected.push_back(n);
        EXPECT_EQ(picked, expected);
        EXPECT_TRUE(bytesKept);
    }
}

// Each field is looked at over exactly its own bytes: a field without its
// NUL is found, and named, however near its neighbours' NULs lie, and a
// NUL in a field's first or last byte is the field's.
TEST_F(Ops, TheCheckFindsTheFieldWithoutItsNulAndNoOther) {
    const struct {
        std::size_t offset, width;
        const char* label;
    } fields[] = {{0, 13, "Anrede"},   {13, 24, "Name"}, {37, 24, "Vorname"},  {61, 24, "Straße"},     {85, 4, "Land"},
                  {89, 9, "Plz"},      {98, 27, "Ort"},  {125, 17, "Telefon"}, {142, 160, "Bemerkung"}};
    std::vector<AddressRecord> records;
    std::vector<std::string> expected;
    for (const auto& f : fields) {
        AddressRecord r{};  // every other byte a NUL
        std::memset(reinterpret_cast<char*>(&r) + f.offset, 'x', f.width);
        records.push_back(r);
        expected.push_back("Satz " + std::to_string(records.size()) + ": Feld " + f.label + " ohne abschließendes NUL");
    }
    for (const bool atEnd : {false, true}) {
        AddressRecord r;
        std::memset(&r, 'x', sizeof r);
        r.geloescht = 0;
        for (const auto& f : fields) reinterpret_cast<char*>(&r)[f.offset + (atEnd ? f.width - 1 : 0)] = '\0';
        records.push_back(r);
    }
    fixtures::writeAddressFile(dir / "a.ADB", records);
    ops::KeptReport report;
    const ops::CheckResult c = ops::checkAddressFile((dir / "a.ADB").string(), report);
    EXPECT_EQ(c.outcome, ops::Outcome::Remarks);
    EXPECT_EQ(c.read, 11);
    EXPECT_EQ(c.missingNul, 9);
    EXPECT_EQ(c.listed, expected);
}

}  // namespace
