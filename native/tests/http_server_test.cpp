// The loopback HTTP server under the headless host and the control API: how
// it stops, and how it keeps slow or idle clients from holding its places.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/http_server.h"
#include "tests/loopback.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::http_request;
using Clock = std::chrono::steady_clock;

namespace {

int connect_to(uint16_t port) { return fennlow::test::connect_loopback(port, 5); }

using Workers = fennlow::test::IoThreads;

net::Handler answering(std::atomic<int>& calls) {
  net::Handler h;
  h.on_head = [&calls](const net::RequestHead&, uint64_t&) -> std::optional<net::Response> {
    ++calls;
    return std::nullopt;
  };
  h.on_request = [&calls](net::Request, std::shared_ptr<net::Exchange> ex) {
    ++calls;
    ex->respond(net::make_response(net::http::status::ok, "ok", "text/plain"));
  };
  return h;
}

}  // namespace

// The server object may go while connections keep arriving and answers are
// being written: no accept or handler runs on it afterwards (the sanitised
// build runs this too).
TEST(HttpServer, StopsCleanlyWhileConnectionsArrive) {
  Workers workers(3);
  for (int round = 0; round < 30; ++round) {
    std::atomic<int> calls{0};
    auto server = std::make_unique<net::HttpServer>(workers.io, answering(calls));
    ASSERT_FALSE(server->listen(0));
    const uint16_t port = server->port();
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        while (!done) {
          const int fd = connect_to(port);
          if (fd < 0) continue;
          (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          char buf[256];
          (void)::recv(fd, buf, sizeof buf, 0);
          ::close(fd);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.reset();
    const int seen = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, seen);
    done = true;
    for (auto& t : clients) t.join();
  }
}

TEST(HttpServer, AHeadMustArriveInTime) {
  Workers workers(2);
  std::atomic<int> calls{0};
  net::ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(300);
  net::HttpServer server(workers.io, answering(calls), limits);
  ASSERT_FALSE(server.listen(0));
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  (void)::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  const auto t0 = Clock::now();
  char buf[64];
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without an answer
  const auto elapsed = Clock::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::seconds(8));  // the short limit, not the default ten seconds
  ::close(fd);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(http_request(server.port(), "GET", "/").body, "ok");
}

TEST(HttpServer, AtTheCapTheOldestConnectionWithoutAHeadMakesRoom) {
  Workers workers(2);
  std::atomic<int> calls{0};
  net::ServerLimits limits;
  limits.max_connections = 4;
  net::HttpServer server(workers.io, answering(calls), limits);
  ASSERT_FALSE(server.listen(0));
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(connect_to(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(http_request(server.port(), "GET", "/").body, "ok");
  char buf[16];
  EXPECT_EQ(::recv(idle.front(), buf, sizeof buf, 0), 0);  // the oldest went
  EXPECT_LE(server.open_connections(), 4u);
  for (const int fd : idle) ::close(fd);
}

// A body that never comes holds its place no better than a head that never
// comes: at the cap, the oldest connection waiting for its head makes room,
// else the oldest waiting for its body.
TEST(HttpServer, AtTheCapAStalledBodyMakesRoomAfterStalledHeads) {
  Workers workers(2);
  for (const bool with_bare_connection : {false, true}) {
    std::atomic<int> heads{0};
    net::Handler h = answering(heads);
    net::ServerLimits limits;
    limits.max_connections = 4;
    net::HttpServer server(workers.io, h, limits);
    ASSERT_FALSE(server.listen(0));
    // Heads that promise a body never sent, each read before the next comes.
    const int bodies = with_bare_connection ? 3 : 4;
    std::vector<int> stalled;
    for (int i = 0; i < bodies; ++i) {
      const int fd = connect_to(server.port());
      ASSERT_GE(fd, 0);
      const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      const auto end = Clock::now() + std::chrono::seconds(30);
      while (heads < i + 1 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(heads, i + 1);
      stalled.push_back(fd);
    }
    const int bare = with_bare_connection ? connect_to(server.port()) : -1;
    EXPECT_EQ(http_request(server.port(), "GET", "/").body, "ok") << with_bare_connection;
    char buf[16];
    if (with_bare_connection) {
      EXPECT_EQ(::recv(bare, buf, sizeof buf, 0), 0);                         // the one without a head went
      EXPECT_EQ(::recv(stalled.front(), buf, sizeof buf, MSG_DONTWAIT), -1);  // the bodies wait on
      EXPECT_EQ(errno, EAGAIN);
      ::close(bare);
    } else {
      EXPECT_EQ(::recv(stalled.front(), buf, sizeof buf, 0), 0);  // the oldest body went
    }
    EXPECT_LE(server.open_connections(), 4u);
    for (const int fd : stalled) ::close(fd);
  }
}

// Event streams stay open for as long as their page lives: they have their own
// cap (the oldest closes past it) and never take the slots that requests need.
TEST(HttpServer, StreamsHaveTheirOwnCap) {
  Workers workers(2);
  net::Handler h;
  h.on_request = [](net::Request req, std::shared_ptr<net::Exchange> ex) {
    if (req.target() != "/events") return ex->respond(net::make_response(net::http::status::ok, "ok", "text/plain"));
    net::http::response_header<> head;
    head.result(net::http::status::ok);
    head.set(net::http::field::content_type, "text/event-stream");
    ex->start_stream(std::move(head));
  };
  net::ServerLimits limits;
  limits.max_connections = 4;
  limits.max_streams = 2;
  net::HttpServer server(workers.io, h, limits);
  ASSERT_FALSE(server.listen(0));

  const auto open_stream = [&] {
    const int fd = connect_to(server.port());
    const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[256];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find("text/event-stream"), std::string::npos);
    return fd;
  };
  std::vector<int> streams;
  for (int i = 0; i < 10; ++i) streams.push_back(open_stream());

  // Requests still find their slots, several at once.
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (http_request(server.port(), "GET", "/").body == "ok") ++answered;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 4);

  char buf[16];
  EXPECT_LE(::recv(streams.front(), buf, sizeof buf, 0), 0);             // the oldest stream was closed
  EXPECT_EQ(::recv(streams.back(), buf, sizeof buf, MSG_DONTWAIT), -1);  // the newest is open
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_LE(server.open_streams(), 2u);
  for (const int fd : streams) ::close(fd);
}
