// "Datenerfassung": the record entry dialog on the main window's buffer.
#pragma once

#include <cstdint>

#include "app/main_window.h"
#include "platform/owl.h"
#include "search/search.h"

class TRecordDialog : public TDialog {
public:
    explicit TRecordDialog(TMyWindow* parent);

    // The search's state (search/search.cpp), first of the dialog's members.
    SearchCriteria criteria;
    std::int16_t hitCount;
    std::int16_t selectedHit;
    char hitLines[MAX_HITS][HIT_LINE_SIZE];
    std::int32_t hitRecords[MAX_HITS];
    // The record number, control 130.
    TStatic* recordNumber;

    // Fills the controls from the buffer and writes the record number.
    void SetupWindow() override;

    void newRecord();       // 125 "N&eu"
    void saveRecord();      // 126 "Spe&ichern"
    void nextRecord();      // 122 "Nä&chster"
    void previousRecord();  // 123 "&Zurück"
    void searchRecords();   // 124 "S&uche..." (search/search.cpp)
    void printCurrentRecord();     // 121 "&Druck"
    void copyRecordToClipboard();  // 127 "Z&w.-Ablage" (edit/clipboard.cpp)

    TMyWindow* window() const { return static_cast<TMyWindow*>(Parent); }
};
