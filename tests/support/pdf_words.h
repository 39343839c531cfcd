// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a PDF back as poppler's tools see it: the words of each page with
// their boxes, and the document's properties.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pdftext {

// A word and its box in points from the page's top left corner.
struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;  // UTF-8
};
using Page = std::vector<Word>;

// The pages of `pdf` (none when pdftotext cannot read it).
std::vector<Page> words(const std::filesystem::path& pdf);
// What pdfinfo says about `pdf`.
std::string info(const std::filesystem::path& pdf);

// Runs a shell command; its standard output and error together.
struct Output {
    bool ok = false;
    std::string text;
};
Output run(const std::string& command);

constexpr double pointsOf(double mm) { return mm * 72.0 / 25.4; }

}  // namespace pdftext
