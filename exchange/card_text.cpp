// SPDX-License-Identifier: GPL-3.0-or-later
// A card's whole text in 4.0's forms.
#include "exchange/card_text.h"

#include <vector>

namespace exchange {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A parameter value that holds ":" or ";" is quoted (a comma separates a
// list: TYPE=work,fax); a quote inside it cannot be written and goes.
void putParamValue(std::string& out, std::string_view v) {
    const bool quote = v.find_first_of(":;") != std::string_view::npos;
    if (quote) out += '"';
    for (const char c : v)
        if (c != '"') out += c;
    if (quote) out += '"';
}

// The media type of an inline picture, sound or key by its TYPE ("JPEG",
// "image/png").
std::string mediaType(const Property& p) {
    std::string type;
    for (const Param& param : p.params)
        if ((param.name == "TYPE" || param.name.empty()) && type.empty() && !iequalsAscii(param.value, "BASE64"))
            type = param.value;
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (type.find('/') != std::string::npos) return type;
    if (type.empty()) return "application/octet-stream";
    const char* kind = p.name == "SOUND" ? "audio/" : p.name == "KEY" ? "application/" : "image/";
    return kind + type;
}

}  // namespace

void CardText::start() {
    text_.assign("BEGIN:VCARD\r\nVERSION:4.0\r\n");
    any_ = false;
}

// "group.NAME" and the parameters the value keeps: character sets and
// transfer encodings are resolved, 2.1's bare types become TYPE, a
// binary value's kind and encoding go into its data URI.
void CardText::head(std::string_view line, const Property& p, bool binary) {
    // The group and the name as written (an X- name keeps its case).
    const std::string_view head = p.head(line);
    line_.assign(trimmedBlanks(head.substr(0, head.find(';'))));
    std::string types;
    for (const Param& param : p.params) {
        const std::string& n = param.name;
        if (n == "CHARSET" || n == "ENCODING") continue;
        if (binary && (n == "VALUE" || n == "TYPE" || n.empty())) continue;
        if (n.empty() || (n == "TYPE")) {
            if (param.value.empty()) continue;
            types += types.empty() ? "" : ",";
            types += param.value;
            continue;
        }
        line_ += ';';
        line_ += n;
        line_ += '=';
        putParamValue(line_, param.value);
    }
    if (!types.empty()) {
        line_ += ";TYPE=";
        putParamValue(line_, types);
    }
    line_ += ':';
}

void CardText::endLine() {
    text_ += foldedLine(line_);
    any_ = true;
}

void CardText::add(std::string_view line, const Property& p, std::string_view value, bool v21) {
    head(line, p, false);
    if (!v21) {
        line_ += value;
    } else {
        // 2.1 escapes only the semicolon and the backslash: each component
        // is written again with 4.0's escapes.  The components' separators
        // stay; a list's commas are a list's (CATEGORIES) or literal.
        const bool list = p.name == "CATEGORIES" || p.name == "NICKNAME";
        const std::vector<std::string> parts = splitComponents(value);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) line_ += ';';
            const std::string text = unescapeText(parts[i], true);
            if (!list) {
                line_ += escapedText(text);
                continue;
            }
            for (const char c : text) {
                if (c == ';' || c == '\\') line_ += '\\';
                if (c == '\r') continue;
                if (c == '\n') line_ += "\\n";
                else line_ += c;
            }
        }
    }
    endLine();
}

void CardText::addBinary(std::string_view line, const Property& p, bool v21) {
    head(line, p, true);
    bool inline64 = false;
    for (const Param& param : p.params)
        if (param.name == "ENCODING" && (iequalsAscii(param.value, "BASE64") || iequalsAscii(param.value, "B")))
            inline64 = true;
    if (v21)
        for (const Param& param : p.params)
            if (param.name.empty() && iequalsAscii(param.value, "BASE64")) inline64 = true;
    if (!inline64) {
        line_ += trimmedBlanks(p.value);
    } else {
        line_ += "data:";
        line_ += mediaType(p);
        line_ += ";base64,";
        for (const char c : p.value)
            if (!isBlank(c)) line_ += c;
    }
    endLine();
}

std::string CardText::finish() {
    if (!any_) return {};
    text_ += "END:VCARD\r\n";
    return std::move(text_);
}

}  // namespace exchange
