// SPDX-License-Identifier: GPL-3.0-or-later
// A CardDAV client.
#include "sync/carddav.h"

#include <algorithm>

namespace davsync {

namespace {

constexpr const char* kNamespaces = "xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\" "
                                    "xmlns:cs=\"http://calendarserver.org/ns/\"";
constexpr const char* kXmlType = "Content-Type: application/xml; charset=utf-8";

constexpr const char* kBookProps =
    "<d:resourcetype/><d:displayname/><cs:getctag/><d:sync-token/><d:supported-report-set/>"
    "<c:supported-address-data/>";

std::string pathOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string withSlash(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

// Two hrefs name the same resource (one may be absolute, one a path; a
// trailing slash does not count).
bool sameResource(const std::string& a, const std::string& b) {
    std::string x = pathOf(a.find("://") == std::string::npos ? "x://h" + a : a);
    std::string y = pathOf(b.find("://") == std::string::npos ? "x://h" + b : b);
    if (x.size() > 1 && x.back() == '/') x.pop_back();
    if (y.size() > 1 && y.back() == '/') y.pop_back();
    return x == y;
}

bool isBook(const DavProps& p) {
    return std::find(p.resourceTypes.begin(), p.resourceTypes.end(),
                     "{urn:ietf:params:xml:ns:carddav}addressbook") != p.resourceTypes.end();
}

void takeBookProps(const DavProps& p, AddressBook& b) {
    auto text = [&](const char* name) {
        const auto it = p.text.find(name);
        return it == p.text.end() ? std::string() : it->second;
    };
    b.name = text("{DAV:}displayname");
    if (b.name.empty()) {
        std::string path = pathOf(b.url);
        if (path.size() > 1) path.pop_back();
        b.name = path.substr(path.rfind('/') + 1);
    }
    b.ctag = text("{http://calendarserver.org/ns/}getctag");
    b.syncToken = text("{DAV:}sync-token");
    b.syncReport = std::find(p.reports.begin(), p.reports.end(), "{DAV:}sync-collection") != p.reports.end() ||
                   !b.syncToken.empty();
    const auto& v = p.vcardVersions;
    const bool v3 = std::find(v.begin(), v.end(), "3.0") != v.end();
    const bool v4 = std::find(v.begin(), v.end(), "4.0") != v.end();
    b.version = v4 && !v3 ? exchange::VCardVersion::V4 : exchange::VCardVersion::V3;
}

std::string failure(const Response& r, const std::string& what) {
    if (r.error.empty()) return what + ": " + statusText(r.status);
    // The session's own errors begin with the address; where `what` ends
    // with the same one it is said once.
    const std::string named = r.url + ": ";
    if (!r.url.empty() && r.error.starts_with(named) && what.ends_with(" " + r.url))
        return what + ": " + r.error.substr(named.size());
    return what + ": " + r.error;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a path, read as a server decodes it, has a "." or ".." segment
// (or a backslash, which some servers take for a slash).
bool hasDotSegment(const std::string& path) {
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = decoded.find_first_of("/\\", start);
        const std::string segment = decoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string::npos) return false;
        if (decoded[end] == '\\') return true;
        start = end + 1;
    }
}

}  // namespace

std::string CardDavClient::urlOf(const AddressBook& book, const std::string& href) {
    if (href.empty() || hasDotSegment(pathOf(href.find("://") == std::string::npos ? "x://h" + href : href)))
        return {};
    const std::string url = resolveUrl(book.url, href);
    if (url.empty() || !sameOrigin(url, book.url)) return {};
    const std::string path = pathOf(url);
    const std::string inside = pathOf(withSlash(book.url));
    if (path.size() <= inside.size() || path.compare(0, inside.size(), inside) != 0) return {};
    return url;
}

bool CardDavClient::usable(const AddressBook& book, const std::string& href) {
    if (!urlOf(book, href).empty()) return true;
    notes_.push_back("\"" + href + "\" liegt außerhalb des Adressbuchs " + book.url + "; übergangen");
    return false;
}

bool CardDavClient::propfind(const std::string& url, int depth, const std::string& props, MultiStatus& out,
                             std::string& answered, syserr::Error& error) {
    Request q;
    q.method = "PROPFIND";
    q.url = url;
    q.headers = {kXmlType, "Depth: " + std::to_string(depth)};
    q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind ") + kNamespaces + "><d:prop>" +
             props + "</d:prop></d:propfind>";
    const Response r = http_.perform(q);
    if (r.status != 207) {
        error = syserr::Error::because(failure(r, "PROPFIND " + url));
        return false;
    }
    answered = r.url;
    if (!parseMultiStatus(r.body, out, error)) {
        error = syserr::Error::because("PROPFIND " + url + ": " + error.message());
        return false;
    }
    return true;
}

bool CardDavClient::discover(const std::string& url, std::vector<AddressBook>& books, syserr::Error& error) {
    books.clear();
    const std::string props = std::string(kBookProps) + "<d:current-user-principal/><c:addressbook-home-set/>";
    MultiStatus ms;
    std::string answered;
    // The address itself first: a collection, a principal or a home.  A
    // server's root that knows nothing points on through the well-known
    // address.
    std::string first = url;
    bool found = propfind(first, 0, props, ms, answered, error);
    auto self = [&]() -> const DavResponse* {
        for (const DavResponse& r : ms.responses)
            if (sameResource(resolveUrl(answered, r.href), answered)) return &r;
        return ms.responses.empty() ? nullptr : &ms.responses.front();
    };
    const DavResponse* me = found ? self() : nullptr;
    const bool pointsOn = me != nullptr && (isBook(me->props) || me->props.hrefs.count("{DAV:}current-user-principal") ||
                                            me->props.hrefs.count("{urn:ietf:params:xml:ns:carddav}addressbook-home-set"));
    if (!pointsOn) {
        if (http_.loginRefused()) return false;
        syserr::Error wkError;
        const std::string wellKnown = resolveUrl(url, "/.well-known/carddav");
        if (!propfind(wellKnown, 0, props, ms, answered, wkError)) {
            if (!error) error = wkError;
            return false;
        }
        me = self();
        error = {};
    }
    if (me == nullptr) {
        error = syserr::Error::because(url + ": keine Antwort über das Adressbuch");
        return false;
    }
    if (isBook(me->props)) {
        AddressBook b;
        b.url = withSlash(answered);
        takeBookProps(me->props, b);
        books.push_back(b);
        return true;
    }
    std::string home;
    if (const auto h = me->props.hrefs.find("{urn:ietf:params:xml:ns:carddav}addressbook-home-set");
        h != me->props.hrefs.end() && !h->second.empty()) {
        home = resolveUrl(answered, h->second.front());
    } else if (const auto p = me->props.hrefs.find("{DAV:}current-user-principal");
               p != me->props.hrefs.end() && !p->second.empty()) {
        const std::string principal = resolveUrl(answered, p->second.front());
        if (!propfind(principal, 0, "<c:addressbook-home-set/>", ms, answered, error)) return false;
        const DavResponse* pr = self();
        const auto h = pr != nullptr ? pr->props.hrefs.find("{urn:ietf:params:xml:ns:carddav}addressbook-home-set")
                                     : me->props.hrefs.end();
        if (pr == nullptr || h == pr->props.hrefs.end() || h->second.empty()) {
            error = syserr::Error::because(principal +
                                           ": der Server nennt kein Adressbuch-Verzeichnis (addressbook-home-set)");
            return false;
        }
        home = resolveUrl(answered, h->second.front());
    } else {
        error = syserr::Error::because(url + ": hier ist weder ein Adressbuch noch ein CardDAV-Konto");
        return false;
    }
    if (!propfind(home, 1, kBookProps, ms, answered, error)) return false;
    for (const DavResponse& r : ms.responses) {
        if (!isBook(r.props)) continue;
        AddressBook b;
        b.url = withSlash(resolveUrl(answered, r.href));
        takeBookProps(r.props, b);
        books.push_back(b);
    }
    if (books.empty()) {
        error = syserr::Error::because(home +
                                       ": in diesem Konto gibt es kein Adressbuch (--create-book legt eines an)");
        emptyHome_ = home;
    }
    return !books.empty();
}

bool CardDavClient::createBook(const std::string& home, const std::string& name, AddressBook& book,
                               syserr::Error& error) {
    std::string segment;
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            segment += static_cast<char>(c);
        } else {
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 15];
        }
    }
    Request q;
    q.method = "MKCOL";
    q.url = withSlash(home) + segment + "/";
    q.headers = {kXmlType};
    q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:mkcol ") + kNamespaces +
             "><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>" +
             xmlEscaped(name) + "</d:displayname></d:prop></d:set></d:mkcol>";
    const Response r = http_.perform(q);
    if (r.status != 201) {
        error = syserr::Error::because(failure(r, "MKCOL " + q.url) +
                                       (r.status == 405 ? " (dort gibt es schon etwas)" : ""));
        return false;
    }
    book = AddressBook{};
    book.url = q.url;
    return refresh(book, error);
}

