// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of a vCard.
#include "exchange/vcard_lines.h"

#include <algorithm>
#include <array>

#include "exchange/card.h"

namespace exchange {

// Joins the physical lines of a card into logical ones, takes each apart and converts text values
// in both directions. `ContentLines::next` reads one physical line ahead to see whether it
// continues the current one, and calls on `parseContentLine` and `isQuotedPrintable` where the
// line's own text has to decide that. The value of a `Property` stays raw: a structured one goes
// through `splitComponents` first and `unescapeText` after, since an escaped semicolon could no
// longer be told from a separator the other way round.
std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperAscii(c);
    return out;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

// The result is a view into the caller's bytes and lives no longer than they do.
std::string_view trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isCardLine(std::string_view line, std::string_view what) { return iequalsAscii(trimmedBlanks(line), what); }

// With "item1.TEL;TYPE=home:123", `nameAt` is 6, the parameter spans 10 to 19 and `valueAt` is 20.
// On false `p` may be half filled, its value still that of an earlier line, so callers must not
// use it.
bool parseContentLine(std::string_view line, Property& p, std::size_t maxParams) {
    p.params.clear();
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && line[nameEnd] != ';' && line[nameEnd] != ':') ++nameEnd;
    if (nameEnd == line.size()) return false;
    std::string_view name = line.substr(0, nameEnd);
    p.nameAt = 0;
    // The last dot ends the group, so "a.b.TEL" is TEL in the group "a.b".
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
        p.nameAt = dot + 1;
    }
    p.name = upperAscii(trimmedBlanks(name));
    std::size_t i = nameEnd;
    while (i < line.size() && line[i] == ';') {
        ++i;
        Param param;
        param.from = i;
        std::string text;
        bool inQuotes = false;
        bool hasEquals = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (!inQuotes && (c == ';' || c == ':')) {
                break;
            } else if (!inQuotes && c == '=' && !hasEquals) {
                hasEquals = true;
                param.name = upperAscii(trimmedBlanks(text));
                text.clear();
            } else {
                text += c;
            }
            ++i;
        }
        param.to = i;
        param.value = std::string(trimmedBlanks(text));
        // A parameter beyond the limit is still scanned, because the colon behind it has to be
        // found.
        if (p.params.size() < maxParams) p.params.push_back(std::move(param));
    }
    // A quote left open runs to the end of the line and hides the colon, so such a line fails
    // here.
    if (i >= line.size() || line[i] != ':') return false;
    p.valueAt = i + 1;
    p.value.assign(line.substr(i + 1));  // into the room of the last line's value
    return true;
}

// The first match wins. The pointer leads into `p.params` and is void once `p` is parsed anew.
const Param* findParam(const Property& p, std::string_view name) {
    for (const Param& param : p.params)
        if (param.name == name) return &param;
    return nullptr;
}

std::vector<std::string> typesOf(const Property& p, std::size_t most) {
    std::vector<std::string> out;
    for (const Param& param : p.params) {
        if (!param.name.empty() && param.name != "TYPE") continue;
        std::string_view rest = param.value;
        // An empty item between two commas gives an empty entry, a comma at the very end gives
        // none.
        while (!rest.empty() && out.size() < most) {
            const std::size_t comma = rest.find(',');
            out.push_back(upperAscii(trimmedBlanks(rest.substr(0, comma))));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

bool isQuotedPrintable(const Property& p) {
    const Param* e = findParam(p, "ENCODING");
    // An ENCODING parameter decides alone; bare words and TYPE values count only without one.
    if (e != nullptr) return iequalsAscii(e->value, "QUOTED-PRINTABLE") || iequalsAscii(e->value, "QP");
    for (const std::string& t : typesOf(p))
        if (t == "QUOTED-PRINTABLE") return true;
    return false;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Whether the text ends in a backslash that escapes nothing before it.
bool endsInEscape(std::string_view s) {
    std::size_t run = 0;
    while (run < s.size() && s[s.size() - 1 - run] == '\\') ++run;
    // Backslashes pair up from the left: one or three at the end leave an open escape, two are an
    // escaped backslash.
    return run % 2 == 1;
}

}  // namespace

std::string decodeQuotedPrintable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "=" without two hex digits behind it is kept as text: "=41" becomes "A", while "=4" at
        // the end stays.
        if (s[i] == '=' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string> splitComponents(std::string_view value, std::size_t most) {
    std::vector<std::string> out;
    out.reserve(std::min<std::size_t>(most, 8));
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Steps over the escaped character, so that "a\;b;c" gives "a\;b" and "c".
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        } else if (value[i] == ';') {
            out.emplace_back(value.substr(start, i - start));
            if (out.size() == most) return out;
            start = i + 1;
        }
    }
    out.emplace_back(value.substr(start));
    return out;
}

// For 3.0 and 4.0 with `comma` as ", ", "a\,b,c" becomes "a,b, c". A lone backslash at the end is
// kept.
std::string unescapeText(std::string_view s, bool v21, std::string_view comma) {
    // Most values have nothing to resolve.
    if (v21 ? !holdsAnyOf<'\\'>(s) : !holdsAnyOf<'\\', ','>(s)) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (v21) {
                if (n == ';' || n == '\\') {
                    out += n;
                    ++i;
                } else {
                    // Only the backslash is taken here; the character behind it has its own turn,
                    // so 2.1's "\n" stays two characters.
                    out += c;
                }
                continue;
            }
            ++i;
            if (n == 'n' || n == 'N') out += '\n';
            else out += n;
        } else if (c == ',' && !v21) {
            out += comma;
        } else {
            out += c;
        }
    }
    return out;
}

