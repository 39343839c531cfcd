// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bwcc.h"

#include <QKeyEvent>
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

BorRadio::BorRadio(const QString& text, QWidget* parent, std::shared_ptr<Group> group)
    : QRadioButton(text, parent), group_(std::move(group)) {
    group_->emplace_back(this);
    connect(this, &QAbstractButton::toggled, this, &BorRadio::placeTabStop);
    placeTabStop();
}

bool BorRadio::event(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) placeTabStop();
    return clickedByMnemonic(this, e) || QRadioButton::event(e);
}

void BorRadio::placeTabStop() {
    BorRadio* stop = nullptr;
    for (const QPointer<BorRadio>& b : *group_)
        if (b && b->isEnabled() && b->isChecked()) {
            stop = b;
            break;
        }
    for (const QPointer<BorRadio>& b : *group_)
        if (!stop && b && b->isEnabled()) stop = b;
    for (const QPointer<BorRadio>& b : *group_)
        if (b) b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void BorRadio::keyPressEvent(QKeyEvent* e) {
    int step = 0;
    switch (e->key()) {
        case Qt::Key_Down:
        case Qt::Key_Right: step = 1; break;
        case Qt::Key_Up:
        case Qt::Key_Left: step = -1; break;
        default: QRadioButton::keyPressEvent(e); return;
    }
    const int n = int(group_->size());
    int at = 0;
    while (at < n && (*group_)[std::size_t(at)] != this) ++at;
    for (int k = 1; k < n; ++k) {
        BorRadio* next = (*group_)[std::size_t(((at + step * k) % n + n) % n)];
        if (next && next->isEnabled() && next->isVisible()) {
            next->setFocus(Qt::OtherFocusReason);
            next->click();
            break;
        }
    }
    e->accept();
}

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
