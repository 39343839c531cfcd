// SPDX-License-Identifier: GPL-3.0-or-later
// The layout dialog "Layout Einstellungen" and the options dialog "Vorgaben".
#pragma once

#include "platform/owl.h"
#include "settings/settings.h"

// Template 304 on a PrintLayout (the main window's).
class TLayoutDialog : public TDialog {
public:
    TLayoutDialog(TWindowsObject* parent, PrintLayout& layout);
};

// Template 305 on a ProcessingOptions (the main window's).
class TOptionsDialog : public TDialog {
public:
    TOptionsDialog(TWindowsObject* parent, ProcessingOptions& options);
};

// Dialog template numbers.
constexpr int DLG_LAYOUT = 304;
constexpr int DLG_OPTIONS = 305;
