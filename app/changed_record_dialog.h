// SPDX-License-Identifier: GPL-3.0-or-later
// "Speichern": the question a save asks when another program changed the
// record since the window showed it.  It lists the fields whose texts
// differ, the other program's value beside the user's, so that the user can
// choose knowingly; going back to the input is the default, and so are
// Escape and the close box.
#pragma once

#include <string>
#include <vector>

#include "platform/owl.h"
#include "store/address_record.h"

constexpr int DLG_CHANGED_RECORD = 317;

enum class ChangedRecordAnswer {
    KeepMine,    // "&Meine behalten": the user's version over the other one
    TakeTheirs,  // "&Andere übernehmen": the other program's version, the input given up
    NewCard,     // "Als &neue Karte": the user's version appended, both kept
    Back,        // "Abbrechen": nothing written, back to the input
};

// One line for each field whose text differs between `theirs` (the record
// on disk) and `mine` (the user's), in the record's order: the field's name,
// the other program's value, the user's (Windows-1252).
std::vector<std::string> recordDifferences(const AddressRecord& theirs, const AddressRecord& mine);

class TChangedRecordDialog : public TDialog {
public:
    TChangedRecordDialog(TWindowsObject* parent, const AddressRecord& theirs, const AddressRecord& mine,
                         ChangedRecordAnswer& answer);
    void SetupWindow() override;

private:
    void keepMine() { choose(ChangedRecordAnswer::KeepMine); }
    void takeTheirs() { choose(ChangedRecordAnswer::TakeTheirs); }
    void newCard() { choose(ChangedRecordAnswer::NewCard); }
    void choose(ChangedRecordAnswer a);

    TListBox* differences_;
    std::vector<std::string> lines_;
    ChangedRecordAnswer& answer_;
};

// Runs the question over `owner`; a dialog that cannot be shown counts as
// Abbrechen (nothing is written unasked).
ChangedRecordAnswer askChangedRecord(TWindowsObject* owner, const AddressRecord& theirs, const AddressRecord& mine);
