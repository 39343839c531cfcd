// SPDX-License-Identifier: GPL-3.0-or-later
// The filter line above the list of cards.
#include <QKeyEvent>

#include "platform/layer.h"

TFilterLine::TFilterLine(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

static KFilterLine* lineOf(HWND h) { return dynamic_cast<KFilterLine*>(widgetOf(h)); }

void TFilterLine::SetPlaceholder(LPCSTR text) {
    placeholder_ = text ? text : "";
    if (KFilterLine* l = lineOf(HWindow)) l->setPlaceholderText(qFromAnsi(placeholder_));
}

std::string TFilterLine::GetText() {
    KFilterLine* l = lineOf(HWindow);
    return l ? ansiFromQ(l->text()) : std::string();
}

void TFilterLine::SetText(LPCSTR text) {
    if (KFilterLine* l = lineOf(HWindow)) l->setText(qFromAnsi(text ? text : ""));
}

void TFilterLine::SelectAll() {
    if (KFilterLine* l = lineOf(HWindow)) l->selectAll();
}

void TFilterLine::attached() {
    if (KFilterLine* l = lineOf(HWindow)) l->setPlaceholderText(qFromAnsi(placeholder_));
}

KFilterLine::KFilterLine(TFilterLine* o, QWidget* parent) : QLineEdit(parent), owner(o) {
    setClearButtonEnabled(true);
    setAccessibleName(QStringLiteral("Filter"));
    connect(this, &QLineEdit::textChanged, this, [this] { notify(FLN_CHANGE); });
}

void KFilterLine::notify(WORD code) const {
    if (owner && owner->Parent) owner->Parent->command(owner->Id, code);
}

void KFilterLine::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
            clear();
            notify(FLN_DONE);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Down:
            notify(FLN_DONE);
            return;
        case Qt::Key_F:
            // Ctrl+F again: the words typed so far are selected.
            if (e->modifiers() == Qt::ControlModifier) {
                selectAll();
                return;
            }
            break;
        default: break;
    }
    QLineEdit::keyPressEvent(e);
}
