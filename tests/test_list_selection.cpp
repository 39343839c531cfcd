// SPDX-License-Identifier: GPL-3.0-or-later
// Many cards at once in the list: the selection with Shift and Ctrl+A, the
// delete mark set and taken back on all of them in one change, the undo of
// the window's changes, the cards marked deleted shown (and hidden from
// the context menu) without the selection ever disappearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/extras_dialogs.h"
#include "settings/window_memory.h"
#include "tests/support/pdf_words.h"
#include "tests/support/started_app.h"

using testseam::Key;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> NAMES = {"Adler", "Bach", "Claus", "Dorn", "Eck", "Fuchs"};

std::vector<AddressRecord> sixCards() {
    std::vector<AddressRecord> cards;
    for (const std::string& name : NAMES) {
        fixtures::Fields f;
        f.name = name;
        f.vorname = "Anna";
        f.ort = "Berlin";
        cards.push_back(fixtures::makeRecord(f));
    }
    return cards;
}

class ListSelectionTest : public fixtures::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        original = sixCards();
        fixtures::writeAddressFile("adr.ADB", original);
        testseam::answerFileDialog(SD_FILEOPEN, "adr");
        testseam::pressWindowKey(*window, Key::F3);
        ASSERT_TRUE(window->dbFile.isOpen());
        // The open shows the last card; the user starts from the first.
        testseam::pressWindowKey(*window, Key::Home);
    }
    // The file's bytes with records `marked` (1-based) carrying the mark.
    std::vector<unsigned char> bytesWith(std::vector<int> marked) {
        std::vector<AddressRecord> cards = original;
        for (int n : marked) cards[static_cast<std::size_t>(n - 1)].geloescht = 1;
        return fixtures::bytesOf(cards);
    }
    std::vector<unsigned char> onDisk() { return fixtures::readBytes("adr.ADB"); }
    std::vector<AddressRecord> original;
};

// Shift+Down selects rows 2 to 4; Delete marks those three cards deleted
// in the file (and nothing else); Ctrl+A and Delete again marks the rest;
// Ctrl+Z takes the steps back one by one to the file's first bytes.
TEST_F(ListSelectionTest, ABulkMarkIsOneChangeAndUndoTakesItBackStepByStep) {
    testseam::pressWindowKey(*window, Key::Down);  // row 1: Bach
    testseam::pressWindowKey(*window, Key::ShiftDown);
    testseam::pressWindowKey(*window, Key::ShiftDown);
    testseam::pressWindowKey(*window, Key::Delete);
    EXPECT_EQ(onDisk(), bytesWith({2, 3, 4}));
    // Still listed, drawn as deleted and read so.
    bool grayed = false;
    testseam::listRow(*window, 2, &grayed);
    EXPECT_TRUE(grayed);
    EXPECT_EQ(testseam::listView(*window).rows, 6);

    testseam::pressWindowKey(*window, Key::CtrlA);
    testseam::pressWindowKey(*window, Key::Delete);
    EXPECT_EQ(onDisk(), bytesWith({1, 2, 3, 4, 5, 6}));
    // All marked: Delete now restores them all.
    testseam::pressWindowKey(*window, Key::Delete);
    EXPECT_EQ(onDisk(), bytesWith({}));

    testseam::pressWindowKey(*window, Key::CtrlZ);  // the restore undone
    EXPECT_EQ(onDisk(), bytesWith({1, 2, 3, 4, 5, 6}));
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), bytesWith({2, 3, 4}));
    testseam::answerPopupMenu("Rückgängig");
    testseam::openListContextMenu(*window);
    EXPECT_EQ(onDisk(), bytesWith({}));
    // Nothing left to undo: the item is grayed, the key beeps.
    testseam::answerPopupMenu("");
    testseam::openListContextMenu(*window);
    const std::vector<std::string>& items = testseam::lastPopupMenu();
    EXPECT_NE(std::find(items.begin(), items.end(), "&Rückgängig\tCtrl+Z grayed"), items.end());
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), bytesWith({}));
}

