// SPDX-License-Identifier: GPL-3.0-or-later
// "Weitere Angaben": the current card's further data edited — e-mail
// addresses, numbers with their kind, addresses and web addresses as a
// list, the birthday, company, position, categories and note, the photo
// from a file.  OK saves the card with its record under the file's lock
// and in the identity store's transaction; the record is what the changed
// card projects to (app/card_fields.h, exchange/card_update.h).
#pragma once

#include <cstdint>
#include <string>

#include "app/card_fields.h"
#include "platform/owl.h"
#include "store/address_record.h"

class TMyWindow;

constexpr int DLG_CARD_DETAILS = 318;

class TCardDialog : public TDialog {
public:
    // `card`: record n's card as it stands with `record` (a new one made
    // from the record where it had none).
    TCardDialog(TMyWindow* window, std::int32_t n, const AddressRecord& record, std::string card);
    void SetupWindow() override;
    void Ok() override;

    TListBox* entries;  // 901
    TListBox* kinds;    // 902
    TEdit* value;       // 903
    TEdit* birthday;    // 910
    TEdit* company;     // 911
    TEdit* position;    // 912
    TEdit* categories;  // 913
    TEdit* note;        // 914
    TStatic* photo;     // 920

private:
    void entryChosen(WORD code);
    void add();
    void change();
    void remove();
    void photoFromFile();
    void photoRemoved();
    void showEntries(int selected);
    void showPhoto();
    // The kind and value typed for an entry; false (and said) when none.
    bool typedEntry(cards::Entry& e);
    // The single values typed into `after_`; false (and said) where one is
    // not right (a birthday that is no date).
    bool takeSingleValues();

    TMyWindow* window_;
    std::int32_t n_;
    AddressRecord record_;
    std::string card_;
    cards::CardFields before_, after_;
    // Indexes into after_.entries of the entries the list shows.
    std::vector<std::size_t> listed_;
};
