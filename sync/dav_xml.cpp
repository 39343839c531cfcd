// SPDX-License-Identifier: GPL-3.0-or-later
// WebDAV's XML on libxml2.
#include "sync/dav_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>

namespace davsync {

namespace {

// Turns WebDAV answers into plain structs and escapes text for XML. parseMultiStatus() and
// davErrorCondition() both read through parse(), which picks the libxml2 options, then walk the
// tree with eachChild() and is(); readProp() fills the response's DavProps from its successful
// propstats. What is taken from the tree is copied into std::string, so the results do not point
// into the document, which each of the two frees before returning. Elements are matched by
// namespace URI, not by prefix, so d:href and D:href can be the same.
constexpr const char* kDav = "DAV:";
constexpr const char* kCardDav = "urn:ietf:params:xml:ns:carddav";

// An element without a namespace comes out as "{}local", distinct from a DAV: element of the same
// local name.
std::string nameOf(const xmlNode* n) {
    std::string ns = n->ns != nullptr && n->ns->href != nullptr ? reinterpret_cast<const char*>(n->ns->href) : "";
    return "{" + ns + "}" + reinterpret_cast<const char*>(n->name);
}

bool is(const xmlNode* n, const char* ns, const char* local) {
    return n->type == XML_ELEMENT_NODE && n->ns != nullptr && n->ns->href != nullptr &&
           xmlStrcmp(n->ns->href, BAD_CAST ns) == 0 && xmlStrcmp(n->name, BAD_CAST local) == 0;
}

std::string textOf(const xmlNode* n) {
    // xmlNodeGetContent() returns a newly allocated string joining the text of all descendants, so
    // it has to be freed here.
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c != nullptr ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

// Indented answers put line breaks and blanks around values: "\n  /book/\n" becomes "/book/",
// without which hrefs and tokens would not compare equal.
std::string trimmed(std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

template <typename F>
void eachChild(const xmlNode* n, F f) {
    for (const xmlNode* c = n->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) f(c);
}

// "HTTP/1.1 404 Not Found" → 404.
int statusOf(const std::string& line) {
    const std::size_t sp = line.find(' ');
    // atoi() stops at the blank after the digits. A line without any blank gives 0, which fails
    // the 2xx test in parseMultiStatus().
    return sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
}

void readProp(const xmlNode* prop, DavProps& out) {
    eachChild(prop, [&](const xmlNode* p) {
        const std::string name = nameOf(p);
        // A card's text keeps its bytes; XML reading has made its CR LF line
        // ends LF, and a vCard's lines end in CR LF.
        if (is(p, kCardDav, "address-data")) {
            const std::string raw = textOf(p);
            std::string card;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // A LF that already has its CR (sent as a character reference) is left alone:
                // "A\nB" becomes "A\r\nB", while "A\r\nB" stays as it is.
                if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) card += '\r';
                card += raw[i];
            }
            out.text[name] = card;
            return;
        }
        // Stored even when the text is empty, so that has() tells a property present without text
        // from an absent one.
        out.text[name] = trimmed(textOf(p));
        if (is(p, kDav, "resourcetype")) {
            eachChild(p, [&](const xmlNode* t) { out.resourceTypes.push_back(nameOf(t)); });
        } else if (is(p, kDav, "supported-report-set")) {
            // <supported-report><report><sync-collection/></report></supported-report>
            eachChild(p, [&](const xmlNode* sr) {
                eachChild(sr, [&](const xmlNode* r) {
                    if (is(r, kDav, "report")) eachChild(r, [&](const xmlNode* x) { out.reports.push_back(nameOf(x)); });
                });
            });
        } else if (is(p, kCardDav, "supported-address-data")) {
            eachChild(p, [&](const xmlNode* t) {
                if (!is(t, kCardDav, "address-data-type")) return;
                xmlChar* v = xmlGetProp(t, BAD_CAST "version");
                if (v != nullptr) out.vcardVersions.emplace_back(reinterpret_cast<const char*>(v));
                xmlFree(v);
            });
        } else {
            // Only hrefs directly inside the property are taken, grouped under its name so that
            // those of different properties stay apart.
            eachChild(p, [&](const xmlNode* h) {
                if (is(h, kDav, "href")) out.hrefs[name].push_back(trimmed(textOf(h)));
            });
        }
    });
}

// Whether the document declares a DTD (and so perhaps entities) before
// its root element.
bool declaresDtd(std::string_view xml) {
    // A UTF-8 byte order mark is stepped over, since the comparisons below expect markup at the
    // front.
    std::size_t i = xml.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\t' || xml[i] == '\r' || xml[i] == '\n')) ++i;
        const std::string_view rest = xml.substr(i);
        std::size_t end = std::string_view::npos;
        if (rest.substr(0, 4) == "<!--") end = rest.find("-->");
        else if (rest.substr(0, 2) == "<?") end = rest.find("?>");
        else return rest.substr(0, 2) == "<!";
        if (end == std::string_view::npos) return false;
        i += end + 2;
    }
}

xmlDoc* parse(std::string_view xml) {
    // No network, no entity expansion: a server's answer is outside input.
    // A card's text (a photo in it) may be beyond libxml2's ten megabytes
    // for a text node: a document without a DTD, which can then hold no
    // entities, is read without that limit; one with a DTD keeps every
    // limit libxml2 sets against entity expansion.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!declaresDtd(xml)) options |= XML_PARSE_HUGE;
    // xmlReadMemory() takes the length as an int; a larger size would not survive the cast below.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "answer.xml", nullptr, options);
}

}  // namespace