// An import done in the window is one step of Ctrl+Z: the file goes back
// byte for byte to what it was before the import, and the steps before it
// stay to be undone.  An import the import dialog took back itself is no
// step any more, and the steps end with the file they were made to.
TEST_F(ListSelectionTest, AnImportInTheWindowIsOneStepToUndo) {
    const fs::path source = dir / "neu.vcf";
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nina Neumann\r\nN:Neumann;Nina;;;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Otto Ost\r\nN:Ost;Otto;;;\r\nEND:VCARD\r\n";
    fixtures::writeBytes(source, std::vector<unsigned char>(cards.begin(), cards.end()));
    const auto import = [&](bool undoInDialog) {
        testseam::onDialog(DLG_IMPORT, [&](TDialog& d) {
            testseam::typeInto(d, 601, source.string());
            testseam::pressKey(d, 601, Key::Enter);  // "Prüfen"
            testseam::answerMessageBoxes({IDYES});
            testseam::click(d, 641);
            EXPECT_EQ(onDisk().size(), 8 * RECORD_SIZE);
            if (undoInDialog) testseam::click(d, 642);
            testseam::click(d, IDCANCEL);
        });
        testseam::chooseMenuItem(*window, CM_IMPORT);
    };

    testseam::pressWindowKey(*window, Key::Delete);  // Adler
    ASSERT_EQ(onDisk(), bytesWith({1}));
    import(false);
    EXPECT_EQ(testseam::listView(*window).rows, 8);
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), bytesWith({1}));
    EXPECT_EQ(testseam::listView(*window).rows, 6);
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), bytesWith({}));

    testseam::pressWindowKey(*window, Key::Delete);
    import(true);
    ASSERT_EQ(onDisk(), bytesWith({1}));
    const std::size_t boxes = testseam::messageBoxes().size();
    testseam::pressWindowKey(*window, Key::CtrlZ);  // the mark, not the import again
    EXPECT_EQ(onDisk(), bytesWith({}));
    EXPECT_EQ(testseam::messageBoxes().size(), boxes) << testseam::messageBoxes().back().text;

    import(false);
    testseam::answerFileDialog(SD_FILEOPEN, "adr");
    testseam::pressWindowKey(*window, Key::F3);  // the file opened anew
    const std::vector<unsigned char> imported = onDisk();
    const int beeps = testseam::beeps();
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), imported);
    EXPECT_EQ(testseam::beeps(), beeps + 1);
}

// Ctrl+C puts the selected cards on the clipboard as vCards, for address
// books as text/vcard and as text for everything else.
TEST_F(ListSelectionTest, CtrlCCopiesTheSelectedCardsAsVCards) {
    testseam::pressWindowKey(*window, Key::ShiftDown);
    testseam::pressWindowKey(*window, Key::CtrlC);
    const std::string cards = testseam::desktopClipboardData("text/vcard");
    EXPECT_EQ(cards.find("BEGIN:VCARD"), 0u) << cards;
    EXPECT_NE(cards.find("N:Adler;Anna"), std::string::npos) << cards;
    EXPECT_NE(cards.find("N:Bach;Anna"), std::string::npos) << cards;
    EXPECT_EQ(cards.find("Claus"), std::string::npos) << cards;
    std::string lf;
    for (char c : cards)
        if (c != '\r') lf += c;
    EXPECT_EQ(testseam::desktopClipboardText(), lf);
}

