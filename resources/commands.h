// SPDX-License-Identifier: GPL-3.0-or-later
// Command ids of the menu "MENU_1" and its accelerators (the exit command,
// CM_EXIT, is the class library's).
#pragma once

constexpr int CM_OPEN = 101;
constexpr int CM_SAVEAS = 24333;
constexpr int CM_PRINT = 119;
constexpr int CM_EDIT = 8;
constexpr int CM_ABOUT = 180;
constexpr int CM_LAYOUT = 102;
constexpr int CM_PURGE = 108;
constexpr int CM_OPTIONS = 103;
// The "Extras" menu.
constexpr int CM_EXPORT = 140;
constexpr int CM_IMPORT = 141;
constexpr int CM_LABELS = 142;
constexpr int CM_PRINTER_SETUP = 143;
constexpr int CM_SYNC = 144;
constexpr int CM_DUPLICATES = 145;
constexpr int CM_PRINT_PREVIEW = 146;
// "Weitere Angaben...": the current card's further data (app/card_dialog.cpp).
constexpr int CM_CARD_DETAILS = 147;
// The files opened last, in "&Datei" above "&Beenden" (as many as are
// kept, from the one opened last).
constexpr int CM_RECENT_FILE1 = 150;
constexpr int CM_RECENT_FILE4 = 153;
// F1: the manual in a window of its own.
constexpr int CM_MANUAL = 181;
