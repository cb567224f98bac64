// The program's one loopback file server: its routes (the shell's file URLs
// beside the media URLs), its behaviour under a flood and while it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "core/path_scope.h"
#include "net/file_server.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::http_request;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

uint16_t port_of(const std::string& base) { return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1))); }

std::string prefix_of(const std::string& base) { return base.substr(base.find('/', 7)); }

// A connected socket that sends what it is given and nothing else.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The shell's route (the cache folder and granted files) and the media route
// (the read check) on one server.
struct Served {
  explicit Served(net::FileServerLimits limits = {}) {
    root = canonicalize_clean(dir.path()).value();
    fs::create_directories(root / "media");
    fs::create_directories(root / "data");
    // The cache folder is the asset root; the data folder's state files are never served.
    scope.add_root(root / "media");
    scope.add_root(root / "data");
    scope.set_asset_root(root / "media");
    scope.set_private_folders(root / "data", root / "webview");
    auto started = net::FileServer::start(limits);
    EXPECT_TRUE(started.ok());
    server = started.value();
    shell_base = server->add_route([this](std::string_view t) { return scope.check_asset_path(t); });
    media_base = server->add_route([this](std::string_view t) { return scope.check_read_path(t); });
    port = server->port();
  }
  std::string target(const fs::path& p) const { return prefix_of(shell_base) + base64url_encode(p.string()); }

  TempDir dir;
  fs::path root;
  PathScope scope;
  std::shared_ptr<net::FileServer> server;  // last: stopped before the scope goes
  std::string shell_base, media_base;
  uint16_t port = 0;
};

}  // namespace

TEST(FileServer, ServesRangesOfFilesInScopeToThePage) {
  Served s;
  EXPECT_EQ(port_of(s.shell_base), s.port);
  EXPECT_EQ(port_of(s.media_base), s.port);
  EXPECT_NE(prefix_of(s.shell_base), prefix_of(s.media_base));
  write_text(s.root / "media/clip.mp4", "0123456789");
  auto whole = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  // The page's media elements load with crossOrigin="anonymous".
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(whole.headers["access-control-expose-headers"], "Content-Range, Content-Length, Accept-Ranges");

  auto part = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"), {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-5/10");
  auto past = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"), {{"Range", "bytes=10-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["content-range"], "bytes */10");

  auto preflight = http_request(s.port, "OPTIONS", s.target(s.root / "media/clip.mp4"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Range");

  // A granted file outside the cache folder is served too.
  write_text(s.root / "elsewhere/granted.png", "png");
  ASSERT_TRUE(s.scope.allow_read_path(s.root / "elsewhere/granted.png").ok());
  auto granted = http_request(s.port, "GET", s.target(s.root / "elsewhere/granted.png"));
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.headers["content-type"], "image/png");
}

