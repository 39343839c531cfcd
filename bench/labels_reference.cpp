// SPDX-License-Identifier: GPL-3.0-or-later
// The labels benchmark's reference: a plain Qt program that draws the same
// lines as the program's address labels, on the same grid and in the same
// font, into a PDF file, with nothing else around it.
//
//   labels_reference ADDRESS_FILE PDF_FILE
//
// The sheet: A4 without a rim, 3 × 8 labels of 70 × 37 mm from 0.5 mm below
// the top edge, each block 4.625 mm inside its label; device units of a
// hundredth of a millimetre.  The font: DejaVu Sans, 10 points, unhinted.
// The block: salutation; first name and name; street; postal code and town;
// empty lines left out (the files made for the benchmarks hold no country
// but the home one, and their lines fit their labels).  No line is measured,
// shrunk or cut.
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/reference_record.h"

namespace {

constexpr int DPI = 2540;

template <std::size_t N>
QString text(const char (&field)[N]) {
    return fieldText(field).trimmed();
}

int units(double mm) { return static_cast<int>(std::lround(mm * DPI / 25.4)); }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: labels_reference ADDRESS_FILE PDF_FILE\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) return 1;

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setPixelSize(static_cast<int>(std::lround(10.0 * DPI / 72.0)));
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.ascent() + metrics.descent();
    const qreal ascent = QFontMetricsF(font).ascent();

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setResolution(DPI);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter p(&writer);
    p.setFont(font);
    p.setPen(Qt::black);

    constexpr int columns = 3, rows = 8;
    constexpr double width = 70, height = 37, top = 0.5, margin = 37.0 / 8;
    int label = 0;
    ReferenceRecord c;
    while (in.read(reinterpret_cast<char*>(&c), sizeof c) == sizeof c) {
        if (c.geloescht[0] == 1 && c.geloescht[1] == 0) continue;
        if (label == columns * rows) {
            writer.newPage();
            label = 0;
        }
        const int x = units((label % columns) * width + margin);
        int y = units(top + (label / columns) * height + margin);
        ++label;
        QString name = text(c.vorname);
        if (!name.isEmpty() && !text(c.name).isEmpty()) name += QLatin1Char(' ');
        name += text(c.name);
        QString town = text(c.plz);
        if (!town.isEmpty() && !text(c.ort).isEmpty()) town += QLatin1Char(' ');
        town += text(c.ort);
        for (const QString& line : {text(c.anrede), name, text(c.strasse), town}) {
            if (line.isEmpty()) continue;
            p.drawText(QPointF(x, y + ascent), line);
            y += lineHeight;
        }
    }
    return p.end() ? 0 : 1;
}
