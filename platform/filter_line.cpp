// SPDX-License-Identifier: GPL-3.0-or-later
// The filter line above the list of cards.
#include <QHBoxLayout>
#include <QKeyEvent>

#include "platform/layer.h"

TFilterLine::TFilterLine(TWindowsObject* parent, int resourceId) : TControl(parent, resourceId) {}

static KFilterLine* lineOf(HWND h) {
    QWidget* w = widgetOf(h);
    return w ? w->findChild<KFilterLine*>() : nullptr;
}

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

bool TFilterLine::GetSimilar() {
    KFilterLine* l = lineOf(HWindow);
    return l && l->similar && l->similar->isChecked();
}

void TFilterLine::SetSimilar(bool on) {
    if (KFilterLine* l = lineOf(HWindow); l && l->similar) l->similar->setChecked(on);
}

void TFilterLine::attached() {
    if (KFilterLine* l = lineOf(HWindow)) l->setPlaceholderText(qFromAnsi(placeholder_));
}

KFilterLine::KFilterLine(TFilterLine* o, QWidget* parent) : QLineEdit(parent), owner(o) {
    setClearButtonEnabled(true);
    setAccessibleName(QStringLiteral("Filter"));
    connect(this, &QLineEdit::textChanged, this, [this] { notify(FLN_CHANGE); });
}

QWidget* KFilterLine::row(TFilterLine* owner, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new KFilterLine(owner, row);
    line->similar = new QCheckBox(QStringLiteral("ähn&lich"), row);
    line->similar->setAccessibleName(QStringLiteral("ähnlich klingende Namen"));
    line->similar->setToolTip(QStringLiteral("Findet auch Namen, die ähnlich klingen (Meier, Maier, Mayr)"));
    connect(line->similar, &QCheckBox::toggled, line, [line] { line->notify(FLN_CHANGE); });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->addWidget(line, 1);
    layout->addWidget(line->similar, 0);
    row->setFocusProxy(line);
    return row;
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