// The selected cards dragged out of the list are a .vcf file for file
// managers and the cards themselves for address books; the selection stays.
TEST_F(ListSelectionTest, CardsDraggedOutAreAVCardFile) {
    testseam::pressWindowKey(*window, Key::ShiftDown);
    const testseam::DragOffer offer = testseam::dragSelectedRows(*window);
    ASSERT_EQ(offer.files.size(), 1u);
    EXPECT_TRUE(offer.files[0].ends_with("/Karten.vcf")) << offer.files[0];
    const std::vector<unsigned char> file = fixtures::readBytes(offer.files[0]);
    EXPECT_EQ(std::string(file.begin(), file.end()), offer.vcard);
    EXPECT_NE(offer.vcard.find("N:Adler;Anna"), std::string::npos) << offer.vcard;
    EXPECT_NE(offer.vcard.find("N:Bach;Anna"), std::string::npos) << offer.vcard;
    EXPECT_EQ(offer.vcard.find("Claus"), std::string::npos);
    EXPECT_EQ(window->recordList->GetSelCount(), 2);
    const std::string folder = offer.files[0].substr(0, offer.files[0].rfind('/'));
    stop();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// An undo refuses, and says why, when another program changed one of the
// cards since: its change is kept and the window's stays.
TEST_F(ListSelectionTest, AnUndoRefusesWhenAnotherProgramChangedTheCardSince) {
    testseam::pressWindowKey(*window, Key::ShiftDown);  // rows 0 and 1
    testseam::pressWindowKey(*window, Key::Delete);
    ASSERT_EQ(onDisk(), bytesWith({1, 2}));
    {
        store::AddressFile other;
        ASSERT_EQ(other.open("adr.ADB"), 0);
        AddressRecord changed = original[1];
        changed.geloescht = 1;
        std::memcpy(changed.ort, "Kiel", 5);
        AddressRecord was = original[1];
        was.geloescht = 1;
        ASSERT_EQ(other.overwrite(2, changed, &was), 0);
    }
    const std::vector<unsigned char> theirs = onDisk();
    testseam::answerMessageBoxes({IDOK});
    testseam::pressWindowKey(*window, Key::CtrlZ);
    EXPECT_EQ(onDisk(), theirs);
    ASSERT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_NE(testseam::messageBoxes()[0].text.find("anderen Programm"), std::string::npos);
}

// "Gelöschte Karten anzeigen" in the context menu hides the cards marked
// deleted and is kept for the next run; the current card, hidden so,
// hands the selection to its neighbour.
TEST_F(ListSelectionTest, HidingTheDeletedKeepsASelectionAndIsRemembered) {
    testseam::pressWindowKey(*window, Key::Down);
    testseam::pressWindowKey(*window, Key::Delete);  // Bach
    ASSERT_EQ(window->currentRecord, 2);
    const std::vector<std::string> told = testseam::accessibleObjects(window->recordList->HWindow);
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[0].find("selected 1 \"Bach\" gelöscht"), std::string::npos) << told[0];

    testseam::answerPopupMenu("Gelöschte Karten anzeigen");
    testseam::openListContextMenu(*window);
    EXPECT_EQ(testseam::lastPopupMenu().back(), "Gelöschte &Karten anzeigen [x]");
    testseam::ListView l = testseam::listView(*window);
    EXPECT_EQ(l.rows, 5);
    EXPECT_EQ(window->currentRecord, 3);
    EXPECT_EQ(l.selected, 1);  // Claus, where Bach was
    EXPECT_FALSE(readWindowMemory(windowMemoryPath()).listDeleted);

    stop();
    start();
    EXPECT_FALSE(window->listDeleted);
    testseam::answerFileDialog(SD_FILEOPEN, "adr");
    testseam::pressWindowKey(*window, Key::F3);
    EXPECT_EQ(testseam::listView(*window).rows, 5);
}

}  // namespace

namespace {

// An edit and a new card (Enter and Insert on the list) are undone too:
// the edit goes back to the card's old bytes, the new card is marked
// deleted (only the purge removes cards).
TEST_F(ListSelectionTest, EditsAndNewCardsAreUndoneInTurn) {
    testseam::onDialog(300, [](TDialog& d) {
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "Leoben");
        testseam::click(d, IDOK);
    });
    testseam::pressWindowKey(*window, Key::Enter);
    testseam::onDialog(300, [](TDialog& d) {
        testseam::typeInto(d, 102, "Neumann");
        testseam::click(d, IDOK);
    });
    testseam::pressWindowKey(*window, Key::Insert);
    std::vector<unsigned char> bytes = onDisk();
    ASSERT_EQ(bytes.size(), 7 * RECORD_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + offsetof(AddressRecord, ort)), "Leoben");

    testseam::pressWindowKey(*window, Key::CtrlZ);
    std::vector<AddressRecord> cards = original;
    AddressRecord added{};
    std::memcpy(&added, bytes.data() + 6 * RECORD_SIZE, RECORD_SIZE);
    added.geloescht = 1;
    std::vector<unsigned char> expected = bytes;
    std::memcpy(expected.data() + 6 * RECORD_SIZE, &added, RECORD_SIZE);
    EXPECT_EQ(onDisk(), expected);

    testseam::pressWindowKey(*window, Key::CtrlZ);
    cards.push_back(added);
    EXPECT_EQ(onDisk(), fixtures::bytesOf(cards));
}

}  // namespace

