// Windows-1252 at the layer's edges.
#include "platform/ansi.h"

#include <QStringDecoder>

#include "platform/qt_internal.h"

namespace {

// The code points of bytes 0x80 to 0x9F; 0 where the code page has none.
constexpr char16_t HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t unicodeOf(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) return HIGH[b - 0x80] ? HIGH[b - 0x80] : b;
    return b;
}

}  // namespace

QString qFromAnsi(std::string_view ansi) {
    QString out;
    out.reserve(static_cast<qsizetype>(ansi.size()));
    for (char c : ansi) out.append(QChar(unicodeOf(static_cast<unsigned char>(c))));
    return out;
}

bool isAnsiChar(QChar c) { return ansi_detail::fromUnicode(c.unicode()) >= 0; }

std::string ansiFromQ(const QString& s) {
    std::string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (QChar c : s) {
        int b = ansi_detail::fromUnicode(c.unicode());
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::string ansiFromUtf8(std::string_view utf8) {
    return ansiFromQ(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string utf8FromAnsi(std::string_view ansi) { return qFromAnsi(ansi).toStdString(); }

bool isUtf8(std::string_view bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !utf8.hasError();
}

std::string ansiFromFileName(std::string_view name) {
    return isUtf8(name) ? ansiFromUtf8(name) : std::string(name);
}
