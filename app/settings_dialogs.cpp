// SPDX-License-Identifier: GPL-3.0-or-later
// The two settings dialogs.
#include "app/settings_dialogs.h"

// The controls are made in the order of the fields of PrintLayout.
TLayoutDialog::TLayoutDialog(TWindowsObject* parent, PrintLayout& layout) : TDialog(parent, DLG_LAYOUT) {
    TGroupBox* fields = new TGroupBox(this, 500);
    for (int id = 501; id <= 509; ++id) new TCheckBox(this, id, fields);
    TGroupBox* form = new TGroupBox(this, 510);
    new TRadioButton(this, 511, form);
    new TRadioButton(this, 512, form);
    new TCheckBox(this, 513, nullptr);
    new TEdit(this, 520, sizeof layout.leftMargin);
    new TEdit(this, 530, sizeof layout.rightMargin);
    TransferBuffer = &layout;
}

TOptionsDialog::TOptionsDialog(TWindowsObject* parent, ProcessingOptions& options) : TDialog(parent, DLG_OPTIONS) {
    TGroupBox* processing = new TGroupBox(this, 500);
    new TCheckBox(this, 501, processing);
    new TCheckBox(this, 502, processing);
    TransferBuffer = &options;
}