namespace {

// With no card marked deleted, the purge says so instead of asking, and
// leaves the file alone.
// "Exportieren..." and "Etiketten drucken..." of the context menu take the
// selected cards only; the Extras menu's items still take all of them.
TEST_F(ListSelectionTest, TheSelectionsExportAndLabelsTakeOnlyTheSelectedCards) {
    testseam::pressWindowKey(*window, Key::Down);  // Bach, Claus, Dorn
    testseam::pressWindowKey(*window, Key::ShiftDown);
    testseam::pressWindowKey(*window, Key::ShiftDown);
    const auto exported = [&](bool fromSelection) {
        const std::string target = (dir / (fromSelection ? "auswahl.vcf" : "alle.vcf")).string();
        testseam::onDialog(DLG_EXPORT, [&](TDialog& d) {
            testseam::selectAll(d, 530);
            testseam::typeInto(d, 530, target);
            testseam::expectMessageBox((fromSelection ? "3" : "6") + std::string(" Karten exportiert nach\n\n") + target);
            testseam::click(d, IDOK);
        });
        if (fromSelection) {
            testseam::answerPopupMenu("Exportieren...");
            testseam::openListContextMenu(*window);
        } else {
            testseam::chooseMenuItem(*window, CM_EXPORT);
        }
        const std::vector<unsigned char> bytes = fixtures::readBytes(target);
        std::string names;
        const std::string text(bytes.begin(), bytes.end());
        for (std::size_t at = text.find("\nN:"); at != std::string::npos; at = text.find("\nN:", at + 1))
            names += text.substr(at + 3, text.find(';', at) - at - 3) + " ";
        return names;
    };
    EXPECT_EQ(exported(true), "Bach Claus Dorn ");
    EXPECT_EQ(exported(false), "Adler Bach Claus Dorn Eck Fuchs ");

    const auto labelled = [&](bool fromSelection) {
        std::string pdf;
        testseam::onDialog(DLG_LABELS, [&](TDialog& d) {
            pdf = testseam::controlText(d, 750);
            fs::remove(pdf);
            testseam::expectMessageBox((fromSelection ? "3" : "6") + std::string(" Etiketten auf 1 Bogen in\n\n") + pdf);
            testseam::click(d, IDOK);
        });
        if (fromSelection) {
            testseam::answerPopupMenu("Etiketten drucken...");
            testseam::openListContextMenu(*window);
        } else {
            testseam::chooseMenuItem(*window, CM_LABELS);
        }
        std::string names;
        for (const pdftext::Page& page : pdftext::words(pdf))
            for (const pdftext::Word& w : page)
                if (std::find(NAMES.begin(), NAMES.end(), w.text) != NAMES.end()) names += w.text + " ";
        return names;
    };
    EXPECT_EQ(labelled(true), "Bach Claus Dorn ");
    EXPECT_EQ(labelled(false), "Adler Bach Claus Dorn Eck Fuchs ");
}

TEST_F(ListSelectionTest, APurgeWithNothingMarkedSaysSo) {
    testseam::expectMessageBox("Keine Karte ist als gelöscht markiert: es gibt nichts zu entfernen.");
    testseam::chooseMenuItem(*window, CM_PURGE);
    EXPECT_EQ(testseam::messageBoxes().size(), 1u);
    EXPECT_EQ(onDisk(), bytesWith({}));
}

}  // namespace
