// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP for the synchronisation: one session on libcurl that keeps its
// connections open, sends requests one at a time or many at once, follows
// redirects, waits for a server that asks for it (503 with Retry-After) and
// logs in with Basic or Digest.  It knows nothing of CardDAV.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace davsync {

// The most of an answer's body that is read: a multistatus or a card
// beyond it is reported, not held in memory.
constexpr std::size_t kLongestAnswer = std::size_t{64} << 20;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::size_t longestAnswer = kLongestAnswer;
};

struct Response {
    long status = 0;      // 0: no answer (then `error` says why)
    std::string error;    // German, for the report; empty when the server answered
    std::string url;      // the address that answered, after redirects
    std::string body;
    std::string etag;     // as the server wrote it, quotes included
    std::string contentType;
    std::string retryAfter;
    bool tooLarge = false;  // the body went beyond the request's longestAnswer
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

// Where a server's address may be reached, and how long the session
// waits for it.  Plain HTTP carries the password and the cards readable
// for everyone on the way, so it is only taken to this machine's own
// loopback address unless the user allows it.  The waits are the
// command line's; a caller that knows its server is at hand (a test's,
// on loopback) may shorten them.
struct Policy {
    bool insecureHttp = false;
    int maxRetries = 3;                          // for 503 and lost connections
    // Before the first new try of a lost connection; each further one
    // waits as much again longer (by default 0.5 s, 1 s, 1.5 s).
    std::chrono::milliseconds retryPause{500};
    // Before the new try after a busy server's 503 that says nothing of
    // when to come back (no Retry-After, or one that cannot be read).
    std::chrono::milliseconds busyPause{2000};
    std::chrono::seconds longestWait{30};        // the most a Retry-After is obeyed
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds stallTimeout{60};       // no byte moved this long: given up
    std::string caFile;                          // empty: the system's certificates
};

// Why the policy refuses the URL (German), empty when it may be used.
std::string refusedUrl(const std::string& url, const Policy& policy);
// Whether two URLs have the same origin: scheme, host and port (a port
// left out is the scheme's own).
bool sameOrigin(const std::string& a, const std::string& b);
// A libcurl outcome in German, its English text as a detail after it.
std::string transferError(int curlCode);
// An HTTP status in German ("der Server antwortet 403: Zugriff verweigert").
std::string statusText(long status);
// The URL `ref` (absolute, or a path as servers write hrefs) resolved
// against `base`; empty when it cannot be.
std::string resolveUrl(const std::string& base, const std::string& ref);

class HttpSession {
public:
    explicit HttpSession(Policy policy = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The account.  The password stays in this object's memory only and is
    // wiped when it goes; it is sent only to the origin (scheme, host and
    // port) of `origin`, and a write is never redirected away from it.
    void setLogin(const std::string& origin, const std::string& user, const std::string& password);
    // Let libcurl look the password up in this netrc file (whose rights the
    // caller has checked).
    void setNetrc(const std::string& origin, const std::string& user, const std::string& file);
    // True when the last answer was 401 although a login was sent.
    bool loginRefused() const;

    Response perform(const Request& request);
    // The requests at once, at most `parallel` on the wire at a time (over
    // kept-alive connections); the answers in the order of the requests.
    std::vector<Response> performAll(const std::vector<Request>& requests, int parallel);

    const Policy& policy() const { return policy_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Policy policy_;
};

}  // namespace davsync