bool CardDavClient::refresh(AddressBook& book, syserr::Error& error) {
    MultiStatus ms;
    std::string answered;
    if (!propfind(book.url, 0, kBookProps, ms, answered, error)) return false;
    for (const DavResponse& r : ms.responses) {
        if (!sameResource(resolveUrl(answered, r.href), book.url)) continue;
        takeBookProps(r.props, book);
        return true;
    }
    error = syserr::Error::because(book.url + ": der Server sagt nichts über das Adressbuch");
    return false;
}

bool CardDavClient::listCards(const AddressBook& book, std::vector<CardRef>& cards, syserr::Error& error) {
    cards.clear();
    MultiStatus ms;
    std::string answered;
    if (!propfind(book.url, 1, "<d:getetag/><d:resourcetype/>", ms, answered, error)) return false;
    for (const DavResponse& r : ms.responses) {
        if (sameResource(resolveUrl(answered, r.href), book.url) || r.href.empty() || r.href.back() == '/' ||
            !r.props.has("{DAV:}getetag") || !usable(book, r.href))
            continue;
        cards.push_back({r.href, r.props.text.at("{DAV:}getetag")});
    }
    return true;
}

CardDavClient::Outcome CardDavClient::changesSince(const AddressBook& book, const std::string& token,
                                                   Changes& changes, syserr::Error& error) {
    changes = Changes{};
    std::string ask = token;
    // A server may answer in parts (a 507 for the collection itself): then
    // it is asked again with the token it gave.
    for (int round = 0; round < 1000; ++round) {
        Request q;
        q.method = "REPORT";
        q.url = book.url;
        q.headers = {kXmlType, "Depth: 0"};
        q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:sync-collection ") + kNamespaces +
                 "><d:sync-token>" + xmlEscaped(ask) +
                 "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>";
        const Response r = http_.perform(q);
        if (r.status != 207) {
            // A server that no longer knows the token says so with the
            // valid-sync-token precondition; some answer only with a status
            // (400, 403, 409, 412, Xandikos even 500).  The listing of all
            // ETags is right in every case, so each of these leads to it.
            const std::string condition = davErrorCondition(r.body);
            const bool refusal = r.status == 400 || r.status == 403 || r.status == 404 || r.status == 409 ||
                                 r.status == 412 || r.status == 500;
            if (!ask.empty() && (condition == "{DAV:}valid-sync-token" || (refusal && condition.empty()))) {
                error = syserr::Error::because("der Server kennt den Stand des letzten Abgleichs nicht mehr");
                return Outcome::TokenRefused;
            }
            error = syserr::Error::because(failure(r, "REPORT sync-collection " + book.url));
            return Outcome::Failed;
        }
        MultiStatus ms;
        if (!parseMultiStatus(r.body, ms, error)) return Outcome::Failed;
        bool more = false;
        for (const DavResponse& d : ms.responses) {
            if (sameResource(resolveUrl(book.url, d.href), book.url)) {
                more = more || d.status == 507;
                continue;
            }
            if (!usable(book, d.href)) continue;
            if (d.status == 404) {
                changes.removed.push_back(d.href);
            } else if (d.props.has("{DAV:}getetag")) {
                changes.changed.push_back({d.href, d.props.text.at("{DAV:}getetag")});
            }
        }
        changes.token = ms.syncToken;
        if (!more || ms.syncToken.empty() || ms.syncToken == ask) return Outcome::Ok;
        ask = ms.syncToken;
    }
    return Outcome::Ok;
}

