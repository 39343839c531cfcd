// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP for the synchronisation on libcurl's multi interface.
#include "sync/http.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

namespace davsync {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct UrlParts {
    std::string scheme, host, port;
    bool valid = false;
    bool sameOrigin(const UrlParts& o) const {
        return valid && o.valid && scheme == o.scheme && host == o.host && port == o.port;
    }
};

UrlParts partsOf(const std::string& url) {
    UrlParts p;
    CURLU* u = curl_url();
    if (u == nullptr) return p;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            p.scheme = lower(scheme);
            p.host = lower(host);
            if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) p.port = port;
            p.valid = true;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return p;
}

bool loopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// How long a Retry-After asks to wait: a number of seconds or an HTTP
// date; `otherwise` where there is none (or none that can be read).  Never
// longer than `longest`.
std::chrono::milliseconds retryDelay(const std::string& value, std::chrono::milliseconds otherwise,
                                     std::chrono::seconds longest) {
    if (value.empty()) return std::min<std::chrono::milliseconds>(otherwise, longest);
    std::chrono::seconds asked(0);
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        asked = std::chrono::seconds(std::strtoll(value.c_str(), nullptr, 10));
    } else if (const time_t when = curl_getdate(value.c_str(), nullptr); when > 0) {
        asked = std::chrono::seconds(std::max<long long>(0, when - std::time(nullptr)));
    } else {
        return std::min<std::chrono::milliseconds>(otherwise, longest);
    }
    return std::min(asked, longest);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

struct Transfer {
    Request request;
    Response response;
    std::string url;  // where it goes now
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    int redirects = 0;
    int retries = 0;
    bool withLogin = false;
    Clock::time_point notBefore{};
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (t.response.body.size() + size * n > t.request.longestAnswer) {
        // Ends the transfer (CURLE_WRITE_ERROR): what came is dropped.
        t.response.tooLarge = true;
        std::string().swap(t.response.body);
        return 0;
    }
    t.response.body.append(data, size * n);
    return size * n;
}

// Requests that change something on the server: never sent on to
// another origin than the one they were addressed to.
bool writes(const std::string& method) {
    return method == "PUT" || method == "DELETE" || method == "MKCOL" || method == "PROPPATCH" ||
           method == "MOVE" || method == "COPY" || method == "POST";
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    Response& r = static_cast<Transfer*>(user)->response;
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // Each answer (a 401 before the login, a 100) starts afresh.
        r.etag.clear();
        r.contentType.clear();
        r.retryAfter.clear();
        r.url.clear();
        return size * n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "etag") r.etag = value;
    else if (name == "content-type") r.contentType = value;
    else if (name == "retry-after") r.retryAfter = value;
    else if (name == "location") r.url = value;  // resolved when the transfer ends
    return size * n;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The SHA-256 fingerprint ("AB:CD:…") of the certificate the server at
// `url` shows, asked for with a handshake of its own that sends nothing
// (no request, no login); empty when there is none to be had.
std::string certificateFingerprint(const std::string& url, const Policy& policy) {
    CURL* e = curl_easy_init();
    if (e == nullptr) return {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(policy.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(policy.connectTimeout.count()));
    std::string fingerprint;
    curl_certinfo* info = nullptr;
    if (curl_easy_perform(e) == CURLE_OK && curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) == CURLE_OK &&
        info != nullptr && info->num_of_certs > 0) {
        for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
            const std::string_view f = field->data;
            if (f.substr(0, 5) != "Cert:") continue;
            BIO* bio = BIO_new_mem_buf(f.data() + 5, static_cast<int>(f.size() - 5));
            X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
                static const char hex[] = "0123456789ABCDEF";
                for (unsigned int i = 0; i < length; ++i) {
                    if (i > 0) fingerprint += ':';
                    fingerprint += hex[digest[i] >> 4];
                    fingerprint += hex[digest[i] & 15];
                }
            }
            X509_free(cert);
            BIO_free(bio);
        }
    }
    curl_easy_cleanup(e);
    return fingerprint;
}

}  // namespace

