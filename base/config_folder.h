// SPDX-License-Identifier: GPL-3.0-or-later
// The folder where the program keeps what it remembers for the user between
// runs (the profile win.ini, the window's place and files): the desktop's
// configuration folder.  No Qt: the window's parts and the layer alike.
#pragma once

#include <cstdlib>
#include <string>

// "$XDG_CONFIG_HOME/kartolin", or "$HOME/.config/kartolin" where
// XDG_CONFIG_HOME is not an absolute path; empty where HOME is not one
// either.  A relative path would name another folder each time the current
// directory moves, and the file dialogs move it.
inline std::string configFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kartolin";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/kartolin";
    return {};
}
