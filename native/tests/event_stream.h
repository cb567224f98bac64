/*
 * Connects to /events on the loopback address and turns server-sent events into JSON values. The
 * constructor waits for the ": connected" greeting before a test goes on. Received bytes gather in
 * one untrimmed buffer that each wait searches from its start, so events that came earlier still
 * count.
 */
#pragma once
// The headless program's event stream, read as the page reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace fennlow::test {

// The host's event stream, read as the page reads it.
class EventStream {
 public:
  EventStream(uint16_t port, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each read to 30 s, not the whole wait.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string req = "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd_, req.data(), req.size());
    read_until([&] { return text_.find(": connected") != std::string::npos; });
  }
  ~EventStream() { ::close(fd_); }
  // Reads until `count` events of that name have arrived; answers their data.
  std::vector<Json> wait_for(const std::string& name, size_t count) {
    // The count is a total since connecting; on a timeout or a closed stream the answer may be
    // shorter.
    read_until([&] { return data_of(name).size() >= count; });
    return data_of(name);
  }

 private:
  template <class Done>
  void read_until(Done done) {
    char buf[4096];
    while (!done()) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  std::vector<Json> data_of(const std::string& name) const {
    std::vector<Json> out;
    // The newline after the name keeps "job" from matching "job-done".
    const std::string head = "event: " + name + "\ndata: ";
    for (size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      const size_t start = at + head.size();
      const size_t end = text_.find("\n\n", start);
      // The closing blank line hasn't arrived yet; the next pass finds this event whole.
      if (end == std::string::npos) break;
      if (auto j = parse_json(std::string_view(text_).substr(start, end - start))) out.push_back(*j);
    }
    return out;
  }
  int fd_ = -1;
  std::string text_;
};

}  // namespace fennlow::test