std::string refusedUrl(const std::string& url, const Policy& policy) {
    const UrlParts p = partsOf(url);
    if (!p.valid) return "\"" + url + "\" ist keine gültige Adresse";
    if (p.scheme == "https") return {};
    if (p.scheme != "http") return "\"" + url + "\": nur http und https werden unterstützt";
    if (loopbackHost(p.host) || policy.insecureHttp) return {};
    return "\"" + url +
           "\": unverschlüsseltes HTTP nur zu diesem Rechner (127.0.0.1); sonst https verwenden "
           "oder --insecure-http angeben";
}

bool sameOrigin(const std::string& a, const std::string& b) { return partsOf(a).sameOrigin(partsOf(b)); }

std::string transferError(int curlCode) {
    const CURLcode code = static_cast<CURLcode>(curlCode);
    const char* german = nullptr;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: german = "der Name des Servers ist unbekannt"; break;
        case CURLE_COULDNT_RESOLVE_PROXY: german = "der Name des Proxys ist unbekannt"; break;
        case CURLE_COULDNT_CONNECT: german = "keine Verbindung zum Server"; break;
        case CURLE_OPERATION_TIMEDOUT: german = "der Server antwortet nicht mehr (Zeit abgelaufen)"; break;
        case CURLE_GOT_NOTHING: german = "der Server hat die Verbindung ohne Antwort geschlossen"; break;
        case CURLE_SEND_ERROR: german = "die Anfrage konnte nicht gesendet werden"; break;
        case CURLE_RECV_ERROR: german = "die Antwort konnte nicht empfangen werden"; break;
        case CURLE_PARTIAL_FILE: german = "die Antwort kam nicht vollständig an"; break;
        case CURLE_WEIRD_SERVER_REPLY: german = "der Server antwortet nicht mit HTTP"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: german = "nur http und https werden unterstützt"; break;
        case CURLE_URL_MALFORMAT: german = "die Adresse ist ungültig"; break;
        case CURLE_PEER_FAILED_VERIFICATION:
            german = "dem Zertifikat des Servers wird nicht vertraut (eigenes Zertifikat: --ca-file=DATEI.pem)";
            break;
        case CURLE_SSL_CONNECT_ERROR: german = "die verschlüsselte Verbindung kam nicht zustande"; break;
        case CURLE_SSL_CACERT_BADFILE: german = "die Zertifikatsdatei kann nicht gelesen werden"; break;
        case CURLE_SSL_CERTPROBLEM: german = "das eigene Zertifikat kann nicht verwendet werden"; break;
        case CURLE_TOO_MANY_REDIRECTS: german = "zu viele Weiterleitungen"; break;
        case CURLE_WRITE_ERROR: german = "die Antwort wurde abgebrochen"; break;
        case CURLE_OUT_OF_MEMORY: german = "zu wenig Speicher"; break;
        case CURLE_LOGIN_DENIED: german = "Anmeldung abgelehnt"; break;
        case CURLE_FILESIZE_EXCEEDED: german = "die Antwort ist zu groß"; break;
        default: german = "Fehler bei der Übertragung"; break;
    }
    return std::string(german) + " (" + curl_easy_strerror(code) + ")";
}

std::string statusText(long status) {
    const char* german = nullptr;
    switch (status) {
        case 400: german = "die Anfrage wurde nicht verstanden"; break;
        case 401: german = "Anmeldung erforderlich"; break;
        case 403: german = "Zugriff verweigert"; break;
        case 404: german = "nicht gefunden"; break;
        case 405: german = "hier nicht erlaubt"; break;
        case 409: german = "Konflikt mit dem Stand auf dem Server"; break;
        case 412: german = "die Karte wurde inzwischen geändert"; break;
        case 413: german = "zu groß für den Server"; break;
        case 415: german = "der Server nimmt dieses Format nicht an"; break;
        case 423: german = "gesperrt"; break;
        case 500: german = "Fehler des Servers"; break;
        case 502:
        case 504: german = "ein Zwischenserver hat keine Antwort bekommen"; break;
        case 503: german = "der Server ist überlastet oder wird gewartet"; break;
        case 507: german = "auf dem Server ist kein Platz mehr"; break;
        default: break;
    }
    const std::string n = "der Server antwortet " + std::to_string(status);
    return german != nullptr ? n + ": " + german : n;
}

