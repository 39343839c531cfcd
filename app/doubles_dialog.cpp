// SPDX-License-Identifier: GPL-3.0-or-later
// "Doppelte Karten" (see app/doubles_dialog.h) and its menu command.
#include "app/doubles_dialog.h"

#include <string>

#include "app/main_window.h"
#include "base/ansi.h"
#include "store/write_lock.h"

namespace {

const char* const TITLE = "Doppelte Karten";

// A value as one line of a list: line breaks as " / ".
std::string oneLine(std::string_view ansi) {
    std::string out;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        // Steps over the LF of a CR LF pair so that the pair counts as one break: "a\r\nb" becomes
        // "a / b", while two breaks in a row give two separators.
        if (ansi[i] == '\r' || ansi[i] == '\n') {
            if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') ++i;
            out += " / ";
        } else {
            out += ansi[i];
        }
    }
    return out;
}

std::string personOf(const AddressRecord& r) {
    const std::string_view name = fieldText(r.name), vorname = fieldText(r.vorname);
    // The comma is written only when there is a Vorname: "Muster, Eva", but plain "Muster" without
    // one.
    return std::string(name) + (vorname.empty() ? "" : ", ") + std::string(vorname);
}

std::string recordList(const std::vector<std::int32_t>& records) {
    // Joins record numbers as German text: 3, 7 and 12 give "3, 7 und 12". The first position is
    // tested before the last, so a single number gets no " und ".
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i)
        out += (i == 0 ? "" : i + 1 == records.size() ? " und " : ", ") + std::to_string(records[i]);
    return out;
}

}  // namespace

void TMyWindow::CMDuplicates() {
    if (!dbFile.isOpen()) return;
    GetApplicationObject()->ExecDialog(new TDoublesDialog(this));
    // The merge wrote the file as another program would.
    showFileChanges();
}

// Binds the controls to the dialog's ids. The lists depend on each other from left to right: a
// group (901) fills the fields (910), and a field fills the values (920). 930 merges the chosen
// group, 931 takes the last merge back.
TDoublesDialog::TDoublesDialog(TMyWindow* window) : TDialog(window, DLG_DOUBLES), window_(window) {
    groups = new TListBox(this, 901);
    reason = new TStatic(this, 902, 120);
    fields = new TListBox(this, 910);
    values = new TListBox(this, 920);
    summary = new TStatic(this, 940, 200);
    for (int id : {930, 931}) new TButton(this, id);
    respondTo(901, &TDoublesDialog::groupChosen);
    respondTo(910, &TDoublesDialog::fieldChosen);
    respondTo(920, &TDoublesDialog::valueChosen);
    respondTo(930, &TDoublesDialog::merge);
    respondTo(931, &TDoublesDialog::undo);
}

// `id` must be one of the controls made in the constructor, as the child found is used unchecked.
// Its window has to exist, so this is called from SetupWindow on and not earlier.
void TDoublesDialog::enable(int id, bool on) { EnableWindow(childWithId(id)->HWindow, on ? TRUE : FALSE); }

void TDoublesDialog::SetupWindow() {
    TDialog::SetupWindow();
    // Nothing has been merged yet, so there is nothing to undo; findGroups sets the state of the
    // merge button itself.
    enable(931, false);
    findGroups();
}

// Searches the file anew and rebuilds the whole dialog from the result: at the start, after each
// merge or undo that succeeded, and after a merge that failed. It writes the summary itself, so a
// caller with a message of its own must set it afterwards.
void TDoublesDialog::findGroups() {
    groups_.clear();
    groups->ClearList();
    // With no group chosen, merge and fieldChosen do nothing, so neither can use an index into the
    // old list.
    group_ = -1;
    if (const int err = doubles::findGroups(window_->dbFile, {}, groups_); err != 0) {
        MessageBox(HWindow, ansiFromUtf8("Die Adressdatei konnte nicht gelesen werden:\n\n" + store::resultText(err)).c_str(),
                   TITLE, MB_ICONSTOP);
        groups_.clear();
    }
    AddressRecord r;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        std::string line = std::to_string(i + 1) + ": ";
        for (std::size_t k = 0; k < groups_[i].records.size(); ++k) {
            // A record that cannot be read in full shows as "?" and its group keeps its row,
            // because groupChosen takes the row's index as the index into `groups_`.
            const bool read = window_->dbFile.read(groups_[i].records[k], r) == RECORD_SIZE;
            line += (k > 0 ? "; " : "") + (read ? personOf(r) : "?");
        }
        groups->AddString(line.c_str());
    }
    values->ClearList();
    fields->ClearList();
    reason->SetText("");
    enable(930, !groups_.empty());
    if (groups_.empty()) {
        summary->SetText("Keine doppelten Karten gefunden.");
        return;
    }
    summary->SetText(ansiFromUtf8(std::to_string(groups_.size()) +
                                  (groups_.size() == 1 ? " Gruppe" : " Gruppen") + " gefunden.").c_str());
    groups->SetSelIndex(0);
    // Selecting a row from code sends no LBN_SELCHANGE, so the handler is called directly to load
    // the first group.
    groupChosen(LBN_SELCHANGE);
}

