#pragma once
// A small web server of our own on 127.0.0.1 for the download tests: each
// connection gets a thread that reads the request head and hands the raw
// socket to the test's route, which writes whatever answer the case needs
// (redirects, partial bodies, stalls, endless streams).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/external_link.h"

namespace fennlow::test {

struct FakeRequest {
  std::string method;
  std::string target;
  std::string head;        // the whole request head, lower-cased names untouched
  std::string body;        // read when the head announces a content-length
  size_t body_length = 0;  // all of it, also past `FakeWeb::keep_body_limit`
};

class FakeConnection {
 public:
  explicit FakeConnection(int fd) : fd_(fd) {}
  // False once the client has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // An answer with a body and its length.
  void answer(int status, const std::string& body, const std::string& extra_headers = "") {
    send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
  }
  void redirect(const std::string& location, int status = 302) { answer(status, "", "Location: " + location + "\r\n"); }
  // Waits until the client closes its side, at most `ms`.
  void wait_closed(int ms) {
    pollfd p{fd_, POLLIN, 0};
    char b[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 50) > 0 && ::recv(fd_, b, sizeof b, 0) <= 0) return;
    }
  }

 private:
  int fd_;
};

class FakeWeb {
 public:
  using Route = std::function<void(const FakeRequest&, FakeConnection&)>;

  explicit FakeWeb(Route route) : route_(std::move(route)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeWeb() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  // Request bodies longer than this are counted but not kept.
  size_t keep_body_limit = 64 * 1024 * 1024;

  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + host() + path; }
  std::vector<FakeRequest> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(m_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (!head.empty()) {
      FakeRequest request;
      const auto sp = head.find(' ');
      request.method = head.substr(0, sp);
      request.target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      request.head = head;
      if (const auto length = content_length(head)) {
        // A body past the limit is read and counted, not kept (uploads of gigabytes).
        const bool keep = *length <= keep_body_limit;
        request.body.resize(keep ? *length : 256 * 1024);
        size_t got = 0;
        while (got < *length) {
          const size_t room = keep ? *length - got : std::min(request.body.size(), *length - got);
          const ssize_t n = ::recv(fd, request.body.data() + (keep ? got : 0), room, 0);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        request.body_length = got;
        request.body.resize(keep ? got : 0);
      }
      {
        std::lock_guard lock(m_);
        requests_.push_back(request);
      }
      FakeConnection connection(fd);
      route_(request, connection);
    }
    std::lock_guard lock(m_);
    std::erase(open_, fd);
    ::close(fd);
  }

  static std::optional<size_t> content_length(const std::string& head) {
    std::string lower;
    for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
  }

  Route route_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> threads_;
  std::vector<int> open_;
  std::vector<FakeRequest> requests_;
};

// Lets the fake servers through the link checks for the life of the object.
class TestHosts {
 public:
  explicit TestHosts(std::vector<std::string> hosts, std::vector<std::string> resolves = {}) {
    net::set_test_hosts(std::move(hosts));
    net::set_test_resolves(std::move(resolves));
  }
  ~TestHosts() {
    net::set_test_hosts({});
    net::set_test_resolves({});
  }
};

}  // namespace fennlow::test
