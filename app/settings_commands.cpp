// SPDX-License-Identifier: GPL-3.0-or-later
// The settings as the main window keeps them: "KARTOL.CFG" in the current
// directory, and the commands that run the two settings dialogs.
#include "app/main_window.h"
#include "app/settings_dialogs.h"

bool TMyWindow::readConfigFile() { return ::readConfigFile(".", layout, options); }

bool TMyWindow::writeConfigFile() {
    if (options.saveConfig != 1) return false;
    return ::writeConfigFile(".", layout, options);
}

void TMyWindow::CMLayout() { GetApplicationObject()->ExecDialog(new TLayoutDialog(this, layout)); }

void TMyWindow::CMOptions() {
    GetApplicationObject()->ExecDialog(new TOptionsDialog(this, options));
    showOptionsInList();
}
