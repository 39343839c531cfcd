// SPDX-License-Identifier: GPL-3.0-or-later
// "Speichern": a save of a record another program changed meanwhile.
#include "app/changed_record_dialog.h"

#include <cstddef>
#include <string_view>

#include "base/ansi.h"

namespace {

// A field's text on one line: a remark's line breaks as "¶".
std::string oneLine(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is dropped and the LF after it writes the mark, so a pair gives
        // one mark and not two: "a\r\nb" becomes "a ¶ b". A lone CR or a lone LF gives one mark
        // too.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\r' || text[i] == '\n')
            out += " \xB6 ";
        else
            out += text[i];
    }
    return out;
}

// "Name: „EinsNeu“ / „ZweiName“" (the quotes are Windows-1252's).
std::string differenceLine(const char* field, std::string_view theirs, std::string_view mine) {
    return std::string(field) + ":  \x84" + oneLine(theirs) + "\x93  /  \x84" + oneLine(mine) + "\x93";
}

}  // namespace

std::vector<std::string> recordDifferences(const AddressRecord& theirs, const AddressRecord& mine) {
    std::vector<std::string> lines;
    // Compares the fields' texts, not the records' bytes. Two records that differ only in bytes
    // outside these texts therefore give an empty list, which SetupWindow answers with a line of
    // its own.
    auto compare = [&](const char* field, std::string_view a, std::string_view b) {
        if (a != b) lines.push_back(differenceLine(field, a, b));
    };
    compare("Anrede", fieldText(theirs.anrede), fieldText(mine.anrede));
    compare("Name", fieldText(theirs.name), fieldText(mine.name));
    compare("Vorname", fieldText(theirs.vorname), fieldText(mine.vorname));
    compare("Straße"_ansi, fieldText(theirs.strasse), fieldText(mine.strasse));
    compare("Land", fieldText(theirs.land), fieldText(mine.land));
    compare("Plz", fieldText(theirs.plz), fieldText(mine.plz));
    compare("Ort", fieldText(theirs.ort), fieldText(mine.ort));
    compare("Tel.", fieldText(theirs.telefon), fieldText(mine.telefon));
    compare("Bemerkung", fieldText(theirs.bemerkung), fieldText(mine.bemerkung));
    if (isDeleted(theirs) != isDeleted(mine))
        compare("Gelöscht"_ansi, isDeleted(theirs) ? "ja" : "nein", isDeleted(mine) ? "ja" : "nein");
    return lines;
}

// `answer_` refers to the caller's variable, which must outlive the dialog. It is set to Back
// here, before anything is shown, so that a close that does not pass through choose() leaves Back
// behind.
TChangedRecordDialog::TChangedRecordDialog(TWindowsObject* parent, const AddressRecord& theirs,
                                           const AddressRecord& mine, ChangedRecordAnswer& answer)
    : TDialog(parent, DLG_CHANGED_RECORD), lines_(recordDifferences(theirs, mine)), answer_(answer) {
    differences_ = new TListBox(this, 150);
    for (int id : {901, 902, 903}) new TButton(this, id);
    respondTo(901, &TChangedRecordDialog::keepMine);
    respondTo(902, &TChangedRecordDialog::takeTheirs);
    respondTo(903, &TChangedRecordDialog::newCard);
    answer_ = ChangedRecordAnswer::Back;
}

void TChangedRecordDialog::SetupWindow() {
    // The base class comes first: it creates the list box's window, without which AddString has
    // nothing to write to.
    TDialog::SetupWindow();
    // The records may differ only behind the fields' texts, where nobody
    // sees it.
    if (lines_.empty()) differences_->AddString("Die Felder sind gleich; nur verborgene Bytes unterscheiden sich.");
    for (const std::string& line : lines_) differences_->AddString(line.c_str());
}

void TChangedRecordDialog::choose(ChangedRecordAnswer a) {
    // The answer is stored before the close, and IDOK tells askChangedRecord that it may be read;
    // with another result it is ignored.
    answer_ = a;
    CloseWindow(IDOK);
}

ChangedRecordAnswer askChangedRecord(TWindowsObject* owner, const AddressRecord& theirs, const AddressRecord& mine) {
    // `answer` lives here and not in the dialog object, so it can still be read once ExecDialog
    // has returned.
    ChangedRecordAnswer answer = ChangedRecordAnswer::Back;
    if (GetApplicationObject()->ExecDialog(new TChangedRecordDialog(owner, theirs, mine, answer)) != IDOK)
        return ChangedRecordAnswer::Back;
    return answer;
}
