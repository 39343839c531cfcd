// SPDX-License-Identifier: GPL-3.0-or-later
// Address labels: the sheet table, the address block and its fitting.
#include "print/labels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "exchange/countries.h"
#include "base/ansi.h"

namespace labels {

namespace {

// A little play for sums of decimal millimetres.
constexpr double EPSILON = 0.005;

// The face of the address block; the desktop's sans-serif takes its place
// where it is missing.
constexpr const char* FACE = "DejaVu Sans";

bool number(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && std::isfinite(value);
}

bool wholeNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// "AxB" into its two halves.
bool pair(std::string_view text, std::string_view& a, std::string_view& b) {
    std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    a = text.substr(0, x);
    b = text.substr(x + 1);
    return true;
}

std::string millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", mm);
    return text;
}

// Upper case in Windows-1252: a to z, the accented small letters (š, œ and
// ž included), and ß as "SS".
std::string capitals(std::string_view text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            out += static_cast<char>(u - 'a' + 'A');
        else if (u == 0xDF)
            out += "SS";
        else if (u >= 0xE0 && u != 0xF7 && u != 0xFF)
            out += static_cast<char>(u - 0x20);
        else if (u == 0x9A || u == 0x9C || u == 0x9E)
            out += static_cast<char>(u - 0x10);
        else
            out += c;
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string joined(std::string_view a, std::string_view b) {
    a = trimmed(a);
    b = trimmed(b);
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    return std::string(a) + ' ' + std::string(b);
}

bool fitsThePage(const Sheet& s) {
    return s.left + s.columns * s.width + (s.columns - 1) * s.gapX <= PAGE_WIDTH + EPSILON &&
           s.top + s.rows * s.height + (s.rows - 1) * s.gapY <= PAGE_HEIGHT + EPSILON;
}

}  // namespace

const std::vector<Sheet>& knownSheets() {
    static const std::vector<Sheet> sheets = {
        {"70x37", 3, 8, 70, 37, 0, 0.5, 0, 0},
        {"70x36", 3, 8, 70, 36, 0, 4.5, 0, 0},
        {"70x42.3", 3, 7, 70, 42.3, 0, 0.45, 0, 0},
        {"63.5x38.1", 3, 7, 63.5, 38.1, 7.25, 15.15, 2.5, 0},
        {"99.1x38.1", 2, 7, 99.1, 38.1, 4.65, 15.15, 2.5, 0},
        {"105x48", 2, 6, 105, 48, 0, 4.5, 0, 0},
        {"105x74", 2, 4, 105, 74, 0, 0.5, 0, 0},
    };
    return sheets;
}

std::optional<Sheet> parseSheet(std::string_view text, std::string& error) {
    for (const Sheet& s : knownSheets())
        if (s.name == text) return s;
    constexpr std::string_view CUSTOM = "custom:";
    if (text.substr(0, CUSTOM.size()) != CUSTOM) {
        error = "Unbekanntes Etikettenformat \"" + std::string(text) +
                "\" (--sheet=list zeigt die bekannten).";
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = text.substr(CUSTOM.size());
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    parts.push_back(rest);
    Sheet s;
    s.name = std::string(text);
    std::string_view cols, rows, w, h;
    const bool read = parts.size() == 6 && pair(parts[0], cols, rows) && pair(parts[1], w, h) &&
                      wholeNumber(cols, s.columns) && wholeNumber(rows, s.rows) && number(w, s.width) &&
                      number(h, s.height) && number(parts[2], s.left) && number(parts[3], s.top) &&
                      number(parts[4], s.gapX) && number(parts[5], s.gapY);
    if (!read) {
        error = "Etikettenformat \"" + std::string(text) +
                "\" nicht lesbar: erwartet custom:SPALTENxZEILEN,BREITExHÖHE,LINKS,OBEN,ABSTANDX,ABSTANDY "
                "(Millimeter, Dezimalpunkt).";
        return std::nullopt;
    }
    if (s.columns < 1 || s.rows < 1 || s.columns > 50 || s.rows > 50 || s.width <= 0 || s.height <= 0 ||
        s.left < 0 || s.top < 0 || s.gapX < 0 || s.gapY < 0) {
        error = "Etikettenformat \"" + std::string(text) +
                "\": Spalten und Zeilen von 1 bis 50, Größen über 0, Ränder und Abstände nicht negativ.";
        return std::nullopt;
    }
    if (!fitsThePage(s)) {
        error = "Etikettenformat \"" + std::string(text) + "\" passt nicht auf ein A4-Blatt (210 × 297 mm).";
        return std::nullopt;
    }
    return s;
}

std::string sheetList() {
    std::string out;
    for (const Sheet& s : knownSheets()) {
        char line[200];
        std::snprintf(line, sizeof line, "%-10s %d × %d Etiketten, Rand links %s mm, oben %s mm, Abstand %s × %s mm\n",
                      s.name.c_str(), s.columns, s.rows, millimetres(s.left).c_str(), millimetres(s.top).c_str(),
                      millimetres(s.gapX).c_str(), millimetres(s.gapY).c_str());
        out += line;
    }
    out += "custom:SPALTENxZEILEN,BREITExHÖHE,LINKS,OBEN,ABSTANDX,ABSTANDY (in Millimetern) für andere Bögen\n";
    return out;
}

Box labelBox(const Sheet& sheet, int index) {
    const int column = index % sheet.columns;
    const int row = index / sheet.columns;
    return {sheet.left + column * (sheet.width + sheet.gapX), sheet.top + row * (sheet.height + sheet.gapY),
            sheet.width, sheet.height};
}

// The country a field's code names, as the code the files keep for it
// ("DE" as "D"); a code the table does not know in capitals.
std::string countryKey(std::string_view code) {
    const std::string text = capitals(trimmed(code));
    const std::string_view known = exchange::countryCode(utf8FromAnsi(text));
    return known.empty() ? text : ansiFromUtf8(std::string(known));
}

Block addressBlock(const AddressRecord& r, std::string_view home, std::string_view company) {
    Block block;
    std::vector<std::string>& lines = block.lines;
    auto add = [&](std::string line) {
        if (!trimmed(line).empty()) lines.push_back(std::move(line));
    };
    add(std::string(trimmed(company)));
    block.salutationAt = lines.size();
    add(std::string(trimmed(fieldText(r.anrede))));
    block.salutation = lines.size() > block.salutationAt;
    add(joined(fieldText(r.vorname), fieldText(r.name)));
    add(std::string(trimmed(fieldText(r.strasse))));
    add(joined(fieldText(r.plz), fieldText(r.ort)));
    const std::string code = countryKey(fieldText(r.land));
    if (!code.empty() && code != countryKey(home)) {
        const std::string_view name = exchange::countryName(utf8FromAnsi(code));
        add(name.empty() ? code : capitals(ansiFromUtf8(std::string(name))));
    }
    return block;
}

// ---- Putting blocks onto labels ---------------------------------------------

LabelWriter::LabelWriter(HDC dc, const Sheet& sheet, int start) : dc_(dc), sheet_(sheet), next_(start - 1) {
    dpi_ = GetDeviceCaps(dc, LOGPIXELSX);
    if (dpi_ <= 0) dpi_ = 300;
    // Device unit 0, 0 is where the printable area begins on the sheet.
    offsetX_ = GetDeviceCaps(dc, PHYSICALOFFSETX);
    offsetY_ = GetDeviceCaps(dc, PHYSICALOFFSETY);
}

LabelWriter::~LabelWriter() {
    if (deviceFont_) SelectObject(dc_, deviceFont_);
    for (const Font& f : fonts_) DeleteObject(f.handle);
}

int LabelWriter::units(double mm, bool across) const {
    return static_cast<int>(std::lround(mm * dpi_ / 25.4)) - (across ? offsetX_ : offsetY_);
}

int LabelWriter::pixelsOf(double points) const {
    return std::max(1, static_cast<int>(std::lround(points * dpi_ / 72.0)));
}

const LabelWriter::Font& LabelWriter::font(int pixels) {
    for (const Font& f : fonts_)
        if (f.pixels == pixels) return f;
    HFONT h = CreateFont(-pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, FACE);
    HGDIOBJ previous = SelectObject(dc_, h);
    if (!deviceFont_) deviceFont_ = previous;
    TEXTMETRIC tm{};
    GetTextMetrics(dc_, &tm);
    fonts_.push_back({pixels, h, tm.tmAscent, tm.tmAscent + tm.tmDescent});
    return fonts_.back();
}

int LabelWriter::textWidth(const Font& f, const std::string& text) {
    SelectObject(dc_, f.handle);
    SIZE size{};
    GetTextExtentPoint(dc_, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

bool LabelWriter::put(const Block& block, std::vector<std::string>& cuts) {
    if (next_ >= sheet_.perSheet()) {
        if (Escape(dc_, NEWFRAME, 0, nullptr, nullptr) < 0) return false;
        next_ = 0;
    }
    if (sheets_ == 0 || next_ == 0) ++sheets_;
    const Box box = labelBox(sheet_, next_++);

    // The inner margin: 5 mm, less on small labels.
    const double margin = std::min({5.0, box.width / 8.0, box.height / 8.0});
    const int left = units(box.x + margin, true);
    const int top = units(box.y + margin, false);
    const int innerWidth = units(box.x + box.width - margin, true) - left;
    const int innerHeight = units(box.y + box.height - margin, false) - top;

    const int nominal = pixelsOf(NOMINAL_POINTS);
    const int minimum = pixelsOf(MINIMUM_POINTS);
    const int step = std::max(1, pixelsOf(0.5));

    // The block's size: the largest at which all its lines fit one below
    // the other; at the minimum, the salutation goes first, then the last
    // lines.
    std::vector<std::string> lines = block.lines;
    int blockPixels = nominal;
    while (blockPixels > minimum && static_cast<int>(lines.size()) * font(blockPixels).height > innerHeight)
        blockPixels = std::max(minimum, blockPixels - step);
    const int lineHeight = font(blockPixels).height;
    const int room = lineHeight > 0 ? std::max(0, innerHeight / lineHeight) : 0;
    if (static_cast<int>(lines.size()) > room && block.salutation && block.salutationAt < lines.size()) {
        const auto at = lines.begin() + static_cast<std::ptrdiff_t>(block.salutationAt);
        cuts.push_back("Zeile \"" + utf8FromAnsi(*at) + "\" weggelassen (kein Platz)");
        lines.erase(at);
    }
    while (static_cast<int>(lines.size()) > room && !lines.empty()) {
        cuts.push_back("Zeile \"" + utf8FromAnsi(lines.back()) + "\" weggelassen (kein Platz)");
        lines.pop_back();
    }

    const int blockAscent = font(blockPixels).ascent;
    int y = top;
    for (std::string line : lines) {
        // A line is measured once at each size it is tried at; most fit at
        // the block's.
        int pixels = blockPixels;
        int width = textWidth(font(pixels), line);
        while (pixels > minimum && width > innerWidth) {
            pixels = std::max(minimum, pixels - step);
            width = textWidth(font(pixels), line);
        }
        const Font& f = font(pixels);
        if (width > innerWidth) {
            const std::string whole = line;
            while (!line.empty() && textWidth(f, line) > innerWidth) line.pop_back();
            cuts.push_back("Zeile \"" + utf8FromAnsi(whole) + "\" gekürzt auf \"" + utf8FromAnsi(line) + "\"");
        }
        SelectObject(dc_, f.handle);
        // Lines set smaller keep the block's base lines.
        if (!TextOut(dc_, left, y + blockAscent - f.ascent, line.data(), static_cast<int>(line.size())))
            return false;
        y += lineHeight;
    }
    return true;
}

}  // namespace labels
