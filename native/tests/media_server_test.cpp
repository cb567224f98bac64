// The loopback media server: its answers byte for byte through a raw socket,
// its limits, and its place in the program's start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "core/damaged_file.h"
#include "core/path_scope.h"
#include "ipc/runtime.h"
#include "library/store.h"
#include "media/commands.h"
#include "media/media_server.h"
#include "net/file_requests.h"
#include "tests/harness.h"
#include "tests/host_process.h"
#include "tests/projects_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using net::find_head_end;
using net::is_loopback_peer;
using net::media_content_type;

namespace {

// A blocking client socket that sends bytes as they are given.
class Client {
 public:
  explicit Client(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Everything up to the server's end of the stream (or an error).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Answer {
  std::string head;  // up to and including the blank line
  std::string body;
  int status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
  bool has(const std::string& field) const { return head.find("\r\n" + field + "\r\n") != std::string::npos; }
};

Answer split(const std::string& raw) {
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, {}};
  return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

Answer ask(uint16_t port, std::string_view request) {
  Client c(port);
  c.send(request);
  return split(c.read_all());
}

std::string get(const std::string& target, const std::string& headers = {}, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

uint16_t port_of(const std::string& base) {
  const size_t colon = base.rfind(':');
  return static_cast<uint16_t>(std::stoi(base.substr(colon + 1)));
}

// A server over a folder "root" (in scope) beside "outside" (not) and "data"
// (the private data folder, also a root).
struct Server {
  explicit Server(MediaServerLimits limits = {}) {
    for (const char* name : {"root", "outside", "data"}) fs::create_directories(dir / name);
    scope.add_root(dir / "root");
    scope.add_root(dir / "data");
    scope.set_private_folders(dir / "data", dir / "webview");
    auto started = media_server_start([this](std::string_view text) { return scope.check_read_path(text); }, limits);
    EXPECT_TRUE(started.ok());
    if (started.ok()) {
      media = started.value();
      base = media.base;
    }
    port = port_of(base);
    token = base.substr(base.find('/', 7) + 1, 64);
  }
  std::string target_of(const fs::path& path) const { return "/" + token + "/" + base64url_encode(path.string()); }
  Answer fetch(const fs::path& path, const std::string& headers = {}, const std::string& method = "GET") const {
    return ask(port, get(target_of(path), headers, method));
  }

  TempDir dir;
  PathScope scope;
  std::string base;
  uint16_t port = 0;
  std::string token;
  MediaServer media;  // last, so that its connections end before the scope
};

std::string thousand_bytes() {
  std::string s(1000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST(MediaServer, BaseUrlCarriesARunToken) {
  Server a, b;
  ASSERT_EQ(a.base.size(), std::string("http://127.0.0.1:").size() + std::to_string(a.port).size() + 66);
  EXPECT_TRUE(a.base.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(a.base.ends_with("/"));
  EXPECT_EQ(a.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.token, b.token);
}

TEST(MediaServer, RangeTable) {
  Server s;
  const std::string data = thousand_bytes();
  write_text(s.dir / "root" / "clip.bin", data);
  write_text(s.dir / "root" / "empty.bin", "");
  struct Case {
    std::string file, headers;
    int status;
    std::string content_range;  // empty: none
    size_t first = 0, count = 0;
  };
  const std::vector<Case> cases = {
      {"clip.bin", "", 200, "", 0, 1000},
      {"clip.bin", "Range: bytes=0-0\r\n", 206, "bytes 0-0/1000", 0, 1},
      {"clip.bin", "Range: bytes=0-\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"clip.bin", "Range: bytes=990-2000\r\n", 206, "bytes 990-999/1000", 990, 10},
      {"clip.bin", "Range: bytes=-10\r\n", 206, "bytes 990-999/1000", 990, 10},
      {"clip.bin", "Range: bytes=-2000\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"clip.bin", "Range: bytes=+5-+9\r\n", 206, "bytes 5-9/1000", 5, 5},
      {"clip.bin", "range:   bytes=7-8  \r\n", 206, "bytes 7-8/1000", 7, 2},
      {"clip.bin", "Range: bytes=0-1,5-6\r\n", 206, "bytes 0-1/1000", 0, 2},
      {"clip.bin", "Range: bytes= 3-4 ,x\r\n", 206, "bytes 3-4/1000", 3, 2},
      {"clip.bin", "Range: bytes=0-1\r\nRange: bytes=10-11\r\n", 206, "bytes 10-11/1000", 10, 2},
      {"clip.bin", "Range: bytes=1000-\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=5-2\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=-0\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=abc\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=-\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=5--3\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=+-3\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: bytes=99999999999999999999-\r\n", 416, "bytes */1000"},
      {"clip.bin", "Range: items=0-1\r\n", 200, "", 0, 1000},
      {"clip.bin", "Range: Bytes=0-1\r\n", 200, "", 0, 1000},
      {"empty.bin", "Range: bytes=0-\r\n", 416, "bytes */0"},
      {"empty.bin", "Range: bytes=-5\r\n", 416, "bytes */0"},
      {"empty.bin", "", 200, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.headers);
    const Answer r = s.fetch(s.dir / "root" / c.file, c.headers);
    EXPECT_EQ(r.status(), c.status);
    if (c.content_range.empty()) {
      EXPECT_EQ(r.head.find("\r\nContent-Range:"), std::string::npos);
    } else {
      EXPECT_TRUE(r.has("Content-Range: " + c.content_range));
    }
    if (c.status == 416) {
      EXPECT_TRUE(r.has("Content-Length: 0"));
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_TRUE(r.has("Content-Length: " + std::to_string(c.count)));
      EXPECT_EQ(r.body, data.substr(c.first, c.count));
    }
  }
}

TEST(MediaServer, HeadsAreExact) {
  Server s;
  write_text(s.dir / "root" / "clip.MP4", thousand_bytes());
  const fs::path clip = s.dir / "root" / "clip.MP4";
  const std::string common =
      "Accept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
      "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n"
      "Cross-Origin-Resource-Policy: cross-origin\r\nX-Content-Type-Options: nosniff\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n";
  const Answer whole = s.fetch(clip);
  EXPECT_EQ(whole.head, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n" + common + "\r\n");
  EXPECT_EQ(whole.body, thousand_bytes());

  const Answer part = s.fetch(clip, "Range: bytes=10-19\r\n");
  EXPECT_EQ(part.head, "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 10\r\n" + common +
                           "Content-Range: bytes 10-19/1000\r\n\r\n");

  // HEAD: the same head as GET, and no body.
  for (const std::string range : {"", "Range: bytes=10-19\r\n"}) {
    const Answer head = s.fetch(clip, range, "HEAD");
    EXPECT_EQ(head.head, range.empty() ? whole.head : part.head);
    EXPECT_EQ(head.body, "");
  }

  EXPECT_EQ(s.fetch(clip, "Range: bytes=5-2\r\n").head,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(s.fetch(s.dir / "root" / "missing.mp4").head,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(MediaServer, PreflightIsAnswered) {
  Server s;
  const fs::path clip = s.dir / "root" / "clip.mp4";
  write_text(clip, "x");
  const Answer r = ask(s.port, get(s.target_of(clip),
                                   "Origin: http://page\r\nAccess-Control-Request-Method: GET\r\n"
                                   "Access-Control-Request-Headers: range\r\n",
                                   "OPTIONS"));
  EXPECT_EQ(r.head,
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\nAccess-Control-Allow-Headers: Range\r\n"
            "Access-Control-Max-Age: 86400\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.body, "");
  // Not for a stranger without the token.
  EXPECT_EQ(ask(s.port, get("/" + std::string(64, '0') + "/eA", "", "OPTIONS")).status(), 404);
}

TEST(MediaServer, RefusalsTable) {
  Server s;
  const fs::path clip = s.dir / "root" / "clip.mp4";
  write_text(clip, "hello");
  write_text(s.dir / "outside" / "clip.mp4", "hello");
  write_text(s.dir / "data" / "settings.json", "{}");
  write_text(s.dir / "data" / "kept.mp4", "hello");
  std::string off_by_one = s.token;
  off_by_one.back() = off_by_one.back() == 'a' ? 'b' : 'a';
  const std::string encoded = base64url_encode(clip.string());
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {get(s.target_of(clip)), 200},
      {get(s.target_of(clip) + "?t=1#x"), 200},
      {get(s.target_of(clip) + "#frag"), 200},
      {get("///" + s.token + "/" + encoded), 200},
      {get("/" + off_by_one + "/" + encoded), 404},
      {get("/" + s.token.substr(1) + "/" + encoded), 404},
      {get("/" + encoded), 404},
      {get("/" + s.token), 404},
      {get("/" + s.token + "/" + base64url_encode(clip.string() + "x") + "=="), 400},
      {get("/" + s.token + "/" + base64url_encode("/a") + "="), 400},
      {get("/" + s.token + "/" + encoded.substr(0, encoded.size() - 1) + "*"), 400},
      {get("/" + s.token + "/" + base64url_encode("/ab")), 404},                // missing file
      {get("/" + s.token + "/L2F/"), 400},                                      // "/" is not in the alphabet
      {get("/" + s.token + "/L2F"), 400},                                       // non-zero trailing bits
      {get("/" + s.token + "/" + base64url_encode("/tmp/\xff\xfe.mp4")), 400},  // not UTF-8
      {get("/" + s.token + "/" + base64url_encode("relative.mp4")), 404},
      {get(s.target_of(s.dir / "outside" / "clip.mp4")), 404},
      {get(s.target_of(s.dir / "data" / "settings.json")), 404},
      {get(s.target_of(s.dir / "data" / "kept.mp4")), 200},
      {get(s.target_of(s.dir / "root")), 404},  // a folder
      {get(s.target_of(clip), "", "POST"), 405},
      {get(s.target_of(clip), "", "get"), 405},
      {get(s.target_of(clip), "", "PUT"), 405},
      {get("/nothing", "", "POST"), 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer r = ask(s.port, c.request);
    EXPECT_EQ(r.status(), c.status);
    if (c.status != 200) {
      EXPECT_TRUE(r.has("Content-Length: 0"));
    }
  }
}

TEST(MediaServer, RequestLinesAndHeadsAsRead) {
  Server s;
  const fs::path clip = s.dir / "root" / "clip.mp4";
  write_text(clip, thousand_bytes());
  // White space runs, no version, bare "\n" line ends.
  EXPECT_EQ(ask(s.port, "GET \t " + s.target_of(clip) + "\nRange: bytes=0-3\n\n").body, "abcd");
  // A body after a POST is never read; the refusal still arrives whole.
  EXPECT_EQ(
      ask(s.port, get(s.target_of(clip), "Content-Length: 100000\r\n", "POST") + std::string(100000, 'x')).status(),
      405);
  // A head longer than 16 KiB ends where the limit cuts it and is answered.
  const Answer big =
      ask(s.port, "GET " + s.target_of(clip) + " HTTP/1.1\r\nRange: bytes=0-1\r\nX-Pad: " + std::string(20000, 'p') +
                      "\r\nRange: bytes=5-6\r\n\r\n");
  EXPECT_EQ(big.status(), 206);
  EXPECT_EQ(big.body, "ab");
  // A head that ends with the stream is answered.
  {
    Client c(s.port);
    c.send("GET " + s.target_of(clip) + " HTTP/1.1\r\nRange: bytes=2-3");
    c.end_sending();
    EXPECT_EQ(split(c.read_all()).body, "cd");
  }
  // A line that is not UTF-8 closes the connection without an answer.
  EXPECT_EQ(ask(s.port, "GET " + s.target_of(clip) + " HTTP/1.1\r\nX-Bad: \xff\r\n\r\n").head, "");
}

TEST(MediaServer, ParsesRequestHeads) {
  const auto head = net::parse_request_head("GET  /a/b HTTP/1.1\r\nrAnGe : bytes=1-2\r\nno colon\r\n\r\nRange: x\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/a/b");
  EXPECT_EQ(head->range, "bytes=1-2");
  const auto bare = net::parse_request_head("HEAD");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->method, "HEAD");
  EXPECT_EQ(bare->target, "");
  EXPECT_FALSE(bare->range);
  EXPECT_FALSE(net::parse_request_head("GET /\xc3\x28 HTTP/1.1\r\n\r\n"));

  size_t scan = 0;
  EXPECT_FALSE(find_head_end("GET / HTTP/1.1\r\nA: b\r", scan));
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nA: b\r\n\r\nrest", scan), 24u);
  scan = 0;
  EXPECT_FALSE(find_head_end("\r\n", scan));  // the request line, however empty
  EXPECT_EQ(find_head_end("\r\n\n", scan), 3u);
}

TEST(MediaServer, ContentTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b.mp4", "video/mp4"},
      {"/a/b.M4V", "video/mp4"},
      {"/a/b.mov", "video/quicktime"},
      {"/a/b.qt", "video/quicktime"},
      {"/b.mkv", "video/x-matroska"},
      {"/b.webm", "video/webm"},
      {"/b.avi", "video/x-msvideo"},
      {"/b.mp3", "audio/mpeg"},
      {"/b.m4a", "audio/mp4"},
      {"/b.aac", "audio/mp4"},
      {"/b.wav", "audio/wav"},
      {"/b.ogg", "audio/ogg"},
      {"/b.oga", "audio/ogg"},
      {"/b.Opus", "audio/ogg"},
      {"/b.flac", "audio/flac"},
      {"/b.aif", "audio/aiff"},
      {"/b.aiff", "audio/aiff"},
      {"/b.png", "image/png"},
      {"/b.jpg", "image/jpeg"},
      {"/b.JPEG", "image/jpeg"},
      {"/b.gif", "image/gif"},
      {"/b.webp", "image/webp"},
      {"/b.txt", "application/octet-stream"},
      {"/a.mp4/b", "application/octet-stream"},
      {"mp4", "video/mp4"},
      {"/a/b.mp4x", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_content_type(path), type) << path;
}

TEST(MediaServer, OnlyLoopbackPeers) {
  namespace ip = boost::asio::ip;
  EXPECT_TRUE(is_loopback_peer(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(is_loopback_peer(ip::make_address("127.255.3.9")));
  EXPECT_TRUE(is_loopback_peer(ip::make_address("::1")));
  EXPECT_FALSE(is_loopback_peer(ip::make_address("128.0.0.1")));
  EXPECT_FALSE(is_loopback_peer(ip::make_address("10.0.0.1")));
  EXPECT_FALSE(is_loopback_peer(ip::make_address("::ffff:10.0.0.1")));
  EXPECT_FALSE(is_loopback_peer(ip::make_address("::2")));
}

TEST(MediaServer, RangeAtTheEndOfAHugeSparseFile) {
  Server s;
  const fs::path big = s.dir / "root" / "huge.mp4";
  const uint64_t size = 4ull << 30;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
  }
  const auto t0 = Clock::now();
  const Answer r = s.fetch(big, "Range: bytes=" + std::to_string(size - 1024) + "-\r\n");
  const auto elapsed = Clock::now() - t0;
  EXPECT_EQ(r.status(), 206);
  EXPECT_TRUE(r.has("Content-Range: bytes 4294966272-4294967295/4294967296"));
  ASSERT_EQ(r.body.size(), 1024u);
  EXPECT_EQ(r.body.substr(1020), "tail");
  EXPECT_LT(elapsed, std::chrono::seconds(5));  // not read through to its end
  // The whole file's head announces its full length.
  EXPECT_TRUE(s.fetch(big, "", "HEAD").has("Content-Length: 4294967296"));
}

TEST(MediaServer, AtTheCapTheOldestConnectionWithoutAHeadMakesRoom) {
  MediaServerLimits limits;
  limits.max_connections = 3;
  limits.threads = 1;
  limits.head_timeout = std::chrono::seconds(60);  // so only making room frees a place in time
  Server s(limits);
  const fs::path clip = s.dir / "root" / "clip.mp4";
  write_text(clip, "hello");
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(s.port));
    idle.back()->send("GET /");  // a head that never completes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A newcomer is served; the oldest idle connection made room for it.
  const auto t0 = Clock::now();
  const Answer served = s.fetch(clip);
  EXPECT_EQ(served.status(), 200);
  EXPECT_EQ(served.body, "hello");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(idle.front()->read_all(), "");

  // Connections that sent their heads are never dropped for a newcomer: with
  // three answers stalled at their readers, the next connection is closed at once.
  const fs::path big = s.dir / "root" / "big.mp4";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
  }
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Client>(s.port, 4096));
    stalled.back()->send(get(s.target_of(big)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    Client over(s.port);
    over.send(get(s.target_of(clip)));
    const auto t1 = Clock::now();
    EXPECT_EQ(over.read_all(), "");
    EXPECT_LT(Clock::now() - t1, std::chrono::seconds(20));
  }
  // A freed place is taken again.
  stalled.pop_back();
  Answer r;
  for (int i = 0; i < 500 && r.status() != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = s.fetch(clip);
  }
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.body, "hello");
}

TEST(MediaServer, IdleAndStalledClientsAreDropped) {
  MediaServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(300);
  limits.stall_timeout = std::chrono::milliseconds(500);
  Server s(limits);
  {
    Client slow(s.port);
    slow.send("GET /" + s.token);
    const auto t0 = Clock::now();
    EXPECT_EQ(slow.read_all(), "");
    const auto elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(4));  // the short limit, not the default five seconds
  }
  // A reader that stops taking the body is cut off; one that reads on gets it all.
  const size_t size = 64u << 20;
  auto sparse = [size](const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    return made;
  };
  const fs::path big = s.dir / "root" / "big.mp4";
  ASSERT_TRUE(sparse(big));
  {
    Client stalled(s.port, 4096);
    stalled.send(get(s.target_of(big)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const Answer r = split(stalled.read_all());
    EXPECT_EQ(r.status(), 200);
    EXPECT_LT(r.body.size(), size);
  }
  // Under the usual limits (a busy test machine can starve a reader for longer
  // than the short stall limit above).
  Server patient;
  const fs::path same = patient.dir / "root" / "big.mp4";
  ASSERT_TRUE(sparse(same));
  const Answer whole = patient.fetch(same);
  EXPECT_EQ(whole.body.size(), size);
}

// Through the program's own start-up: the server checks files as the commands do.
TEST(MediaServer, SetupStartsItWithTheReadCheck) {
  fennlow::test::Harness h;
  ASSERT_TRUE(h.state);
  const auto base = h.states.get<MediaServerBase>();
  ASSERT_TRUE(base && base->url);
  const std::string url = *base->url;
  const uint16_t port = port_of(url);
  const std::string prefix = url.substr(url.find('/', 7));
  auto fetch = [&](const fs::path& p) { return ask(port, get(prefix + base64url_encode(p.string()))); };

  const fs::path cached = h.state->cache_dir / "poster.png";
  write_text(cached, "png bytes");
  const Answer r = fetch(cached);
  EXPECT_EQ(r.status(), 200);
  EXPECT_TRUE(r.has("Content-Type: image/png"));
  EXPECT_EQ(r.body, "png bytes");

  // State files of the data folder never reach the page.
  write_text(h.state->data_dir / "settings.json", R"({"notifications":true})");
  EXPECT_EQ(fetch(h.state->data_dir / "settings.json").status(), 404);

  // A file outside the roots is served once it is granted.
  TempDir elsewhere;
  write_text(elsewhere / "clip.mp4", "clip");
  EXPECT_EQ(fetch(elsewhere / "clip.mp4").status(), 404);
  ASSERT_TRUE(h.state->scope.allow_read_path(elsewhere / "clip.mp4").ok());
  EXPECT_EQ(fetch(elsewhere / "clip.mp4").body, "clip");
}

// What the damaged-file moves leave beside a state file holds what the file
// held: neither the media route nor reveal_path reaches it.
TEST(MediaServer, DamagedCopiesOfStateFilesStayPrivate) {
  fennlow::test::Harness h;
  ASSERT_TRUE(h.state);
  const auto base = h.states.get<MediaServerBase>();
  ASSERT_TRUE(base && base->url);
  const std::string url = *base->url;
  const std::string prefix = url.substr(url.find('/', 7));
  auto fetch = [&](const fs::path& p) { return ask(port_of(url), get(prefix + base64url_encode(p.string()))); };

  const fs::path data = h.state->data_dir;
  for (const fs::path& state_file : {data / "social" / "accounts.json", data / "social" / "uploads.json",
                                     data / "social" / "posts.json", data / "recent.json"}) {
    write_text(state_file, R"({"token":"secret")");
    ASSERT_TRUE(move_damaged_aside(state_file).ok());
  }
  write_text(h.state->cache_dir / "library.sqlite", std::string(8192, 'J'));
  ASSERT_TRUE(open_library_db(h.state->cache_dir));

  std::vector<fs::path> copies;
  for (const fs::path& folder : {data / "social", data, h.state->cache_dir}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().find(".damaged") != std::string::npos) copies.push_back(e.path());
    }
  }
  ASSERT_EQ(copies.size(), 5u);
  for (const fs::path& copy : copies) {
    EXPECT_EQ(fetch(copy).status(), 404) << copy;
    const Reply r = h.call("reveal_path", Json{{"path", copy.string()}});
    EXPECT_EQ(fennlow::test::error_code(r), "path_not_allowed") << copy;
  }
  EXPECT_TRUE(h.shell.opened_urls().empty());
}

TEST(MediaServer, HeadlessHostAnswersItsBaseWhenAsked) {
  TempDir home;
  {
    fennlow::test::HostProcess host(home.path(), {{"FENNLOW_MEDIA_SERVER", ""}});
    ASSERT_TRUE(host.ready());
    const auto answer = parse_json(host.call("media_base", "{}").body);
    ASSERT_TRUE(answer && answer->is_string());
    const std::string url = answer->get<std::string>();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
    EXPECT_TRUE(url.ends_with("/"));

    const fs::path cached = home.path() / "cache" / "com.tolvdevelopers.fennlow" / "clip.mp4";
    write_text(cached, thousand_bytes());
    const std::string target = url.substr(url.find('/', 7)) + base64url_encode(cached.string());
    const Answer r = ask(port_of(url), get(target, "Range: bytes=26-51\r\n"));
    EXPECT_EQ(r.status(), 206);
    EXPECT_EQ(r.body, "abcdefghijklmnopqrstuvwxyz");
  }
  fennlow::test::HostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.call("media_base", "{}").body, "null");
}