std::string resolveUrl(const std::string& base, const std::string& ref) {
    CURLU* u = curl_url();
    if (u == nullptr) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
        char* s = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
        curl_free(s);
    }
    curl_url_cleanup(u);
    return out;
}

struct HttpSession::Impl {
    CURLM* multi = nullptr;
    std::vector<CURL*> idle;  // easy handles kept for their connections and login state
    UrlParts origin;
    std::string user, password, netrc;
    long authMask = 0;  // what the server is known to want; 0 until it has said
    bool loginRefused = false;

    // Puts transfer `i` on the wire; false (with the response's error) when
    // the policy refuses its address.
    bool start(Transfer& t, std::size_t i, const Policy& policy);
    // What to do with a finished transfer: true when it is to go again
    // (not before its notBefore).
    bool finish(Transfer& t, CURLcode code, const Policy& policy);
    // The transfer's handle back among the idle ones.
    void release(Transfer& t);

private:
    CURL* handleFor(Transfer& t);
    void setOptions(CURL* e, Transfer& t, const Policy& policy);
    void setLoginOptions(CURL* e, Transfer& t);
    bool failed(Transfer& t, CURLcode code, const Policy& policy);
    bool redirected(Transfer& t, const std::string& location);
    void learnAuth(Transfer& t);
    void explainStatus(Transfer& t);
};

CURL* HttpSession::Impl::handleFor(Transfer& t) {
    if (t.easy == nullptr && !idle.empty()) {
        t.easy = idle.back();
        idle.pop_back();
    } else if (t.easy == nullptr) {
        t.easy = curl_easy_init();
        return t.easy;
    }
    curl_easy_reset(t.easy);
    return t.easy;
}

void HttpSession::Impl::setOptions(CURL* e, Transfer& t, const Policy& policy) {
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, policy.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(policy.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.stallTimeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Kartolin");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    if (t.request.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (!t.request.body.empty() || t.request.method == "PUT") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
    }
    curl_slist_free_all(t.headers);
    // No waiting for "100 Continue", and no form type that libcurl would
    // give a body the caller did not type.
    t.headers = curl_slist_append(nullptr, "Expect:");
    bool typed = false;
    for (const std::string& h : t.request.headers) {
        t.headers = curl_slist_append(t.headers, h.c_str());
        typed = typed || lower(h.substr(0, 13)) == "content-type:";
    }
    if (!typed) t.headers = curl_slist_append(t.headers, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
}

// The login goes only to the account's own origin, and Basic (the password
// readable on the wire) only over TLS or to loopback.  libcurl follows no
// redirect itself and so never carries the login elsewhere
// (CURLOPT_UNRESTRICTED_AUTH stays off).
void HttpSession::Impl::setLoginOptions(CURL* e, Transfer& t) {
    const UrlParts where = partsOf(t.url);
    t.withLogin = (!user.empty() || !netrc.empty()) && where.sameOrigin(origin);
    if (!t.withLogin) {
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        return;
    }
    const bool clearOk = where.scheme == "https" || loopbackHost(where.host);
    long allowed = CURLAUTH_DIGEST | (clearOk ? CURLAUTH_BASIC : 0);
    if (authMask != 0 && (authMask & allowed) != 0) allowed = authMask & allowed;
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, allowed);
    if (!netrc.empty()) {
        // libcurl (7.88) finds no password in the file for a user name set
        // beside it: the file's login for the host is the one used.
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_REQUIRED));
        curl_easy_setopt(e, CURLOPT_NETRC_FILE, netrc.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    }
}