void escapeText(TextWriter& w, std::string_view s) {
    // An escape makes two bytes of one at most, so twice the length is enough for either pass.
    char* p = w.room(2 * s.size());
    // Most values have nothing to escape: copied in one pass that only
    // notes whether anything needs it, and done.
    bool any = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = s[i];
        any |= VCARD_ESCAPED[static_cast<unsigned char>(s[i])];
    }
    if (!any) {
        w.advance(p + s.size());
        return;
    }
    // The writer has not advanced yet, so this pass starts at the same place and overwrites the
    // plain copy.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!VCARD_ESCAPED[static_cast<unsigned char>(c)]) {
            *p++ = c;
            continue;
        }
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the LF stands for both
        *p++ = '\\';
        *p++ = c == '\n' || c == '\r' ? 'n' : c;
    }
    w.advance(p);
}

std::string escapedText(std::string_view s) {
    std::string out;
    {
        TextWriter w(out);
        escapeText(w, s);
    }
    return out;
}

void foldLine(TextWriter& w, std::string_view line) {
    std::size_t i = 0;
    std::size_t limit = 75;
    while (line.size() - i > limit) {
        // `end` is the first byte of the next piece; while that is a UTF-8 continuation byte the
        // cut moves back to the character's start.
        std::size_t end = i + limit;
        while (end > i && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
        w.put(line.substr(i, end - i));
        w.put("\r\n ");
        i = end;
        // The leading blank counts towards the 75 octets: 200 ASCII characters become pieces of
        // 75, 74 and 51.
        limit = 74;
    }
    w.put(line.substr(i));
}

std::string foldedLine(std::string_view line) {
    std::string out;
    {
        TextWriter w(out);
        foldLine(w, line);
        w.put("\r\n");
    }
    return out;
}

bool ContentLines::physical(Line& line) {
    if (haveAhead_) {
        // Swapped, not moved: the two lines' buffers serve every line.
        line.text.swap(ahead_.text);
        line.number = ahead_.number;
        line.tooLong = ahead_.tooLong;
        line.begin = ahead_.begin;
        line.end = ahead_.end;
        haveAhead_ = false;
        return true;
    }
    return in_.next(line);
}

bool ContentLines::next(Line& line, bool v21) {
    // A line pushed back is already joined and goes out as it is, ahead of the physical line read
    // ahead.
    if (pushedBack_) {
        line = std::move(*pushedBack_);
        pushedBack_.reset();
        return true;
    }
    if (!physical(line)) return false;
    bool knowQuotedPrintable = false, quotedPrintable = false;
    for (;;) {
        if (!haveAhead_) {
            // At the end of the input the line gathered so far is still returned; the following
            // call reports the end.
            if (!in_.next(ahead_)) break;
            haveAhead_ = true;
        }
        const std::string& next = ahead_.text;
        bool join = false;
        std::size_t from = 0;
        if (!line.text.empty() && line.text.back() == '=') {
            // Worked out once per logical line, so a value with many soft breaks is not parsed
            // again at each.
            if (!knowQuotedPrintable) {
                Property head;
                quotedPrintable = parseContentLine(line.text, head) && isQuotedPrintable(head);
                knowQuotedPrintable = true;
            }
            // A broken exporter ends a value with "=" before the card's
            // end: the end is never part of the value.
            join = quotedPrintable && !isCardLine(next, "END:VCARD") && !isCardLine(next, "BEGIN:VCARD");
            if (join) line.text.pop_back();
        }
        // Tested after the soft break, which takes the next line whole, its leading blank
        // included.
        if (!join && !next.empty() && (next[0] == ' ' || next[0] == '\t')) {
            join = true;
            from = v21 ? 0 : 1;
        }
        if (!join && v21 && endsInEscape(line.text) && !next.empty() && !isCardLine(next, "END:VCARD")) {
            Property head;
            // A next line that parses as a property stays its own; otherwise the backslash gives
            // way to a line feed, "Main\" and "Berlin" becoming one value of two lines.
            if (!parseContentLine(next, head)) {
                line.text.back() = '\n';
                join = true;
            }
        }
        if (!join) break;
        // Beyond the limit the text stops growing, but a joined line is still consumed and `end`
        // moves past it.
        if (ahead_.tooLong || line.text.size() + next.size() > MAX_LINE) line.tooLong = true;
        if (!line.tooLong) line.text.append(next, from, std::string::npos);
        line.end = ahead_.end;
        haveAhead_ = false;
    }
    return true;
}

}  // namespace exchange
