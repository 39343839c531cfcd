// SPDX-License-Identifier: GPL-3.0-or-later
// The printed forms of one record, drawn on the recording printer: which
// lines come out, with which bytes, where, and how far the line position
// moves.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "platform/printseam.h"
#include "settings/settings.h"
#include "print/render.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::Fields;

constexpr int LINE = 50;
constexpr int LEFT = 150;
constexpr int TOP = 400;

using fixtures::sampleAddress;
Fields sample() { return sampleAddress(); }

// n must not be negative: the cast to size_t would turn -1 into an enormous length.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// One row of the table: the record goes in, the layout change is applied, and the drawn lines and
// the movement of currentY are compared. A null layout keeps the default one.
struct Case {
    const char* what;
    Fields record;
    std::function<void(PrintLayout&)> layout;  // applied to the default layout
    std::int16_t rightLimit;
    std::vector<std::string> lines;  // UTF-8; compared as the bytes drawn
    int advance;                     // line heights currentY moves by
};

// Changes one switch only, so everything else stays as setDefaultLayout left it and the card form
// still applies.
void labels(PrintLayout& l) { l.withLabels = 1; }
// Both switches are set here, but cardForm decides: the cases below expect the list for cardForm 0
// with listForm 0, and for cardForm 2.
void list(PrintLayout& l) {
    l.cardForm = 0;
    l.listForm = 1;
}

// The columns are padded to 12, 24, 24 and 24 characters, 84 in all. That is the 84 in the limit
// calculation further down.
const std::string listLine1 = "Herrn" + blanks(7) + "Muster" + blanks(18) + "Hans" + blanks(20) +
                              "Hauptstr. 1" + blanks(13);
// Starts with the two blanks in front of the country, because the break falls before that column.
// When the country still fits on the first line, these blanks go there too.
const std::string listLine2 = blanks(2) + "D-12345" + blanks(4) + "Berlin" + blanks(20) + "030 123" +
                              blanks(10);

// The records are built by value, so changing remarkOnly or deleted leaves the other cases with
// the plain sample. The card cases expect one line height more than they have lines, since a card
// starts one line below currentY; the list cases expect exactly their number of lines.
std::vector<Case> cases() {
    Fields remarkOnly = sample();
    // 7 + 2 + 7 = 16 bytes with the line break counted, which is why the last list case pads the
    // remark with 160 - 16 blanks.
    remarkOnly.bemerkung = "Zeile 1\r\nZeile 2";
    Fields deleted = sample();
    deleted.geloescht = 1;
    return {
        {"card, default layout", sample(), nullptr, 2275,
         {"Herrn", "Hans Muster", "Hauptstr. 1", "D-12345 Berlin", "030 123"}, 6},
        {"card with labels", sample(), labels, 2275,
         {"ANREDE : Herrn", "VORNAME: Hans NAME: Muster", "STRAßE : Hauptstr. 1",
          "LAND   : D PLZ: 12345 ORT: Berlin", "TELEFON: 030 123"},
         6},
        {"card, labels, first name only", sample(),
         [](PrintLayout& l) { l.withLabels = 1; l.printName = 0; }, 2275,
         {"ANREDE : Herrn", "VORNAME: Hans", "STRAßE : Hauptstr. 1",
          "LAND   : D PLZ: 12345 ORT: Berlin", "TELEFON: 030 123"},
         6},
        {"card, labels, surname only", sample(),
         [](PrintLayout& l) { l.withLabels = 1; l.printVorname = 0; }, 2275,
         {"ANREDE : Herrn", "NAME   : Muster", "STRAßE : Hauptstr. 1",
          "LAND   : D PLZ: 12345 ORT: Berlin", "TELEFON: 030 123"},
         6},
        {"card, first name only without labels", sample(),
         [](PrintLayout& l) { l.printName = 0; l.printAnrede = 0; l.printStrasse = 0; l.printLand = 0,
                              l.printPlz = 0; l.printOrt = 0; l.printTelefon = 0; },
         2275, {"Hans"}, 2},
        {"card, postcode and town only", sample(),
         [](PrintLayout& l) { l.printLand = 0; }, 2275,
         {"Herrn", "Hans Muster", "Hauptstr. 1", "-12345 Berlin", "030 123"}, 6},
        {"card, labels, postcode and town only", sample(),
         [](PrintLayout& l) { l.withLabels = 1; l.printLand = 0; }, 2275,
         {"ANREDE : Herrn", "VORNAME: Hans NAME: Muster", "STRAßE : Hauptstr. 1",
          "LAND   :-PLZ    :12345 ORT    :Berlin", "TELEFON: 030 123"},
         6},
        {"card, town only", sample(),
         [](PrintLayout& l) { l.printLand = 0; l.printPlz = 0; l.printAnrede = 0; }, 2275,
         {"Hans Muster", "Hauptstr. 1", "- Berlin", "030 123"}, 5},
        {"card, no place flag: no place line", sample(),
         [](PrintLayout& l) { l.printLand = 0; l.printPlz = 0; l.printOrt = 0; }, 2275,
         {"Herrn", "Hans Muster", "Hauptstr. 1", "030 123"}, 5},
        {"card, empty record: the joined lines still come out", Fields{}, nullptr, 2275, {" ", "- "}, 3},
        {"card, empty remark without labels", sample(), [](PrintLayout& l) { l.printBemerkung = 1; },
         2275, {"Herrn", "Hans Muster", "Hauptstr. 1", "D-12345 Berlin", "030 123"}, 6},
        {"card, empty remark with labels", Fields{},
         [](PrintLayout& l) { l = PrintLayout{}; l.cardForm = 1; l.withLabels = 1; l.printBemerkung = 1; },
         2275, {"BEMERK.: "}, 2},
        {"card, remark with a line break stays one line", remarkOnly,
         [](PrintLayout& l) { l = PrintLayout{}; l.cardForm = 1; l.printBemerkung = 1; }, 2275,
         {"Zeile 1\r\nZeile 2"}, 2},
        {"card, deleted record like any other", deleted, nullptr, 2275,
         {"Herrn", "Hans Muster", "Hauptstr. 1", "D-12345 Berlin", "030 123"}, 6},
        {"list, default layout breaks after the street", sample(), list, 2275, {listLine1, listLine2}, 2},
        // At the street, (84 + 17) x 25 = 2525: a limit of 2500 breaks there,
        // a limit of 2525 only one column later.
        {"list, just past the limit breaks", sample(), list, 2500, {listLine1, listLine2}, 2},
        {"list, exactly at the limit goes on", sample(), list, 2525,
         {listLine1 + blanks(2) + "D-", "12345" + blanks(4) + "Berlin" + blanks(20) + "030 123" + blanks(10)},
         2},
        {"list, surname only", sample(),
         [](PrintLayout& l) { l = PrintLayout{}; l.printName = 1; }, 2275, {"Muster" + blanks(18)}, 1},
        {"list, nothing selected", sample(), [](PrintLayout& l) { l = PrintLayout{}; }, 2275, {}, 0},
        {"list, right limit below zero never breaks", sample(), list, -100, {listLine1 + listLine2}, 1},
        {"list when the card switch is 0 and so is the list switch", sample(),
         [](PrintLayout& l) { l.cardForm = 0; l.listForm = 0; }, 2275, {listLine1, listLine2}, 2},
        {"list when the card switch is 2", sample(), [](PrintLayout& l) { l.cardForm = 2; }, 2275,
         {listLine1, listLine2}, 2},
        {"list, the remark at its full width after the last break", remarkOnly,
         [](PrintLayout& l) { l.cardForm = 0; l.printBemerkung = 1; }, 2275,
         {listLine1, listLine2 + "Zeile 1\r\nZeile 2" + blanks(160 - 16)}, 2},
    };
}

