// SPDX-License-Identifier: GPL-3.0-or-later
// The search's two dialogs: "Datensatz suchen" and "Satzauswahl".
#pragma once

#include "platform/owl.h"

class TRecordDialog;

// The criteria: seven edits on the record entry dialog's SearchCriteria,
// which every new search dialog clears.
class TSearchDialog : public TDialog {
public:
    explicit TSearchDialog(TRecordDialog* parent);
};

// The hits of the last scan, the first one preselected; the choice is kept
// in the record entry dialog's selectedHit.
class THitListDialog : public TDialog {
public:
    explicit THitListDialog(TRecordDialog* parent);
    void SetupWindow() override;
    void hitListNotify(WORD notifyCode);  // control 150

    TListBox* hitList;
    TStatic* hitCountText;  // "100 von 11.910 Treffern"

private:
    TRecordDialog* owner() const;
    void takeSelection();
};
