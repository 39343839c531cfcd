// SPDX-License-Identifier: GPL-3.0-or-later
// One address record as printed lines: the card form and the list form.
#include "print/render.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/ansi.h"

namespace {

constexpr std::size_t OUTPUT_SIZE = 400;
constexpr std::size_t LINE_SIZE = 400;
constexpr std::size_t COLUMN_SIZE = 256;

bool isSet(std::uint16_t flag) { return flag == 1; }

// printf's precision keeps a field without NUL inside its width.
template <std::size_t N>
int len(const char (&field)[N]) {
    return static_cast<int>(fieldText(field).size());
}

struct Lines {
    HDC dc;
    PrintContext& pc;

    void draw(const char* text) {
        TextOut(dc, pc.leftX, pc.currentY, text, static_cast<int>(std::strlen(text)));
        pc.currentY = static_cast<std::int16_t>(pc.currentY + pc.lineHeight);
    }
    void drawUnlessEmpty(const char* text) {
        if (text[0] != '\0') draw(text);
    }
};

// One field on a line of its own, with or without its label.
template <std::size_t N>
void fieldLine(Lines& lines, bool labels, const char* label, const char (&field)[N]) {
    char out[OUTPUT_SIZE];
    std::snprintf(out, sizeof out, "%s%.*s", labels ? label : "", len(field), field);
    lines.drawUnlessEmpty(out);
}

void renderCard(Lines& lines, const AddressRecord& r, const PrintLayout& l) {
    char out[OUTPUT_SIZE];
    const bool labels = isSet(l.withLabels);

    // Every card begins with an empty line.
    lines.pc.currentY = static_cast<std::int16_t>(lines.pc.currentY + lines.pc.lineHeight);

    if (isSet(l.printAnrede)) fieldLine(lines, labels, "ANREDE : ", r.anrede);

    if (isSet(l.printName) && isSet(l.printVorname)) {
        if (labels)
            std::snprintf(out, sizeof out, "VORNAME: %.*s NAME: %.*s", len(r.vorname), r.vorname,
                          len(r.name), r.name);
        else
            std::snprintf(out, sizeof out, "%.*s %.*s", len(r.vorname), r.vorname, len(r.name),
                          r.name);
        lines.drawUnlessEmpty(out);
    } else {
        if (isSet(l.printVorname)) fieldLine(lines, labels, "VORNAME: ", r.vorname);
        if (isSet(l.printName)) fieldLine(lines, labels, "NAME   : ", r.name);
    }

    if (isSet(l.printStrasse)) fieldLine(lines, labels, "STRAßE : "_ansi, r.strasse);

    const bool land = isSet(l.printLand), plz = isSet(l.printPlz), ort = isSet(l.printOrt);
    if (land && plz && ort) {
        if (labels)
            std::snprintf(out, sizeof out, "LAND   : %.*s PLZ: %.*s ORT: %.*s", len(r.land), r.land,
                          len(r.plz), r.plz, len(r.ort), r.ort);
        else
            std::snprintf(out, sizeof out, "%.*s-%.*s %.*s", len(r.land), r.land, len(r.plz), r.plz,
                          len(r.ort), r.ort);
        lines.drawUnlessEmpty(out);
    } else if (land || plz || ort) {
        // The labels follow the label switch alone, also for fields left out.
        std::snprintf(out, sizeof out, "%s%.*s-%s%.*s %s%.*s", labels ? "LAND   :" : "",
                      land ? len(r.land) : 0, r.land, labels ? "PLZ    :" : "",
                      plz ? len(r.plz) : 0, r.plz, labels ? "ORT    :" : "", ort ? len(r.ort) : 0,
                      r.ort);
        lines.drawUnlessEmpty(out);
    }

    if (isSet(l.printTelefon)) fieldLine(lines, labels, "TELEFON: ", r.telefon);
    // A CR LF inside the remark stays part of its one line.
    if (isSet(l.printBemerkung)) fieldLine(lines, labels, "BEMERK.: ", r.bemerkung);
}

void renderList(Lines& lines, const AddressRecord& r, const PrintLayout& l) {
    char line[LINE_SIZE] = "";
    char column[COLUMN_SIZE];
    char out[OUTPUT_SIZE];

    auto append = [&](const char* format, int n, const char* text) {
        std::snprintf(column, sizeof column, format, n, text);
        std::strncat(line, column, sizeof line - std::strlen(line) - 1);
    };
    // The break test counts from x = 0 in unsigned 16-bit arithmetic, after
    // the column has been appended.
    auto breakTest = [&] {
        auto width = static_cast<std::uint16_t>(
            static_cast<std::uint16_t>(std::strlen(line) + 17) *
            static_cast<std::uint16_t>(lines.pc.avgCharWidth));
        if (width > static_cast<std::uint16_t>(lines.pc.rightLimit)) {
            std::snprintf(out, sizeof out, "%s", line);
            lines.draw(out);
            line[0] = '\0';
        }
    };

    if (isSet(l.printAnrede)) append("%-12.*s", len(r.anrede), r.anrede);
    breakTest();
    if (isSet(l.printName)) append("%-23.*s ", len(r.name), r.name);
    breakTest();
    if (isSet(l.printVorname)) append("%-23.*s ", len(r.vorname), r.vorname);
    breakTest();
    if (isSet(l.printStrasse)) append("%-23.*s ", len(r.strasse), r.strasse);
    breakTest();
    if (isSet(l.printLand)) append("%3.*s-", len(r.land), r.land);
    breakTest();
    if (isSet(l.printPlz)) append("%-8.*s ", len(r.plz), r.plz);
    breakTest();
    if (isSet(l.printOrt)) append("%-26.*s", len(r.ort), r.ort);
    breakTest();
    if (isSet(l.printTelefon)) append("%-17.*s", len(r.telefon), r.telefon);
    breakTest();
    // The remark has its full width whatever room is left.
    if (isSet(l.printBemerkung)) append("%-160.*s", len(r.bemerkung), r.bemerkung);

    std::snprintf(out, sizeof out, "%s", line);
    lines.drawUnlessEmpty(out);
}

}  // namespace

namespace print {

void renderRecord(HDC dc, const AddressRecord& record, const PrintLayout& layout, PrintContext& pc) {
    Lines lines{dc, pc};
    // The form follows the card switch alone.
    if (isSet(layout.cardForm))
        renderCard(lines, record, layout);
    else
        renderList(lines, record, layout);
}

}  // namespace print
