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
    if (!r.error.empty()) return what + ": " + r.error;
    return what + ": der Server antwortet " + std::to_string(r.status);
}

bool isCardHref(const DavResponse& r, const AddressBook& book) {
    return !sameResource(r.href, book.url) && r.href.back() != '/';
}

}  // namespace

std::string CardDavClient::urlOf(const AddressBook& book, const std::string& href) {
    return resolveUrl(book.url, href);
}

bool CardDavClient::propfind(const std::string& url, int depth, const std::string& props, MultiStatus& out,
                             std::string& answered, std::string& error) {
    Request q;
    q.method = "PROPFIND";
    q.url = url;
    q.headers = {kXmlType, "Depth: " + std::to_string(depth)};
    q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind ") + kNamespaces + "><d:prop>" +
             props + "</d:prop></d:propfind>";
    const Response r = http_.perform(q);
    if (r.status != 207) {
        error = failure(r, "PROPFIND " + url);
        return false;
    }
    answered = r.url;
    if (!parseMultiStatus(r.body, out, error)) {
        error = "PROPFIND " + url + ": " + error;
        return false;
    }
    return true;
}

bool CardDavClient::discover(const std::string& url, std::vector<AddressBook>& books, std::string& error) {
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
        std::string wkError;
        const std::string wellKnown = resolveUrl(url, "/.well-known/carddav");
        if (!propfind(wellKnown, 0, props, ms, answered, wkError)) {
            if (error.empty()) error = wkError;
            return false;
        }
        me = self();
        error.clear();
    }
    if (me == nullptr) {
        error = url + ": keine Antwort über das Adressbuch";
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
            error = principal + ": der Server nennt kein Adressbuch-Verzeichnis (addressbook-home-set)";
            return false;
        }
        home = resolveUrl(answered, h->second.front());
    } else {
        error = url + ": hier ist weder ein Adressbuch noch ein CardDAV-Konto";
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
    if (books.empty()) error = home + ": in diesem Konto gibt es kein Adressbuch";
    return !books.empty();
}

bool CardDavClient::refresh(AddressBook& book, std::string& error) {
    MultiStatus ms;
    std::string answered;
    if (!propfind(book.url, 0, kBookProps, ms, answered, error)) return false;
    for (const DavResponse& r : ms.responses) {
        if (!sameResource(resolveUrl(answered, r.href), book.url)) continue;
        takeBookProps(r.props, book);
        return true;
    }
    error = book.url + ": der Server sagt nichts über das Adressbuch";
    return false;
}

bool CardDavClient::listCards(const AddressBook& book, std::vector<CardRef>& cards, std::string& error) {
    cards.clear();
    MultiStatus ms;
    std::string answered;
    if (!propfind(book.url, 1, "<d:getetag/><d:resourcetype/>", ms, answered, error)) return false;
    for (const DavResponse& r : ms.responses) {
        if (!isCardHref(r, book) || !r.props.has("{DAV:}getetag")) continue;
        cards.push_back({r.href, r.props.text.at("{DAV:}getetag")});
    }
    return true;
}

CardDavClient::Outcome CardDavClient::changesSince(const AddressBook& book, const std::string& token,
                                                   Changes& changes, std::string& error) {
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
                error = "der Server kennt den Stand des letzten Abgleichs nicht mehr";
                return Outcome::TokenRefused;
            }
            error = failure(r, "REPORT sync-collection " + book.url);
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
                          std::vector<FetchedCard>& cards, std::string& error, std::size_t batch) {
    cards.clear();
    batch = std::max<std::size_t>(1, batch);
    for (std::size_t start = 0; start < hrefs.size(); start += batch) {
        Request q;
        q.method = "REPORT";
        q.url = book.url;
        q.headers = {kXmlType, "Depth: 1"};
        q.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><c:addressbook-multiget ") + kNamespaces +
                 "><d:prop><d:getetag/><c:address-data/></d:prop>";
        for (std::size_t i = start; i < std::min(hrefs.size(), start + batch); ++i)
            q.body += "<d:href>" + xmlEscaped(hrefs[i]) + "</d:href>";
        q.body += "</c:addressbook-multiget>";
        const Response r = http_.perform(q);
        if (r.status != 207) {
            error = failure(r, "REPORT addressbook-multiget " + book.url);
            return false;
        }
        MultiStatus ms;
        if (!parseMultiStatus(r.body, ms, error)) return false;
        for (const DavResponse& d : ms.responses) {
            const auto data = d.props.text.find("{urn:ietf:params:xml:ns:carddav}address-data");
            if (data == d.props.text.end()) continue;
            const auto etag = d.props.text.find("{DAV:}getetag");
            cards.push_back({d.href, etag == d.props.text.end() ? std::string() : etag->second, data->second});
        }
    }
    return true;
}

std::vector<WriteResult> CardDavClient::put(const AddressBook& book, const std::vector<CardWrite>& writes,
                                            int parallel) {
    std::vector<Request> requests;
    for (const CardWrite& w : writes) {
        Request q;
        q.method = "PUT";
        q.url = urlOf(book, w.href);
        q.headers = {"Content-Type: text/vcard; charset=utf-8",
                     w.ifMatch.empty() ? "If-None-Match: *" : "If-Match: " + w.ifMatch};
        q.body = w.vcard;
        requests.push_back(std::move(q));
    }
    std::vector<WriteResult> out;
    for (const Response& r : http_.performAll(requests, parallel)) {
        WriteResult w;
        w.status = r.status;
        w.etag = r.etag;
        if (!r.ok()) w.error = failure(r, "PUT " + r.url);
        out.push_back(std::move(w));
    }
    return out;
}

WriteResult CardDavClient::remove(const AddressBook& book, const std::string& href, const std::string& etag) {
    Request q;
    q.method = "DELETE";
    q.url = urlOf(book, href);
    if (!etag.empty()) q.headers = {"If-Match: " + etag};
    const Response r = http_.perform(q);
    WriteResult w;
    w.status = r.status;
    if (!r.ok()) w.error = failure(r, "DELETE " + q.url);
    return w;
}

}  // namespace davsync
