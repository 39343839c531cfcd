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

class BorCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
};

class BorRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;
};
