// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pdf_words.h"

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>

namespace pdftext {

Output run(const std::string& command) {
    Output out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.text.append(buf.data(), n);
    out.ok = ::pclose(p) == 0;
    return out;
}

namespace {
std::string quoted(const std::filesystem::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string unescaped(std::string s) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::string(from).size(), to);
    return s;
}
}  // namespace

std::vector<Page> words(const std::filesystem::path& pdf) {
    // Its notes on empty pages go elsewhere: they would land inside the words.
    Output html = run("{ pdftotext -bbox " + quoted(pdf) + " - 2>/dev/null; }");
    std::vector<Page> pages;
    if (!html.ok) return pages;
    const std::regex page("<page "),
        word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::istringstream in(html.text);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, page)) pages.emplace_back();
        std::smatch m;
        if (!pages.empty() && std::regex_search(line, m, word))
            pages.back().push_back(
                {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), unescaped(m[5])});
    }
    return pages;
}

std::string info(const std::filesystem::path& pdf) { return run("pdfinfo " + quoted(pdf)).text; }

}  // namespace pdftext