bool CardDavClient::fetch(const AddressBook& book, const std::vector<std::string>& hrefs,
                          std::vector<FetchedCard>& cards, syserr::Error& error, std::size_t batch,
                          const std::function<void(std::size_t)>& done) {
    cards.clear();
    oversized_.clear();
    std::vector<std::string> inside;
    for (const std::string& h : hrefs)
        if (usable(book, h)) inside.push_back(h);
    batch = std::max<std::size_t>(1, batch);
    for (std::size_t start = 0; start < inside.size(); start += batch) {
        const std::size_t end = std::min(inside.size(), start + batch);
        if (!fetchPart(book, inside, start, end, cards, error)) return false;
        if (done) done(end);
    }
    return true;
}

bool CardDavClient::fetchPart(const AddressBook& book, const std::vector<std::string>& hrefs, std::size_t first,
                              std::size_t last, std::vector<FetchedCard>& cards, syserr::Error& error) {
    Request q;
    q.method = "REPORT";
    q.url = book.url;
    q.headers = {kXmlType, "Depth: 1"};
    q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><c:addressbook-multiget ") + kNamespaces +
             "><d:prop><d:getetag/><c:address-data/></d:prop>";
    for (std::size_t i = first; i < last; ++i) q.body += "<d:href>" + xmlEscaped(hrefs[i]) + "</d:href>";
    q.body += "</c:addressbook-multiget>";
    const Response r = http_.perform(q);
    if (r.tooLarge) {
        if (last - first == 1) {
            notes_.push_back("\"" + hrefs[first] + "\": die Karte ist größer als " +
                             std::to_string(q.longestAnswer >> 20) + " MiB; übergangen");
            oversized_.push_back(hrefs[first]);
            return true;
        }
        const std::size_t middle = first + (last - first) / 2;
        return fetchPart(book, hrefs, first, middle, cards, error) &&
               fetchPart(book, hrefs, middle, last, cards, error);
    }
    if (r.status != 207) {
        error = syserr::Error::because(failure(r, "REPORT addressbook-multiget " + book.url));
        return false;
    }
    MultiStatus ms;
    if (!parseMultiStatus(r.body, ms, error)) return false;
    for (const DavResponse& d : ms.responses) {
        const auto data = d.props.text.find("{urn:ietf:params:xml:ns:carddav}address-data");
        if (data == d.props.text.end() || !usable(book, d.href)) continue;
        const auto etag = d.props.text.find("{DAV:}getetag");
        cards.push_back({d.href, etag == d.props.text.end() ? std::string() : etag->second, data->second});
    }
    return true;
}

