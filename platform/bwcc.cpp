// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bwcc.h"

#include <QShortcutEvent>

namespace {

// True when `e` was a mnemonic press that `b` has acted on.
bool clickedByMnemonic(QAbstractButton* b, QEvent* e) {
    if (e->type() != QEvent::Shortcut || static_cast<QShortcutEvent*>(e)->isAmbiguous()) return false;
    if (b->isEnabled()) {
        b->setFocus(Qt::ShortcutFocusReason);
        b->click();
    }
    return true;
}

}  // namespace

bool BorCheck::event(QEvent* e) { return clickedByMnemonic(this, e) || QCheckBox::event(e); }

bool BorRadio::event(QEvent* e) { return clickedByMnemonic(this, e) || QRadioButton::event(e); }

BorShade::BorShade(int style, QWidget* parent) : QFrame(parent) {
    switch (style) {
        case 2: setFrameStyle(QFrame::HLine | QFrame::Sunken); break;
        case 3: setFrameStyle(QFrame::VLine | QFrame::Sunken); break;
        default:
            setFrameStyle(QFrame::Panel | QFrame::Sunken);
            setLineWidth(1);
            break;
    }
}
