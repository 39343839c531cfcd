// SPDX-License-Identifier: GPL-3.0-or-later
// The control library's controls that the dialog templates name: a shaded
// panel or dividing line, and its check box and radio button.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QRadioButton>

// Style 1: a recessed panel (the background of a dialog or a group);
// 2: a horizontal dividing line; 3: a vertical dividing line.
class BorShade : public QFrame {
public:
    BorShade(int style, QWidget* parent);
};

// A mnemonic press of the check box or radio button takes the focus and
// clicks it at once, every press (Qt's animated click would merge presses
// that come faster than its animation).
class BorCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool event(QEvent* e) override;
};

class BorRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool event(QEvent* e) override;
};