// Holds one printer context for the whole test; the cases share it and clear only what was
// recorded.
class RenderTest : public fixtures::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Must come before CreateDC, so that the context belongs to the recording printer.
        printseam::install();
        dc = CreateDC("RECORD", "Rec", "rec:", nullptr);
        // A failure here ends SetUp, and googletest then skips the test body, so nothing is drawn
        // on a null context.
        ASSERT_NE(dc, nullptr);
        // The forms are drawn inside a document, as a job draws them.
        Escape(dc, STARTDOC, 4, "Test", nullptr);
    }
    // Undoes SetUp in reverse: the document ends while its context still exists, then the context
    // goes, and the directory of the base class comes last.
    void TearDown() override {
        Escape(dc, ENDDOC, 0, nullptr, nullptr);
        DeleteDC(dc);
        TempDirTest::TearDown();
    }
    HDC dc = nullptr;
};

TEST_F(RenderTest, EveryFormAndFlagDrawsItsLines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Drops the calls of the previous case and also the STARTDOC sent by SetUp. Without this
        // the line counts would add up from case to case and the check for no escapes at the end
        // would fail.
        printseam::reset();
        PrintLayout layout;
        setDefaultLayout(layout);
        // Calling an empty std::function throws, so cases with a null layout have to be skipped
        // here.
        if (c.layout) c.layout(layout);
        const AddressRecord record = fixtures::makeRecord(c.record);
        PrintContext pc{};
        pc.lineHeight = LINE;
        pc.leftX = LEFT;
        // The list turns characters into a width with this value: 101 characters x 25 = 2525, the
        // number the two limit cases are built around.
        pc.avgCharWidth = 25;
        pc.rightLimit = c.rightLimit;
        pc.currentY = TOP;

        print::renderRecord(dc, record, layout, pc);

        // Tests for exactly 1, not for nonzero: the case with cardForm 2 must be measured as a
        // list.
        const bool card = layout.cardForm == 1;
        std::vector<printseam::Call> drawn = printseam::textOuts();
        // Fatal, because the loop below indexes c.lines by the number of lines drawn.
        ASSERT_EQ(drawn.size(), c.lines.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            // The expected text is converted first, as the printer gets ANSI bytes: the ß of a
            // label is two bytes in UTF-8 but one in the drawn line.
            EXPECT_EQ(drawn[i].text, ansiFromUtf8(c.lines[i])) << "line " << i;
            EXPECT_EQ(drawn[i].x, LEFT);
            // The first line of a card lies at 400 + 50 = 450, the first line of a list at 400;
            // each further line is 50 lower.
            EXPECT_EQ(drawn[i].y, TOP + (static_cast<int>(i) + (card ? 1 : 0)) * LINE) << "line " << i;
        }
        // For the default card this is 400 + 6 x 50 = 700, just below its fifth line at 650, so
        // the next record can start there.
        EXPECT_EQ(pc.currentY, TOP + c.advance * LINE);
        // Rendering a record must leave page and document control to its caller.
        EXPECT_TRUE(printseam::escapes().empty());
    }
}

}  // namespace
