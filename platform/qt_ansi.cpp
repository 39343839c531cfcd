// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1252 bytes and Qt's strings, where the layer meets the toolkit.
#include "base/ansi.h"
#include "platform/qt_internal.h"

QString qFromAnsi(std::string_view ansi) {
    QString out;
    out.reserve(static_cast<qsizetype>(ansi.size()));
    for (char c : ansi) out.append(QChar(static_cast<char16_t>(unicodeFromAnsi(static_cast<unsigned char>(c)))));
    return out;
}

bool isAnsiChar(QChar c) { return ansiFromUnicode(c.unicode()) >= 0; }

std::string ansiFromQ(const QString& s) {
    std::string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (QChar c : s) {
        int b = ansiFromUnicode(c.unicode());
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}
