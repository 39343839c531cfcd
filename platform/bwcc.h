// SPDX-License-Identifier: GPL-3.0-or-later
// The control library's controls that the dialog templates name: a shaded
// panel or dividing line, and its check box and radio button.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QPointer>
#include <QRadioButton>
#include <memory>
#include <vector>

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

// Radio buttons next to each other in a template form a group, which is
// one Tab stop: the button checked, else the first.  The arrow keys move
// within the group (round at its ends) and click the button they reach,
// as on every desktop.
class BorRadio : public QRadioButton {
public:
    using Group = std::vector<QPointer<BorRadio>>;
    // Joins `group` (made by the group's first button).
    BorRadio(const QString& text, QWidget* parent, std::shared_ptr<Group> group);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The group's Tab stop follows the check and what is enabled.
    void placeTabStop();
    std::shared_ptr<Group> group_;
};
