// SPDX-License-Identifier: GPL-3.0-or-later
// An HTTP listener of the tests' own on 127.0.0.1 and a free port, for the
// servers and proxies that play a server's faults: each connection is
// served on a thread of its own, request after request, by the test's
// `answer`.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

struct HttpRequest {
    std::string method, path;
    std::string head;  // the request line and the headers, without the blank line
    std::string body;
};

class HttpListener {
public:
    // Writes the whole response to the connection `fd` itself (so that it
    // can stream, or answer nothing); false closes the connection.
    using Answer = std::function<bool(int fd, const HttpRequest& request)>;
    explicit HttpListener(Answer answer);
    // Ends every connection (a client's kept-alive one too) and waits for
    // their threads.
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }
    // Every request so far, in the order they came.
    std::vector<HttpRequest> seen();
    // The connections accepted so far.
    int connections() const { return connections_.load(); }

private:
    void serve(int fd);

    Answer answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::vector<HttpRequest> seen_;
};

// Writes all of `s`; false when the other side went.
bool sendAll(int fd, const std::string& s);

}  // namespace fixtures
