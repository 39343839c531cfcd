// SPDX-License-Identifier: GPL-3.0-or-later
// "S&uche...": the criteria dialog, the scan over the file, the hit list and
// the jump to the chosen address.
#include <cstring>
#include <string>

#include "app/record_dialog.h"
#include "platform/winapi.h"
#include "search/scan.h"
#include "app/search_dialogs.h"

// ---- the dialogs ------------------------------------------------------------

TSearchDialog::TSearchDialog(TRecordDialog* parent) : TDialog(parent, 301) {
    SearchCriteria& c = parent->criteria;
    std::memset(&c, 0, sizeof c);
    new TEdit(this, 102, sizeof c.name);
    new TEdit(this, 103, sizeof c.vorname);
    new TEdit(this, 104, sizeof c.strasse);
    new TEdit(this, 105, sizeof c.land);
    new TEdit(this, 106, sizeof c.plz);
    new TEdit(this, 107, sizeof c.ort);
    new TEdit(this, 108, sizeof c.telefon);
    TransferBuffer = &c;
}

THitListDialog::THitListDialog(TRecordDialog* parent) : TDialog(parent, 303) {
    hitList = new TListBox(this, 150);
    hitCountText = new TStatic(this, 151, 64);
    respondTo(150, &THitListDialog::hitListNotify);
}

TRecordDialog* THitListDialog::owner() const { return static_cast<TRecordDialog*>(Parent); }

void THitListDialog::SetupWindow() {
    TDialog::SetupWindow();
    TRecordDialog* d = owner();
    // Above the list: how many hits it shows of how many there are.
    const std::string shown = d->allHits > d->hitCount
                                  ? germanNumber(d->hitCount) + " von " + germanNumber(d->allHits) + " Treffern"
                              : d->hitCount == 1 ? std::string("1 Treffer")
                                                 : germanNumber(d->hitCount) + " Treffer";
    hitCountText->SetText(shown.c_str());
    // Each hit behind its record number.
    for (int k = 0; k < d->hitCount; ++k) {
        const std::string line = std::to_string(d->hitRecords[k] + 1) + ": " + d->hitLines[k];
        hitList->AddString(line.c_str());
    }
    hitList->SetSelIndex(0);
    d->selectedHit = 0;
}

void THitListDialog::takeSelection() {
    TRecordDialog* d = owner();
    const int index = hitList->GetSelIndex();
    if (index >= 0 && index < d->hitCount) d->selectedHit = static_cast<std::int16_t>(index);
}

void THitListDialog::hitListNotify(WORD notifyCode) {
    takeSelection();
    if (notifyCode == LBN_DBLCLK)
        CloseWindow(IDOK);
    else if (notifyCode != LBN_SELCHANGE)
        TDialog::DefCommandProc(150, notifyCode);
}

// ---- the search -------------------------------------------------------------

void TRecordDialog::searchRecords() {
    TApplication* app = GetApplicationObject();
    if (app->ExecDialog(new TSearchDialog(this)) != IDOK) return;
    SearchKeys keys;
    if (!makeSearchKeys(criteria, keys)) return;

    TMyWindow* w = window();
    const std::int32_t remembered = w->currentRecord;
    hitCount = scanAddressFile(w->dbFile.fd(), w->recordCount, keys, w->options.includeDeleted != 0,
                               hitLines, hitRecords, &allHits);

    std::int32_t shown = remembered;
    bool chosen = false;
    if (hitCount == 0) {
        MessageBox(HWindow, "Keinen passenden Datensatz gefunden!!!", "Suche", MB_OK | MB_ICONINFORMATION);
    } else if (app->ExecDialog(new THitListDialog(this)) == IDOK && selectedHit >= 0 &&
               selectedHit < hitCount) {
        shown = hitRecords[selectedHit] + 1;
        chosen = true;
    }
    if (chosen ? !mayLeaveRecord() : inputChanged()) {
        // The user stays on the record with what was typed: without a chosen
        // hit the record is not left, and the input is not given up unasked.
        return;
    }
    w->currentRecord = shown;
    // The scan used the file position; the record shown is read afresh.  In
    // an empty file nothing is read and the buffer stays as it was.
    w->loadRecord(shown);
    // A stored record is in the buffer now: it is no longer a new one, so a
    // save updates it in place instead of appending a copy.
    if (shown >= 1) w->isNew = 0;
    SetupWindow();
}
