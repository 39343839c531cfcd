// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fixtures {

namespace {

// The value of the Content-Length header (any case), 0 without one.
std::size_t contentLength(const std::string& head) {
    static const std::string name = "\r\ncontent-length:";
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        if (::strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0)
            return std::stoul(head.substr(at + name.size()));
    return 0;
}

// Reads one whole request from the connection into `r`, `in` keeping what
// came after it; false when the connection ended first.
bool readRequest(int fd, std::string& in, HttpRequest& r) {
    char buf[65536];
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
    r.head = in.substr(0, end);
    r.method = r.head.substr(0, r.head.find(' '));
    const std::size_t pathAt = r.method.size() + 1;
    r.path = r.head.substr(pathAt, r.head.find(' ', pathAt) - pathAt);
    const std::size_t length = contentLength(r.head);
    while (in.size() < end + 4 + length) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
    r.body = in.substr(end + 4, length);
    in.erase(0, end + 4 + length);
    return true;
}

}  // namespace

HttpListener::HttpListener(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd_, 32) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("no listener on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    });
}

HttpListener::~HttpListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    // No more connections come: the lists are this thread's alone now (a
    // worker may still want the lock for what it saw).
    for (const int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (std::thread& t : workers_) t.join();
    // Closed only now, so that no connection's number is another's while
    // the test runs.
    for (const int c : clients_) ::close(c);
}

std::vector<HttpRequest> HttpListener::seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void HttpListener::serve(int fd) {
    std::string in;
    HttpRequest r;
    while (readRequest(fd, in, r)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(r);
        }
        if (!answer_(fd, r)) break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

bool sendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace fixtures
