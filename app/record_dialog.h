// SPDX-License-Identifier: GPL-3.0-or-later
// "Datenerfassung": the record entry dialog on the main window's buffer.
#pragma once

#include <cstdint>

#include "app/main_window.h"
#include "platform/owl.h"
#include "search/search.h"

class TRecordDialog : public TDialog {
public:
    explicit TRecordDialog(TMyWindow* parent);
    ~TRecordDialog() override;

    // The search's state (app/search_dialogs.cpp), first of the dialog's members.
    SearchCriteria criteria;
    std::int16_t hitCount;
    std::int16_t selectedHit;
    char hitLines[MAX_HITS][HIT_LINE_SIZE];
    std::int32_t hitRecords[MAX_HITS];
    // Every hit of the last scan, also those beyond the list's hundred.
    std::int64_t allHits = 0;
    // The record number, control 130.
    TStatic* recordNumber;

    // Fills the controls from the buffer and writes the record number.
    void SetupWindow() override;
    // Abbruch and the close box: asks first when the controls hold changes.
    void Cancel() override;

    void newRecord();       // 125 "N&eu"
    void saveRecord();      // 126 "Spe&ichern"
    void nextRecord();      // 122 "Nä&chster"
    void previousRecord();  // 123 "&Zurück"
    void searchRecords();   // 124 "S&uche..." (app/search_dialogs.cpp)
    void printCurrentRecord();     // 121 "&Druck"
    void copyRecordToClipboard();  // 127 "Z&w.-Ablage" (app/clipboard.cpp)

    TMyWindow* window() const { return static_cast<TMyWindow*>(Parent); }

    // Whether the controls differ from what the last refresh put there, or
    // hold input that a save could not store.
    bool inputChanged();
    // Before the record in the controls is left: "Änderungen speichern?"
    // when they hold changes.  True when the dialog may go on (saved, or the
    // changes given up); false when the user stays, or the save failed.
    bool mayLeaveRecord();
    // Another program saved `theirs` over the record shown: each field the
    // user has not changed since it was shown takes its value; a field the
    // user typed into keeps the input.
    void takeOtherProgramsChange(const AddressRecord& theirs);

private:
    // The controls' contents as the last refresh set them, read back
    // through the transfer.
    AddressRecord loaded{};
    // Typed input a save could not store (a full disk, another program's
    // lock): it is still to be saved even where the controls show it as set.
    bool unsavedInput = false;
};