bool HttpSession::Impl::start(Transfer& t, std::size_t i, const Policy& policy) {
    t.response = Response{};
    if (const std::string why = refusedUrl(t.url, policy); !why.empty()) {
        t.response.error = why;
        return false;
    }
    CURL* e = handleFor(t);
    setOptions(e, t, policy);
    setLoginOptions(e, t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
    curl_multi_add_handle(multi, e);
    return true;
}

void HttpSession::Impl::release(Transfer& t) {
    if (t.easy != nullptr) idle.push_back(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
}

// A transfer that got no answer: true when it is worth another try.
bool HttpSession::Impl::failed(Transfer& t, CURLcode code, const Policy& policy) {
    Response& r = t.response;
    r.status = 0;
    if (code == CURLE_WRITE_ERROR && r.tooLarge) {
        // An answer not read is no answer to the caller.
        r.error = t.url + ": die Antwort des Servers ist größer als " + std::to_string(t.request.longestAnswer >> 20) +
                  " MiB; nicht gelesen";
        return false;
    }
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
        // The user can check the certificate's fingerprint with the
        // server's owner before trusting it (--ca-file).
        const std::string fingerprint = certificateFingerprint(t.url, policy);
        r.error = t.url + ": dem Zertifikat des Servers wird nicht vertraut" +
                  (fingerprint.empty() ? std::string() : " (SHA-256-Fingerabdruck " + fingerprint + ")") +
                  "; ist es das richtige, mit --ca-file=DATEI.pem vertrauen (" + curl_easy_strerror(code) + ")";
        return false;
    }
    r.error = t.url + ": " + transferError(code);
    const bool transient = code == CURLE_COULDNT_CONNECT || code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR ||
                           code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_OPERATION_TIMEDOUT;
    if (!transient || t.retries >= policy.maxRetries) return false;
    ++t.retries;
    t.notBefore = Clock::now() + policy.retryPause * t.retries;
    return true;
}

// An answer that sends the request elsewhere: true when it is to go there.
bool HttpSession::Impl::redirected(Transfer& t, const std::string& location) {
    Response& r = t.response;
    if (t.redirects >= 5) {
        r.error = "zu viele Weiterleitungen ab " + t.request.url;
        return false;
    }
    const std::string next = resolveUrl(t.url, location);
    if (next.empty()) {
        r.error = "ungültige Weiterleitung nach \"" + location + "\"";
        return false;
    }
    if (writes(t.request.method) && !sameOrigin(next, t.request.url)) {
        r.error = t.request.method + " " + t.request.url +
                  ": der Server leitet die Änderung an eine andere Adresse weiter (" + next + "); abgelehnt";
        return false;
    }
    ++t.redirects;
    if (r.status == 303) {
        t.request.method = "GET";
        t.request.body.clear();
    }
    t.url = next;
    return true;
}

// Which login the server takes, from its first answer that is no refusal.
void HttpSession::Impl::learnAuth(Transfer& t) {
    if (!t.withLogin || authMask != 0 || t.response.status == 401) return;
    long avail = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTPAUTH_AVAIL, &avail);
    if (avail & CURLAUTH_DIGEST) authMask = CURLAUTH_DIGEST;
    else if (avail & CURLAUTH_BASIC) authMask = CURLAUTH_BASIC;
}

// The error of an answer that is final: a refused login, a server's fault.
void HttpSession::Impl::explainStatus(Transfer& t) {
    Response& r = t.response;
    if (r.status >= 500) {
        r.error = statusText(r.status);
        return;
    }
    if (r.status != 401) return;
    if (t.withLogin) loginRefused = true;
    r.error = t.withLogin ? "Anmeldung abgelehnt (Benutzername oder Passwort falsch)"
                          : "der Server verlangt eine Anmeldung";
    if (!t.withLogin || authMask != 0) return;
    long avail = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTPAUTH_AVAIL, &avail);
    const UrlParts where = partsOf(t.url);
    if ((avail & CURLAUTH_DIGEST) == 0 && (avail & CURLAUTH_BASIC) != 0 && where.scheme != "https" &&
        !loopbackHost(where.host))
        r.error = "der Server verlangt das Passwort im Klartext (Basic) über unverschlüsseltes HTTP; abgelehnt";
}

