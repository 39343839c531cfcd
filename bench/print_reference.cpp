// SPDX-License-Identifier: GPL-3.0-or-later
// The printing benchmark's reference: a plain Qt program that puts the same
// lines as the program's card form, at the same places and in the same
// font, into a PDF file, with nothing else around it.
//
//   print_reference ADDRESS_FILE PDF_FILE     prints the milliseconds taken
//
// Time runs from the file's opening to the PDF's last byte, as the program's
// side runs from the menu command to its end.  The page: A4, 300 dots per
// inch, 40 dots of rim; the font: fixed-pitch Courier of 42 pixels; the card:
// an empty line, then salutation, first name and name, street, country-postal
// code town, telephone, from x = 6 average character widths.
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstring>

#include "bench/reference_record.h"

namespace {

constexpr int DPI = 300;
constexpr qreal RIM_POINTS = 40.0 * 72.0 / DPI;

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: print_reference ADDRESS_FILE PDF_FILE\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();

    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) return 1;
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
    font.setFixedPitch(true);
    font.setPixelSize(42);
    font.setKerning(false);
    const QFontMetrics metrics(font);
    const int line = metrics.height() + std::max(0, metrics.leading());
    const int left = 6 * metrics.averageCharWidth();
    const int ascent = metrics.ascent();

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setResolution(DPI);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(RIM_POINTS, RIM_POINTS, RIM_POINTS, RIM_POINTS),
                                     QPageLayout::Point));
    const int pageHeight = writer.pageLayout().paintRectPixels(DPI).height();
    QPainter p(&writer);
    p.setFont(font);
    p.setPen(Qt::black);
    int y = line;
    ReferenceRecord c;
    auto draw = [&](const QString& s) {
        if (s.isEmpty()) return;
        p.drawText(QPoint(left, y + ascent), s);
        y += line;
    };
    while (in.read(reinterpret_cast<char*>(&c), sizeof c) == sizeof c) {
        if (y + 7 * line >= pageHeight) {
            writer.newPage();
            y = line;
        }
        y += line;
        draw(fieldText(c.anrede));
        draw(fieldText(c.vorname) + QLatin1Char(' ') + fieldText(c.name));
        draw(fieldText(c.strasse));
        draw(fieldText(c.land) + QLatin1Char('-') + fieldText(c.plz) + QLatin1Char(' ') + fieldText(c.ort));
        draw(fieldText(c.telefon));
    }
    if (!p.end()) return 1;
    std::printf("%.3f\n", clock.nsecsElapsed() / 1e6);
    return 0;
}
