// The reference for the control API's 401 flood where nginx is missing: the
// least a server can do per request. One listener per core on the same port
// (SO_REUSEPORT), each a blocking loop: accept, read up to the end of the
// head, write a fixed 401, close. Usage: fennlow-bench-reference-401 PORT [THREADS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kBody = R"({"error":"Not allowed.","ok":false})";

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
    std::perror("fennlow-bench-reference-401");
    std::exit(1);
  }
  return fd;
}

void serve(int listener, const std::string& answer) {
  char buf[16 * 1024];
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string head;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
      if (head.find("\r\n\r\n") != std::string::npos) {
        (void)!::write(fd, answer.data(), answer.size());
        break;
      }
    }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fennlow-bench-reference-401 PORT [THREADS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  const std::string answer =
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    const int listener = listen_on(port);
    workers.emplace_back([listener, &answer] { serve(listener, answer); });
  }
  for (auto& w : workers) w.join();
}
