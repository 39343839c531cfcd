// SPDX-License-Identifier: GPL-3.0-or-later
// The filter line above the list of cards, worked as a user works it:
// Ctrl+F, words typed, the rows and the count that follow, Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/ansi.h"
#include "search/record_filter.h"
#include "tests/support/started_app.h"

using testseam::Key;

namespace {

AddressRecord card(const std::string& name, const std::string& vorname, const std::string& strasse,
                   const std::string& ort, const std::string& telefon = "030 1234") {
    return fixtures::makeRecord({"Frau", name, vorname, strasse, "D", "10115", ort, telefon, "Kundin"});
}

// Which typed texts find which cards: case and accents do not matter,
// every word must be found, each in one field.
TEST(RecordFilterKeys, EveryWordIsFoundInSomeFieldWithoutCaseOrAccents) {
    const AddressRecord mueller = card("Müller", "Jürgen", "Lindenstraße 4", "Köln", "0221 998877");
    struct Case {
        const char* typed;  // UTF-8
        bool found;
    } cases[] = {
        {"muller", true},       {"MÜLLER", true},     {"müll köln", true},  {"koln 998877", true},
        {"strasse", true},      {"jurgen muller", true}, {"muller bonn", false}, {"mullerjurgen", false},
        {"ller jür", true},     {"0221 998878", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter::matches(mueller, filter::wordsOf(ansiFromUtf8(c.typed))), c.found) << c.typed;
}

// A field's text ends at its NUL or, without one, at its width: a word is
// found up to the field's last byte and across the places where the test
// takes the next bytes, never in what lies behind the NUL or in the next
// field.
TEST(RecordFilterKeys, AWordIsFoundUpToTheFieldsEndAndNoFurther) {
    const auto put = [](char* field, std::size_t width, const std::string& bytes) {
        std::memset(field, 0, width);
        bytes.copy(field, std::min(bytes.size(), width));
    };
    AddressRecord r{};
    put(r.name, sizeof r.name, std::string(22, 'x') + "MQ");                  // full width, no NUL
    put(r.vorname, sizeof r.vorname, "Zed");
    put(r.strasse, sizeof r.strasse, "yyyyyyyyyyyyyyyMUELL");                 // a word over two pieces
    put(r.plz, sizeof r.plz, std::string("12\0Meier", 8));                    // old text behind the NUL
    put(r.ort, sizeof r.ort, std::string(26, 'w') + "\xDF");                  // ß as the last byte
    put(r.telefon, sizeof r.telefon, std::string("0221\0", 5) + "KRAKAU");
    put(r.bemerkung, sizeof r.bemerkung, std::string(151, 'v') + "\xA7 Schluss");  // full width
    const struct {
        const char* typed;  // UTF-8
        bool found;
    } cases[] = {
        {"mq", true},     {"xmq", true},     {"mqz", false},     {"xyz", false},   {"muell", true},
        {"ymuell", true}, {"meier", false},  {"12", true},       {"wss", true},    {"ss", true},
        {"ssw", false},   {"krakau", false}, {"0221", true},     {"schluss", true}, {"§", true},
        {"schlussz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter::matches(r, filter::wordsOf(ansiFromUtf8(c.typed))), c.found) << c.typed;
}

// With "ähnlich" a word also finds the names that sound like it, in Name
// and Vorname only; by letters it still finds what it found, and a number
// has no sound.
TEST(RecordFilterKeys, SimilarFindsTheNamesThatSoundAlike) {
    struct Case {
        const char* name;    // UTF-8
        const char* typed;
        bool byLetters, similar;
    } cases[] = {
        {"Maier", "meier", false, true},          {"Mayr", "Meier", false, true},
        {"Müller-Meyer", "mayer", false, true},   {"Mueller", "müller berlin", false, true},
        {"Schmidt", "meier", false, false},       {"Maier", "meier bonn", false, false},
        {"Meier", "meier", true, true},           {"Maier", "1234", true, true},
        {"Maier", "1235", false, false},
    };
    for (const Case& c : cases) {
        const AddressRecord r = card(c.name, "Eva", "Weg 1", "Berlin", "030 1234");
        const std::vector<std::string> words = filter::wordsOf(ansiFromUtf8(c.typed));
        EXPECT_EQ(filter::matches(r, words), c.byLetters) << c.name << " / " << c.typed;
        EXPECT_EQ(filter::matches(r, words, true), c.similar) << c.name << " / " << c.typed << " (ähnlich)";
    }
}

// While a scan runs, the hits handed out block by block from the file's
// start grow into the scan's hits, in their order, also where a narrowing
// scan passes over blocks that held no hit before.
class RecordFilterScan : public fixtures::TempDirTest {};

TEST_F(RecordFilterScan, TheFirstHitsHandedOutGrowIntoTheScansHits) {
    constexpr int RECORDS = 9 * 2048 + 100;
    std::vector<AddressRecord> records(RECORDS, card("Schmidt", "Anna", "Hauptstr. 1", "Hamburg"));
    for (int n : {5, 2048, 2049, 9000, 18500}) records[std::size_t(n - 1)] = card("Müller", "Max", "Weg 4", "Berlin");
    records[12000 - 1] = card("Müller", "Max", "Weg 4", "Bonn");
    fixtures::writeBytes(dir / "viele.ADB", fixtures::bytesOf(records));
    store::AddressFile file;
    ASSERT_EQ(file.openReadOnly((dir / "viele.ADB").string()), 0);

    const struct {
        const char* typed;
        std::size_t hits;
    } cases[] = {{"muller", 6}, {"muller berlin", 5}, {"schmidt", RECORDS - 6}, {"muller", 6}};
    filter::RecordFilter f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        f.start(file, RECORDS, ansiFromUtf8(c.typed));
        std::vector<std::int32_t> handed;
        while (!f.done()) {
            f.moreHits(handed);
            ASSERT_TRUE(std::is_sorted(handed.begin(), handed.end()));
            std::this_thread::yield();
        }
        f.moreHits(handed);
        EXPECT_EQ(handed.size(), c.hits);
        EXPECT_EQ(handed, f.hits());
        EXPECT_FALSE(f.moreHits(handed));
    }
}

class ListFilterTest : public fixtures::StartedAppTest {
protected:
    std::vector<std::string> status() {
        std::vector<std::string> parts = testseam::statusLine(*window);
        parts.resize(4);
        return parts;
    }
    template <class Done>
    bool waitFor(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            testseam::processEventsFor(5);
        }
        return true;
    }
    std::string nameIn(int row) {
        std::vector<std::string> texts = testseam::listRow(*window, row);
        return texts.size() > 1 ? texts[1] : std::string("(no row)");
    }
};

// A million cards, three of them Müllers in Berlin: the words typed one
// key at a time (each key cancels the scan before) narrow the list to
// them, the status line counts them, and Escape brings every card back
// with the focus in the list.
TEST_F(ListFilterTest, TypedWordsNarrowAMillionCardsAndEscapeBringsThemBack) {
    constexpr int RECORDS = 1'000'000;
    std::vector<AddressRecord> records(RECORDS, card("Schmidt", "Anna", "Hauptstr. 1", "Hamburg"));
    const int muellers[] = {17, 500'000, 999'999};
    for (int n : muellers) records[static_cast<std::size_t>(n - 1)] = card("Müller", "Max", "Lindenstraße 4", "Berlin");
    records[700'000] = card("Müller", "Max", "Lindenstraße 4", "Bonn");  // not in Berlin
    records[250'000] = card("Möller", "Max", "Lindenstraße 4", "Berlin");  // only sounds like one
    fixtures::writeBytes("viele.ADB", fixtures::bytesOf(records));
    testseam::answerFileDialog(SD_FILEOPEN, "viele");
    testseam::pressWindowKey(*window, Key::F3);
    ASSERT_TRUE(window->dbFile.isOpen());

    testseam::pressWindowKey(*window, Key::CtrlF);
    testseam::typeIntoWindow(*window, "MULLER berl");
    ASSERT_TRUE(waitFor([&] { return status()[0] == "3 von 1.000.000 Karten"; })) << status()[0];
    testseam::ListView l = testseam::listView(*window);
    ASSERT_EQ(l.rows, 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(nameIn(row), "Müller");
        EXPECT_EQ(testseam::listRow(*window, row)[0], std::to_string(muellers[row]));
    }
    // The selection is one of the cards shown, and it is the current one.
    EXPECT_GE(l.selected, 0);
    EXPECT_EQ(window->currentRecord, muellers[l.selected]);

    // A word taken back widens the list again.
    for (int i = 0; i < 5; ++i) testseam::pressWindowKey(*window, Key::Backspace);
    ASSERT_TRUE(waitFor([&] { return status()[0] == "4 von 1.000.000 Karten"; })) << status()[0];

    // "ähnlich" on: the Müllers and the one Möller; off again: the Müllers.
    window->filterLine->SetSimilar(true);
    ASSERT_TRUE(waitFor([&] { return status()[0] == "5 von 1.000.000 Karten"; })) << status()[0];
    window->filterLine->SetSimilar(false);
    ASSERT_TRUE(waitFor([&] { return status()[0] == "4 von 1.000.000 Karten"; })) << status()[0];

    testseam::pressWindowKey(*window, Key::Escape);
    ASSERT_TRUE(waitFor([&] { return testseam::listView(*window).rows == RECORDS; }));
    EXPECT_EQ(status()[0], "1.000.000 Sätze");
    EXPECT_TRUE(testseam::listView(*window).focused);
    EXPECT_EQ(testseam::listView(*window).selected, window->currentRecord - 1);
}

// The window tells a new user what to do: with no file open, how to open
// one; with an empty file, how to make a card; with a filter that finds
// nothing, that nothing holds all the words.
TEST_F(ListFilterTest, AnEmptyWindowAndAnEmptyFileSayWhatToDo) {
    EXPECT_EQ(testseam::listView(*window).clientHint, "Datei öffnen (F3) oder neue Datei anlegen");
    testseam::answerFileDialog(SD_FILEOPEN, "neu");
    testseam::answerMessageBoxes({IDYES});  // a new file
    testseam::pressWindowKey(*window, Key::F3);
    ASSERT_TRUE(window->dbFile.isOpen());
    testseam::ListView l = testseam::listView(*window);
    EXPECT_EQ(l.clientHint, "");
    EXPECT_EQ(l.rows, 0);
    EXPECT_EQ(l.emptyText, "Die Datei ist leer. Neue Karte: F2");

    fixtures::writeAddressFile("eine.ADB", {card("Adler", "Anna", "Weg 1", "Kiel")});
    testseam::answerFileDialog(SD_FILEOPEN, "eine");
    testseam::pressWindowKey(*window, Key::F3);
    testseam::pressWindowKey(*window, Key::CtrlF);
    testseam::typeIntoWindow(*window, "bonn");
    ASSERT_TRUE(waitFor([&] { return status()[0] == "0 von 1 Karten"; })) << status()[0];
    EXPECT_EQ(testseam::listView(*window).emptyText, "Keine Karte enthält alle diese Wörter.");
}

}  // namespace
