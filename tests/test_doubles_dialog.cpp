// SPDX-License-Identifier: GPL-3.0-or-later
// "Doppelte Karten..." as a user drives it: a group's cards field by field,
// a value picked, the merge written, and taken back byte for byte.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/doubles_dialog.h"
#include "app/main_window.h"
#include "tests/support/fixtures.h"
#include "tests/support/own_profile_app.h"

namespace {

using DoublesDialogTest = fixtures::OwnProfileAppTest;

// The id must belong to a control of the dialog: the result of childWithId is dereferenced
// unchecked.
bool enabled(TDialog& d, int id) { return IsWindowEnabled(d.childWithId(id)->HWindow) == TRUE; }

TEST_F(DoublesDialogTest, AGroupIsMergedByTheUsersPicksAndTakenBack) {
    // The first and third records form the pair, with the unrelated second between them, so a
    // mix-up of list position and record number would show: indices 0 and 2 here are Satz 1 and
    // Satz 3 in the dialog.
    const std::vector<AddressRecord> before = {
        fixtures::makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "D", "67433", "Neustadt", "06321 12345", ""}),
        fixtures::makeRecord({"", "Schulze", "Eva", "Am Markt 1", "D", "10115", "Berlin", "030 1", ""}),
        fixtures::makeRecord({"", "Maier", "Hans-Peter", "Hauptstraße 5", "", "", "Neustadt", "+49 6321 12345",
                              "Zeile 1\r\nZeile 2"}),
    };
    fixtures::writeAddressFile(dir / "ADR.ADB", before);
    EXPECT_FALSE(testseam::menuItemEnabled(*window, CM_DUPLICATES));
    // The answer has to be in place before CM_OPEN asks for a file.
    testseam::answerFileDialog(SD_FILEOPEN, "ADR.ADB");
    testseam::chooseMenuItem(*window, CM_OPEN);
    ASSERT_TRUE(window->dbFile.isOpen());
    EXPECT_TRUE(testseam::menuItemEnabled(*window, CM_DUPLICATES));

    // Registered before CM_DUPLICATES is chosen below, since the checks inside run against the
    // dialog which that command opens.
    testseam::onDialog(DLG_DOUBLES, [&](TDialog& d) {
        EXPECT_EQ(testseam::listItems(d, 901), std::vector<std::string>{"1: Meier, Hans; Maier, Hans-Peter"});
        EXPECT_EQ(testseam::shownText(d, 902), "Sätze 1 und 3, 90 Punkte: gleiche Telefonnummer, gleiche Straße");
        // »« marks the value the merge will take. In this data a filled value beats an empty one
        // and the longer text the shorter; at equal length, as with Meier and Maier, the first
        // card's stays. The remark's CR LF is shown as " / ".
        EXPECT_EQ(testseam::listItems(d, 910), (std::vector<std::string>{
                                                   "Anrede: »Herrn« | ",
                                                   "Name: »Meier« | Maier",
                                                   "Vorname: Hans | »Hans-Peter«",
                                                   "Straße: Hauptstr. 5 | »Hauptstraße 5«",
                                                   "Land: »D« | ",
                                                   "PLZ: »67433« | ",
                                                   "Ort: »Neustadt« | Neustadt",
                                                   "Telefon: 06321 12345 | »+49 6321 12345«",
                                                   "Bemerkung:  | »Zeile 1 / Zeile 2«",
                                               }));
        // Nothing has been merged yet, so there is nothing to take back.
        EXPECT_FALSE(enabled(d, 931));
        // The first name stays the first card's.
        testseam::selectListItem(d, 910, 2);
        EXPECT_EQ(testseam::listItems(d, 920), (std::vector<std::string>{"Satz 1: Hans", "Satz 3: Hans-Peter"}));
        // The selection starts on the proposed value, Hans-Peter; picking row 0 moves the marks in
        // list 910 to Hans.
        EXPECT_EQ(testseam::listSelection(d, 920), 1);
        testseam::selectListItem(d, 920, 0);
        EXPECT_EQ(testseam::listItems(d, 910)[2], "Vorname: »Hans« | Hans-Peter");

        testseam::click(d, 930);
        // Only the fields won by the third record are copied, as whole arrays because the files
        // are compared byte by byte. The first name is left out: the pick above kept Hans.
        std::vector<AddressRecord> after = before;
        std::memcpy(after[0].strasse, before[2].strasse, sizeof after[0].strasse);
        std::memcpy(after[0].telefon, before[2].telefon, sizeof after[0].telefon);
        std::memcpy(after[0].bemerkung, before[2].bemerkung, sizeof after[0].bemerkung);
        // The merged record stays in the file with its own text; only its mark changes.
        after[2].geloescht = 1;
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), fixtures::bytesOf(after));
        EXPECT_EQ(testseam::shownText(d, 940), "Zusammengeführt in Satz 1; Satz 3 als gelöscht markiert.");
        EXPECT_TRUE(testseam::listItems(d, 901).empty());
        EXPECT_FALSE(enabled(d, 930));

        testseam::click(d, 931);
        EXPECT_EQ(fixtures::readBytes(dir / "ADR.ADB"), fixtures::bytesOf(before));
        EXPECT_EQ(testseam::shownText(d, 940), "Zurückgenommen: die Sätze 1 und 3 sind wieder wie vorher.");
        // With the deleted mark gone again, the pair is back in the list.
        EXPECT_EQ(testseam::listItems(d, 901).size(), 1u);
        EXPECT_FALSE(enabled(d, 931));
        testseam::click(d, IDCANCEL);
    });
    testseam::chooseMenuItem(*window, CM_DUPLICATES);
    EXPECT_TRUE(testseam::unscriptedDialogs().empty());
}

}  // namespace
