// SPDX-License-Identifier: GPL-3.0-or-later
// "Datenerfassung": the record entry dialog and the edit command that runs it.
#include "app/record_dialog.h"

#include <cstdio>
#include <cstring>

#include "base/ansi.h"

#include "platform/winapi.h"
#include "app/print_job.h"

TRecordDialog::TRecordDialog(TMyWindow* parent)
    : TDialog(parent, 300), criteria{}, hitCount(0), selectedHit(0), hitLines{}, hitRecords{},
      unsavedInput(parent->inputKept) {
    // Created in transfer order: the controls cover the record's fields one
    // after the other.
    AddressRecord& r = parent->buffer;
    new TEdit(this, 101, sizeof r.anrede);
    new TEdit(this, 102, sizeof r.name);
    new TEdit(this, 103, sizeof r.vorname);
    new TEdit(this, 104, sizeof r.strasse);
    new TEdit(this, 105, sizeof r.land);
    new TEdit(this, 106, sizeof r.plz);
    new TEdit(this, 107, sizeof r.ort);
    new TEdit(this, 108, sizeof r.telefon);
    new TEdit(this, 109, sizeof r.bemerkung);
    new TCheckBox(this, 112, nullptr);
    recordNumber = new TStatic(this, 130, 10);  // not part of the transfer
    TransferBuffer = &r;

    respondTo(125, &TRecordDialog::newRecord);
    respondTo(126, &TRecordDialog::saveRecord);
    respondTo(122, &TRecordDialog::nextRecord);
    respondTo(123, &TRecordDialog::previousRecord);
    respondTo(124, &TRecordDialog::searchRecords);
    respondTo(121, &TRecordDialog::printCurrentRecord);
    respondTo(127, &TRecordDialog::copyRecordToClipboard);
    parent->recordDialog = this;
}

TRecordDialog::~TRecordDialog() {
    if (window()->recordDialog == this) window()->recordDialog = nullptr;
}

void TRecordDialog::SetupWindow() {
    TDialog::SetupWindow();
    const TMyWindow* w = window();
    char text[16];
    if (w->isNew == 1)
        lstrcpy(text, "  N E U");
    else
        std::snprintf(text, sizeof text, "%07d", static_cast<int>(w->currentRecord));
    recordNumber->SetText(text);
    // Read out as a number ("17", not "0000017"), a new card as a word.
    const std::string spoken = w->isNew == 1 ? std::string("neu") : std::to_string(w->currentRecord);
    recordNumber->SetAccessibleName(spoken.c_str());
    // What the controls show now, in the buffer's layout, to tell changes by.
    loaded = w->buffer;
    TransferBuffer = &loaded;
    TransferData(TF_GETDATA);
    TransferBuffer = &window()->buffer;
}

bool TRecordDialog::inputChanged() {
    if (HWindow == nullptr) return false;
    if (unsavedInput) return true;
    AddressRecord now = loaded;
    TransferBuffer = &now;
    TransferData(TF_GETDATA);
    TransferBuffer = &window()->buffer;
    return std::memcmp(&now, &loaded, sizeof now) != 0;
}

void TRecordDialog::takeOtherProgramsChange(const AddressRecord& theirs) {
    if (HWindow == nullptr) return;
    // The controls' contents in the record's layout, field by field beside
    // what the last refresh put there: an equal field is untouched.
    AddressRecord now = loaded;
    TransferBuffer = &now;
    TransferData(TF_GETDATA);
    TransferBuffer = &window()->buffer;
    auto* typed = reinterpret_cast<unsigned char*>(&now);
    auto* before = reinterpret_cast<unsigned char*>(&loaded);
    auto* kept = reinterpret_cast<unsigned char*>(&window()->buffer);
    const auto* other = reinterpret_cast<const unsigned char*>(&theirs);
    std::size_t at = 0;
    for (TControl* c : children()) {
        if (!c->transfers()) continue;
        const std::size_t size = c->Transfer(nullptr, TF_SIZEDATA);
        if (std::memcmp(typed + at, before + at, size) == 0) {
            std::memcpy(before + at, other + at, size);
            std::memcpy(kept + at, other + at, size);
            c->Transfer(before + at, TF_SETDATA);
        }
        at += size;
    }
}

bool TRecordDialog::mayLeaveRecord() {
    if (!inputChanged()) return true;
    switch (MessageBox(HWindow, "Änderungen speichern?"_ansi, "Datenerfassung", MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: {
            TransferData(TF_GETDATA);
            TMyWindow* w = window();
            if (w->saveCurrentRecord(HWindow) == 0) {
                unsavedInput = false;
                return true;
            }
            // Not stored: the dialog stays with what the buffer holds now
            // (the input, or the record the user chose instead).
            SetupWindow();
            unsavedInput = w->inputKept;
            return false;
        }
        case IDNO:
            unsavedInput = false;
            return true;
        default: return false;
    }
}

void TRecordDialog::Cancel() {
    if (mayLeaveRecord()) TDialog::Cancel();
}

void TRecordDialog::newRecord() {
    if (!mayLeaveRecord()) return;
    window()->startNewRecord();
    SetupWindow();
}

void TRecordDialog::saveRecord() {
    TransferData(TF_GETDATA);
    TMyWindow* w = window();
    if (w->saveCurrentRecord(HWindow) == 0)
        MessageBox(HWindow, "Datensatz wurde gespeichert.", "Speichern", MB_OK | MB_ICONINFORMATION);
    // In every case: after a declined empty save the buffer was reloaded;
    // after a failed write it still holds the input, which stays to be saved.
    SetupWindow();
    unsavedInput = w->inputKept;
}

void TRecordDialog::nextRecord() {
    TMyWindow* w = window();
    // Only a step that leaves the record asks; on the last one it beeps.
    if (w->currentRecord < w->recordCount && !mayLeaveRecord()) return;
    const std::int32_t before = w->currentRecord;
    w->stepNext();
    if (w->currentRecord != before) SetupWindow();
}

void TRecordDialog::previousRecord() {
    TMyWindow* w = window();
    if (w->currentRecord >= 2 && !mayLeaveRecord()) return;
    const std::int32_t before = w->currentRecord;
    const std::uint16_t wasNew = w->isNew;
    w->stepPrevious();
    if (w->currentRecord != before || w->isNew != wasNew) SetupWindow();
}

void TRecordDialog::printCurrentRecord() {
    TMyWindow* w = window();
    if (w->isNew == 1) return;
    if (!w->printerChosen(this)) return;
    if (w->printerDC != nullptr) DeleteDC(w->printerDC);
    w->printerDC = readDefaultPrinter();
    // The buffer as it stands: the controls are not copied into it first.
    w->printRecords(HWindow, w->currentRecord, w->currentRecord);
}

void TMyWindow::editCurrentRecord() {
    if (currentRecord >= 1)
        loadRecord(currentRecord);
    else
        startNewRecord();
    for (;;) {
        const int result = GetApplicationObject()->ExecDialog(new TRecordDialog(this));
        if (result != IDOK) {
            isNew = 0;  // a dialog that could not run counts as cancelled
            inputKept = false;
            break;
        }
        // A save that did not store the input (the user did not let it
        // wait for another program, the disk was full) shows the dialog
        // again with what was typed.
        if (saveCurrentRecord(HWindow) == 0 || !inputKept) break;
    }
    showCurrentRecord();
}
