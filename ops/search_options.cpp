// SPDX-License-Identifier: GPL-3.0-or-later
// The search's options on the command line.
#include "ops/search_options.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/ansi.h"

namespace ops {

namespace {

// Turns one command-line argument at a time into search criteria. A table made from the fields of
// SearchCriteria gives each option's prefix, place and width, so that parsing and the test for an
// empty search go over the same fields. The two whole-card texts and the deleted flag are handled
// apart, before the table. A bad value leaves the options as they were; a repeated option replaces
// its earlier value.
struct Criterion {
    const char* option;
    std::size_t offset;
    std::size_t width;
};
#define CRITERION(f) Criterion{"--" #f "=", offsetof(SearchCriteria, f), sizeof(SearchCriteria::f)}
constexpr Criterion criteria[] = {CRITERION(name), CRITERION(vorname), CRITERION(strasse), CRITERION(land),
                                  CRITERION(plz),  CRITERION(ort),     CRITERION(telefon)};
#undef CRITERION

}  // namespace

// A field whose first byte is zero counts as not given, so "--name=" adds no criterion; nor does
// "--deleted" alone.
bool SearchOptions::any() const {
    const char* base = reinterpret_cast<const char*>(&criteria);
    for (const Criterion& c : ops::criteria)
        if (base[c.offset] != '\0') return true;
    return !email.empty() || !firma.empty();
}

OptionParse takeSearchOption(std::string_view arg, SearchOptions& options, std::string& error) {
    if (arg == "--deleted") {
        options.includeDeleted = true;
        return OptionParse::Taken;
    }
    for (auto [prefix, text] : {std::pair{std::string_view("--email="), &options.email},
                                std::pair{std::string_view("--firma="), &options.firma}}) {
        if (arg.substr(0, prefix.size()) != prefix) continue;
        const std::string_view value = arg.substr(prefix.size());
        if (!isUtf8(value) || value.size() > 1000) {
            error = "Suchtext für " + std::string(prefix.substr(0, prefix.size() - 1)) +
                    (isUtf8(value) ? " ist zu lang (höchstens 1000 Bytes)" : " ist kein UTF-8");
            return OptionParse::Failed;
        }
        text->assign(value);
        return OptionParse::Taken;
    }
    for (const Criterion& c : criteria) {
        const std::string_view prefix = c.option;
        if (arg.substr(0, prefix.size()) != prefix) continue;
        const std::string_view text = arg.substr(prefix.size());
        const std::string option(prefix.substr(0, prefix.size() - 1));
        std::string ansi;
        if (isUtf8(text)) {
            for (std::size_t i = 0; i < text.size();) {
                const std::size_t at = i;
                char32_t cp;
                nextUtf8(text, i, cp);
                const int b = ansiFromUnicode(cp);
                // A zero byte would end the text early in its field, so it is refused like a
                // character the code page lacks.
                if (b < 0 || b == 0) {
                    error = "Suchtext für " + option + " enthält ein Zeichen, das keine Adressdatei enthalten kann: \"" +
                            std::string(text.substr(at, i - at)) + "\"";
                    return OptionParse::Failed;
                }
                ansi += static_cast<char>(b);
            }
        } else {
            ansi = text;
        }
        // Measured after the conversion, so an umlaut counts once though it has two bytes in
        // UTF-8; one byte stays free for the closing zero.
        if (ansi.size() > c.width - 1) {
            error = "Suchtext für " + option + " ist zu lang (höchstens " + std::to_string(c.width - 1) + " Zeichen)";
            return OptionParse::Failed;
        }
        char* field = reinterpret_cast<char*>(&options.criteria) + c.offset;
        // Clears the whole field first: "Ott" copied over an earlier "Meier" would otherwise read
        // "Otter".
        std::memset(field, 0, c.width);
        std::memcpy(field, ansi.data(), ansi.size());
        return OptionParse::Taken;
    }
    return OptionParse::NotMine;
}

}  // namespace ops