void TDoublesDialog::groupChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int g = groups->GetSelIndex();
    if (g < 0 || static_cast<std::size_t>(g) >= groups_.size()) return;
    group_ = g;
    const doubles::Group& group = groups_[static_cast<std::size_t>(g)];
    if (const int err = doubles::readCards(window_->dbFile, group, cards_); err != 0) {
        MessageBox(HWindow, ansiFromUtf8("Die Karten der Gruppe konnten nicht gelesen werden:\n\n" + store::resultText(err)).c_str(),
                   TITLE, MB_ICONSTOP);
        // `group_` is already set at this point; the empty `cards_` is what keeps merge from
        // running on a group that could not be read.
        cards_.clear();
        fields->ClearList();
        values->ClearList();
        return;
    }
    // `choice_` holds for each field the index of the card whose value is kept. This is the
    // proposal, which valueChosen changes field by field.
    choice_ = doubles::preselect(cards_);
    reason->SetText(ansiFromUtf8("Sätze " + recordList(group.records) + ", " + std::to_string(group.score) +
                                 " Punkte: " + doubles::reasonText(group.reasons)).c_str());
    showFields(0);
}

// One row a field: the cards' values side by side, the one kept in »«.
void TDoublesDialog::showFields(int selected) {
    fields->ClearList();
    for (std::size_t f = 0; f < store::RECORD_FIELDS.size(); ++f) {
        std::string row = ansiFromUtf8(store::RECORD_FIELDS[f].heading) + ": ";
        for (std::size_t c = 0; c < cards_.size(); ++c) {
            const std::string value = oneLine(store::fieldText(cards_[c], store::RECORD_FIELDS[f]));
            // With the values "Ulm" and "Neu-Ulm" and a choice of 1, the row ends in "Ulm |
            // »Neu-Ulm«".
            row += (c > 0 ? " | " : "") + (c == choice_[f] ? "\xbb" + value + "\xab" : value);
        }
        fields->AddString(row.c_str());
    }
    // Clearing the list lost the selection, so it is set again, and the values list is refilled
    // through a direct call.
    fields->SetSelIndex(selected);
    fieldChosen(LBN_SELCHANGE);
}

void TDoublesDialog::fieldChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int f = fields->GetSelIndex();
    values->ClearList();
    if (f < 0 || static_cast<std::size_t>(f) >= store::RECORD_FIELDS.size() || group_ < 0) return;
    const doubles::Group& group = groups_[static_cast<std::size_t>(group_)];
    // Relies on `cards_` having the order of the group's records: card c is the one read from
    // records[c].
    for (std::size_t c = 0; c < cards_.size(); ++c)
        values->AddString(("Satz " + std::to_string(group.records[c]) + ": " +
                           oneLine(store::fieldText(cards_[c], store::RECORD_FIELDS[static_cast<std::size_t>(f)])))
                              .c_str());
    values->SetSelIndex(static_cast<int>(choice_[static_cast<std::size_t>(f)]));
}

void TDoublesDialog::valueChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int f = fields->GetSelIndex(), c = values->GetSelIndex();
    if (f < 0 || c < 0 || static_cast<std::size_t>(c) >= cards_.size()) return;
    // A row of the values list is the index of a card, so it can be stored as the choice.
    // showFields then redraws the marks and selects the same field and value again.
    choice_[static_cast<std::size_t>(f)] = static_cast<std::size_t>(c);
    showFields(f);
}

void TDoublesDialog::merge() {
    if (group_ < 0 || cards_.empty()) return;
    const doubles::Group group = groups_[static_cast<std::size_t>(group_)];
    const AddressRecord merged = doubles::mergedCard(cards_, choice_);
    // Passes the cards as they were read when the group was chosen. RECORD_CHANGED means that one
    // of them is no longer the same on disk, and the new search below then replaces the outdated
    // list.
    if (const int err = doubles::applyMerge(window_->dbFile, group, cards_, merged); err != 0) {
        const std::string why = err == store::RECORD_CHANGED
                                    ? "Eine der Karten wurde inzwischen von einem anderen Programm geändert."
                                    : store::resultText(err);
        MessageBox(HWindow, ansiFromUtf8("Die Karten wurden nicht zusammengeführt:\n\n" + why).c_str(), TITLE,
                   MB_ICONSTOP);
        findGroups();
        return;
    }
    // Recorded only after the merge succeeded, with all that undoMerge needs: the group, its cards
    // from before and the merged card.
    done_.push_back({group, cards_, merged});
    // The group's first record takes the merged card, the rest are marked deleted. For 3, 7 and 12
    // the message names Satz 3 as the target and "Sätze 7 und 12" as deleted.
    std::vector<std::int32_t> others(group.records.begin() + 1, group.records.end());
    const std::string said = "Zusammengeführt in Satz " + std::to_string(group.records.front()) + "; " +
                             (others.size() == 1 ? "Satz " : "Sätze ") + recordList(others) + " als gelöscht markiert.";
    findGroups();
    summary->SetText(ansiFromUtf8(said).c_str());
    enable(931, true);
}

void TDoublesDialog::undo() {
    if (done_.empty()) return;
    // Merges are taken back in reverse order, the latest first. If it fails, the entry stays in
    // `done_`, so the user can try again.
    const Merged& last = done_.back();
    if (const int err = doubles::undoMerge(window_->dbFile, last.group, last.cards, last.merged); err != 0) {
        const std::string why = err == store::RECORD_CHANGED
                                    ? "Eine der Karten wurde inzwischen geändert."
                                    : store::resultText(err);
        MessageBox(HWindow, ansiFromUtf8("Das Zusammenführen wurde nicht zurückgenommen:\n\n" + why).c_str(), TITLE,
                   MB_ICONSTOP);
        return;
    }
    // Built before pop_back, which destroys the entry `last` refers to, and shown only after
    // findGroups, which would overwrite it.
    const std::string said = "Zurückgenommen: die Sätze " + recordList(last.group.records) + " sind wieder wie vorher.";
    done_.pop_back();
    findGroups();
    summary->SetText(ansiFromUtf8(said).c_str());
    enable(931, !done_.empty());
}