TEST(FileServer, LongRangesAreStreamedWhole) {
  // Bodies leave the file by sendfile: a long range costs no memory, so it is
  // answered in full rather than in parts.
  Served s;
  std::string big(8 * 1024 * 1024 + 100, 'x');
  big.back() = 'y';
  write_text(s.root / "media/big.mov", big);
  auto first = http_request(s.port, "GET", s.target(s.root / "media/big.mov"), {{"Range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), big.size());
  EXPECT_EQ(first.headers["content-range"],
            "bytes 0-" + std::to_string(big.size() - 1) + "/" + std::to_string(big.size()));
  auto rest = http_request(s.port, "GET", s.target(s.root / "media/big.mov"),
                           {{"Range", "bytes=" + std::to_string(big.size() - 100) + "-"}});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.body.size(), 100u);
  EXPECT_EQ(rest.body.back(), 'y');
}

TEST(FileServer, RefusesWrongTokensAndFilesOutsideTheScope) {
  Served s;
  write_text(s.root / "media/clip.mp4", "0123456789");
  write_text(s.root / "data/settings.json", "{}");
  write_text(s.root / "data/kept.mp4", "x");
  write_text(s.root / "elsewhere.mp4", "x");
  const std::string token = prefix_of(s.shell_base).substr(1, 64);
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/" + std::string(64, 'a') + "/" + base64url_encode((s.root / "media/clip.mp4").string()), 404},
      {"/" + token, 404},
      {"/file/" + token + "/" + base64url_encode((s.root / "media/clip.mp4").string()), 404},
      {s.target(s.root / "elsewhere.mp4"), 404},
      // A state file, never served by either route.
      {s.target(s.root / "data/settings.json"), 404},
      {prefix_of(s.media_base) + base64url_encode((s.root / "data/settings.json").string()), 404},
      {s.target(s.root / "media/missing.mp4"), 404},
      {s.target(s.root / "media/../elsewhere.mp4"), 404},
      // The read check's roots are not the shell's: the data folder is not the page's to load.
      {s.target(s.root / "data/kept.mp4"), 404},
      {prefix_of(s.media_base) + base64url_encode((s.root / "data/kept.mp4").string()), 200},
      {"/" + token + "/%%%", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_request(s.port, "GET", c.target).status, c.status) << c.target;
  }
  EXPECT_EQ(http_request(s.port, "POST", s.target(s.root / "media/clip.mp4"), {}, "x").status, 405);
  // A big file is served whole, as the page's readers ask.
  const fs::path huge = s.root / "media/huge.mp4";
  write_text(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), 65 * 1024 * 1024), 0);
  auto head = http_request(s.port, "HEAD", s.target(huge));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(65 * 1024 * 1024));
}

// Any local process can open connections without knowing a token: idle ones
// must not lock the page out.
TEST(FileServer, KeepsServingUnderAFloodOfIdleConnections) {
  // The usual cap of 256 connections, with a head limit of a minute: a page
  // locked out until idle connections time out would wait that long, far
  // beyond what a request takes on a crowded machine.
  net::FileServerLimits limits;
  limits.head_timeout = std::chrono::seconds(60);
  Served s(limits);
  write_text(s.root / "media/clip.mp4", "0123456789");
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    if (i % 2 == 0) (void)::send(fd, "GET /", 5, MSG_NOSIGNAL);  // half a head
    flood.push_back(fd);
  }
  // And it reconnects as fast as it is dropped, all along.
  std::atomic<bool> done{false};
  std::thread again([&] {
    while (!done) {
      const int fd = connect_to(s.port);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const auto r = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"), {{"Range", "bytes=1-3"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "123");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  }
  done = true;
  again.join();
  EXPECT_LE(s.server->open_connections(), 256u);
  for (const int fd : flood) ::close(fd);
}

// Stopping while clients keep connecting: no connection or check outlives the
// server (the sanitised build runs this too).
TEST(FileServer, StopsCleanlyWhileConnectionsArrive) {
  TempDir dir;
  write_text(dir / "clip.mp4", std::string(256 * 1024, 'c'));
  for (int round = 0; round < 20; ++round) {
    net::FileServerLimits limits;
    limits.threads = 2;
    auto started = net::FileServer::start(limits);
    ASSERT_TRUE(started.ok());
    auto server = started.value();
    auto checks = std::make_shared<std::atomic<int>>(0);
    const std::string base = server->add_route([checks](std::string_view text) -> Result<fs::path> {
      ++*checks;
      return fs::path(std::string(text));
    });
    const std::string target = prefix_of(base) + base64url_encode((dir / "clip.mp4").string());
    const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
    const uint16_t port = server->port();
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        while (!done) {
          const int fd = connect_to(port);
          if (fd < 0) continue;
          (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          char buf[4096];
          (void)::recv(fd, buf, sizeof buf, 0);
          ::close(fd);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server->stop();
    const int seen = *checks;
    EXPECT_EQ(server->open_connections(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*checks, seen);  // nothing runs after stop
    server.reset();
    done = true;
    for (auto& t : clients) t.join();
  }
}
