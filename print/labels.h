// SPDX-License-Identifier: GPL-3.0-or-later
// Address labels: the sheets of self-adhesive labels stationers sell, the
// address block as German post wants it, and the printing of blocks onto a
// printer device context one label after the other.  No window: the caller
// makes the device context (with A4 paper given as init data, so that device
// unit 0, 0 is the sheet's corner) and starts and ends the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winapi.h"
#include "store/address_record.h"

namespace labels {

// A4 portrait, in millimetres.
constexpr double PAGE_WIDTH = 210.0;
constexpr double PAGE_HEIGHT = 297.0;

// A sheet of labels: a grid of equal labels on an A4 page.  Lengths in
// millimetres; left and top place the first label's corner on the page, the
// gaps lie between neighbouring labels.
struct Sheet {
    std::string name;
    int columns = 0;
    int rows = 0;
    double width = 0, height = 0;
    double left = 0, top = 0;
    double gapX = 0, gapY = 0;

    int perSheet() const { return columns * rows; }
};

// The sheets the common products use, by their label size ("70x37").
const std::vector<Sheet>& knownSheets();

// A known sheet's name, or "custom:COLSxROWS,WxH,LEFT,TOP,GAPX,GAPY".  On
// failure the result is empty and `error` says why (German, UTF-8).
std::optional<Sheet> parseSheet(std::string_view text, std::string& error);

// The known sheets as `--sheet=list` shows them (UTF-8 lines).
std::string sheetList();

// A label's place on the page, in millimetres.
struct Box {
    double x, y, width, height;
};
// Label `index` (0-based) of a sheet, across then down.
Box labelBox(const Sheet& sheet, int index);

// An address block: its lines (Windows-1252), line `salutationAt` of them
// the salutation when `salutation` is set.
struct Block {
    std::vector<std::string> lines;
    bool salutation = false;
    std::size_t salutationAt = 0;
};

// The address block of a record as DIN 5008 has it: salutation; first name
// and name; street; postal code and town; and, for a country other than
// `home`, the country's German name in capitals (an unknown code as it
// stands).  Codes name the same country whether written as the files keep
// them or by their ISO letters ("D", "DE"), in any case.  Empty lines are
// left out.  A `company` (Windows-1252) is the block's first line, above
// the salutation and the name, as a letter to someone at a firm has it.
Block addressBlock(const AddressRecord& record, std::string_view home, std::string_view company = {});

// Puts address blocks onto labels.  The first block goes onto label `start`
// (1-based) of the first sheet; a full sheet is ended with NEWFRAME before
// the next block.  The block is set at the label's inner margin in a
// sans-serif face; a line too wide is set smaller down to a minimum and then
// cut, and a block too tall loses its salutation and then its last lines.
class LabelWriter {
public:
    LabelWriter(HDC dc, const Sheet& sheet, int start);
    ~LabelWriter();
    LabelWriter(const LabelWriter&) = delete;
    LabelWriter& operator=(const LabelWriter&) = delete;

    // Draws one block; what had to be shortened is added to `cuts` (German,
    // UTF-8, one entry a line).  False when the device failed.
    bool put(const Block& block, std::vector<std::string>& cuts);
    // Sheets begun so far.
    int sheets() const { return sheets_; }

    static constexpr double NOMINAL_POINTS = 10.0;
    static constexpr double MINIMUM_POINTS = 6.0;

private:
    struct Font {
        int pixels;
        HFONT handle;
        int ascent;
        int height;
    };
    const Font& font(int pixels);
    int units(double mm, bool across) const;
    int pixelsOf(double points) const;
    int textWidth(const Font& f, const std::string& text);

    HDC dc_;
    Sheet sheet_;
    int next_;
    int sheets_ = 0;
    int dpi_ = 0;
    int offsetX_ = 0, offsetY_ = 0;
    HGDIOBJ deviceFont_ = nullptr;
    std::vector<Font> fonts_;
};

}  // namespace labels
