// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the layer only: how handles map to Qt objects, and text conversion
// at the edges.
#pragma once

#include <QString>
#include <QWidget>
#include <string_view>

#include "platform/owl.h"
#include "platform/winapi.h"

// A window handle is the QWidget behind the window or control.
inline QWidget* widgetOf(HWND h) { return reinterpret_cast<QWidget*>(h); }
inline HWND handleOf(QWidget* w) { return reinterpret_cast<HWND>(w); }

// Windows-1252 bytes <-> QString.
QString qFromAnsi(std::string_view ansi);
std::string ansiFromQ(const QString& s);
// Whether a character can be stored as Windows-1252.
bool isAnsiChar(QChar c);
