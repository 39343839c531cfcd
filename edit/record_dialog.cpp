// "Datenerfassung": the record entry dialog and the edit command that runs it.
#include "edit/record_dialog.h"

#include <cstdio>

#include "platform/winapi.h"
#include "print/print_job.h"

TRecordDialog::TRecordDialog(TMyWindow* parent)
    : TDialog(parent, 300), criteria{}, hitCount(0), selectedHit(0), hitLines{}, hitRecords{} {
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
}

void TRecordDialog::newRecord() {
    window()->startNewRecord();
    SetupWindow();
}

void TRecordDialog::saveRecord() {
    TransferData(TF_GETDATA);
    if (window()->saveCurrentRecord(HWindow) == 0)
        MessageBox(HWindow, "Datensatz wurde gespeichert.", "Speichern", MB_OK | MB_ICONINFORMATION);
    // Also after a declined or failed save: the buffer was reloaded then.
    SetupWindow();
}

void TRecordDialog::nextRecord() {
    TMyWindow* w = window();
    const std::int32_t before = w->currentRecord;
    w->stepNext();
    if (w->currentRecord != before) SetupWindow();
}

void TRecordDialog::previousRecord() {
    TMyWindow* w = window();
    const std::int32_t before = w->currentRecord;
    const std::uint16_t wasNew = w->isNew;
    w->stepPrevious();
    if (w->currentRecord != before || w->isNew != wasNew) SetupWindow();
}

void TRecordDialog::printCurrentRecord() {
    TMyWindow* w = window();
    if (w->isNew == 1) return;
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
            break;
        }
        // A save the user did not let wait for another program shows the
        // dialog again with what was typed.
        if (saveCurrentRecord(HWindow) == 0 || !inputKept) break;
    }
    showCurrentRecord();
}