bool parseMultiStatus(std::string_view xml, MultiStatus& out, syserr::Error& error) {
    // Cleared first, so that a failed call leaves no responses from an earlier one.
    out = MultiStatus{};
    xmlDoc* doc = parse(xml);
    if (doc == nullptr) {
        error = syserr::Error::because("die Antwort des Servers ist kein XML");
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr || !is(root, kDav, "multistatus")) {
        xmlFreeDoc(doc);
        error = syserr::Error::because("die Antwort des Servers ist kein WebDAV-Multistatus");
        return false;
    }
    eachChild(root, [&](const xmlNode* n) {
        if (is(n, kDav, "sync-token")) {
            out.syncToken = trimmed(textOf(n));
            return;
        }
        if (!is(n, kDav, "response")) return;
        DavResponse r;
        eachChild(n, [&](const xmlNode* c) {
            if (is(c, kDav, "href") && r.href.empty()) {
                r.href = trimmed(textOf(c));
            } else if (is(c, kDav, "status")) {
                r.status = statusOf(trimmed(textOf(c)));
            } else if (is(c, kDav, "propstat")) {
                int status = 0;
                const xmlNode* prop = nullptr;
                // Status and prop are both collected before either is used, since the status
                // normally follows the prop. A propstat without a readable status keeps 0 and is
                // dropped, as is a 404 one, which names properties the server did not find.
                eachChild(c, [&](const xmlNode* x) {
                    if (is(x, kDav, "status")) status = statusOf(trimmed(textOf(x)));
                    else if (is(x, kDav, "prop")) prop = x;
                });
                if (prop != nullptr && status >= 200 && status < 300) readProp(prop, r.props);
            }
        });
        out.responses.push_back(std::move(r));
    });
    xmlFreeDoc(doc);
    return true;
}

// One pass over the input, so the ampersand of an inserted entity is not escaped again: a<b&c
// becomes a&lt;b&amp;c. The apostrophe is left as it is, so attribute values have to stand in
// double quotes.
std::string xmlEscaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string davErrorCondition(std::string_view xml) {
    xmlDoc* doc = parse(xml);
    if (doc == nullptr) return {};
    std::string condition;
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root != nullptr && is(root, kDav, "error"))
        eachChild(root, [&](const xmlNode* c) {
            // The first child element is the condition; later ones are ignored. Any root other
            // than DAV:error leaves it empty.
            if (condition.empty()) condition = nameOf(c);
        });
    xmlFreeDoc(doc);
    return condition;
}

}  // namespace davsync