std::vector<WriteResult> CardDavClient::put(const AddressBook& book, const std::vector<CardWrite>& writes,
                                            int parallel) {
    std::vector<Request> requests;
    std::vector<bool> outside;
    for (const CardWrite& w : writes) {
        Request q;
        q.method = "PUT";
        q.url = urlOf(book, w.href);
        outside.push_back(q.url.empty());
        q.headers = {"Content-Type: text/vcard; charset=utf-8",
                     w.ifMatch.empty() ? "If-None-Match: *" : "If-Match: " + w.ifMatch};
        q.body = w.vcard;
        requests.push_back(std::move(q));
    }
    // An href outside the book is never written: its request is left out
    // and answered here.
    std::vector<Request> sent;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (!outside[i]) sent.push_back(requests[i]);
    std::vector<Response> answers = http_.performAll(sent, parallel);
    std::vector<Response> all;
    for (std::size_t i = 0, k = 0; i < requests.size(); ++i) {
        if (outside[i]) {
            Response refused;
            refused.error = "\"" + writes[i].href + "\" liegt außerhalb des Adressbuchs " + book.url + "; nicht geschrieben";
            all.push_back(refused);
        } else {
            all.push_back(std::move(answers[k++]));
        }
    }
    std::vector<WriteResult> out;
    for (const Response& r : all) {
        WriteResult w;
        w.status = r.status;
        w.etag = r.etag;
        if (!r.ok()) w.error = r.url.empty() ? r.error : failure(r, "PUT " + r.url);
        out.push_back(std::move(w));
    }
    return out;
}

WriteResult CardDavClient::remove(const AddressBook& book, const std::string& href, const std::string& etag) {
    Request q;
    q.method = "DELETE";
    q.url = urlOf(book, href);
    WriteResult w;
    if (q.url.empty()) {
        w.error = "\"" + href + "\" liegt außerhalb des Adressbuchs " + book.url + "; nicht gelöscht";
        return w;
    }
    if (!etag.empty()) q.headers = {"If-Match: " + etag};
    const Response r = http_.perform(q);
    w.status = r.status;
    if (!r.ok()) w.error = failure(r, "DELETE " + q.url);
    return w;
}

}  // namespace davsync
