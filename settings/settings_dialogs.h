// The layout dialog "Layout Einstellungen" and the options dialog "Vorgaben".
#pragma once

#include "platform/owl.h"

class TMyWindow;

// Template 304 on the main window's PrintLayout.
class TLayoutDialog : public TDialog {
public:
    explicit TLayoutDialog(TMyWindow* parent);
};

// Template 305 on the main window's ProcessingOptions.
class TOptionsDialog : public TDialog {
public:
    explicit TOptionsDialog(TMyWindow* parent);
};

// Dialog template numbers.
constexpr int DLG_LAYOUT = 304;
constexpr int DLG_OPTIONS = 305;
