// SPDX-License-Identifier: GPL-3.0-or-later
// "Doppelte Karten": the groups of cards that are probably one person, a
// group's cards field by field side by side, the user's pick per field
// (the fuller value chosen first), and the merge into the group's first
// card, which "Rückgängig" takes back.  The work is the double cards' own
// (search/duplicates.h), as "kartolin duplicates" does it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/owl.h"
#include "search/duplicates.h"

class TMyWindow;

constexpr int DLG_DOUBLES = 316;

class TDoublesDialog : public TDialog {
public:
    explicit TDoublesDialog(TMyWindow* window);
    void SetupWindow() override;
    void groupChosen(WORD code);
    void fieldChosen(WORD code);
    void valueChosen(WORD code);
    void merge();
    void undo();

    TListBox* groups;  // 901
    TStatic* reason;   // 902
    TListBox* fields;  // 910
    TListBox* values;  // 920
    TStatic* summary;  // 940

private:
    // The groups found now; the first shown.
    void findGroups();
    void showFields(int selected);
    void enable(int id, bool on);
    TMyWindow* window_;
    std::vector<doubles::Group> groups_;
    int group_ = -1;  // the group shown
    std::vector<AddressRecord> cards_;
    doubles::Choice choice_{};
    // The merge done last, for "Rückgängig".
    struct Merged {
        doubles::Group group;
        std::vector<AddressRecord> cards;
        AddressRecord merged;
    };
    std::vector<Merged> done_;
};
