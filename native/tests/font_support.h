#pragma once
// Font fixtures made from a real installed font (DejaVu, from fonts-dejavu-core)
// with single tables changed, and a small HTTP server on 127.0.0.1 that plays
// the font catalogue.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace fennlow::test {

inline const std::filesystem::path kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

inline std::string dejavu(const char* name) { return read_text(kDejaVuDir / name); }

inline uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}
inline uint32_t get32(const std::string& b, size_t at) { return uint32_t(get16(b, at)) << 16 | get16(b, at + 2); }
inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v & 0xFFFF));
}

struct TableRecord {
  size_t record;  // where its directory entry is
  uint32_t offset;
  uint32_t length;
};

// The directory entry of a table of an sfnt file.
inline std::optional<TableRecord> find_table(const std::string& font, const char tag[4]) {
  const uint16_t n = get16(font, 4);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 12 + 16 * i;
    if (font.compare(at, 4, tag, 4) == 0) return TableRecord{at, get32(font, at + 8), get32(font, at + 12)};
  }
  return std::nullopt;
}

// Calls `fn(record offset in the file, platform, encoding, name id)` for each name record.
inline void for_each_name_record(std::string& font,
                                 const std::function<void(size_t, uint16_t, uint16_t, uint16_t)>& fn) {
  auto name = find_table(font, "name");
  if (!name) return;
  const uint16_t count = get16(font, name->offset + 2);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = name->offset + 6 + 12 * i;
    fn(at, get16(font, at), get16(font, at + 2), get16(font, at + 6));
  }
}

// A tiny HTTP/1.1 server: one answer per path, each connection closed after
// its answer. Counts the requests it served.
class FakeFontServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    bool stall = false;  // sends the head, then nothing
  };

  FakeFontServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeFontServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      ++requests_;
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      Answer a{404, "missing", {}, false};
      {
        std::lock_guard lock(m_);
        if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
      if (!a.headers.count("Content-Length")) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
      for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
      out += "\r\n";
      if (!a.stall) out += a.body;
      size_t sent = 0;
      while (sent < out.size()) {
        const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (a.stall) {
        // Holds the connection without a byte until the client gives up.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex m_;
  std::map<std::string, Answer> answers_;
};

}  // namespace fennlow::test