bool HttpSession::Impl::finish(Transfer& t, CURLcode code, const Policy& policy) {
    Response& r = t.response;
    const std::string location = r.url;
    r.url = t.url;
    if (code != CURLE_OK) return failed(t, code, policy);
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    learnAuth(t);
    const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
    if (redirect && !location.empty()) return redirected(t, location);
    if (r.status == 503 && t.retries < policy.maxRetries) {
        ++t.retries;
        t.notBefore = Clock::now() + retryDelay(r.retryAfter, policy.busyPause, policy.longestWait);
        return true;
    }
    explainStatus(t);
    return false;
}

HttpSession::HttpSession(Policy policy) : impl_(std::make_unique<Impl>()), policy_(std::move(policy)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    impl_->multi = curl_multi_init();
}

HttpSession::~HttpSession() {
    for (CURL* e : impl_->idle) curl_easy_cleanup(e);
    curl_multi_cleanup(impl_->multi);
    wipe(impl_->password);
}

void HttpSession::setLogin(const std::string& origin, const std::string& user, const std::string& password) {
    impl_->origin = partsOf(origin);
    impl_->user = user;
    wipe(impl_->password);
    impl_->password = password;
    impl_->netrc.clear();
}

void HttpSession::setNetrc(const std::string& origin, const std::string& user, const std::string& file) {
    impl_->origin = partsOf(origin);
    impl_->user = user;
    wipe(impl_->password);
    impl_->netrc = file;
}

bool HttpSession::loginRefused() const { return impl_->loginRefused; }

Response HttpSession::perform(const Request& request) { return performAll({request}, 1).front(); }

std::vector<Response> HttpSession::performAll(const std::vector<Request>& requests, int parallel) {
    std::vector<Transfer> transfers(requests.size());
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        transfers[i].request = requests[i];
        transfers[i].url = requests[i].url;
        waiting.push_back(i);
    }
    parallel = std::max(1, parallel);
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(parallel));
    impl_->loginRefused = false;

    std::size_t running = 0;
    std::vector<std::size_t> delayed;
    while (!waiting.empty() || running > 0 || !delayed.empty()) {
        // Start what may start now.
        const auto now = Clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (transfers[*it].notBefore <= now) {
                waiting.push_front(*it);
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
        while (!waiting.empty() && running < static_cast<std::size_t>(parallel)) {
            const std::size_t i = waiting.front();
            waiting.pop_front();
            if (impl_->start(transfers[i], i, policy_)) ++running;
            else impl_->release(transfers[i]);
        }
        if (running == 0) {
            if (!delayed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        int still = 0;
        curl_multi_perform(impl_->multi, &still);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(impl_->multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            void* priv = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &priv);
            const std::size_t i = reinterpret_cast<std::size_t>(priv);
            const CURLcode code = m->data.result;
            curl_multi_remove_handle(impl_->multi, m->easy_handle);
            --running;
            if (!impl_->finish(transfers[i], code, policy_)) impl_->release(transfers[i]);
            else if (transfers[i].notBefore > Clock::now()) delayed.push_back(i);
            else waiting.push_front(i);
        }
        if (running > 0) curl_multi_poll(impl_->multi, nullptr, 0, 100, nullptr);
    }
    std::vector<Response> out;
    out.reserve(transfers.size());
    for (Transfer& t : transfers) {
        impl_->release(t);
        out.push_back(std::move(t.response));
    }
    return out;
}

}  // namespace davsync
