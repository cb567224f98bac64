// The control API over real sockets: who gets in, what each route answers,
// control.json, and serving under a flood.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "assistant/control_server.h"
#include "tests/assistant_support.h"

using namespace fennlow;
using fennlow::test::http_request;
using fennlow::test::IoThreads;
using fennlow::test::StandInPage;
using fennlow::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

namespace {

int connect_to(uint16_t port) { return fennlow::test::connect_loopback(port, 30); }

void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct ServerTest : ::testing::Test {
  void SetUp() override {
    server = ControlServer::start(io.io, page.state, dir.path());
    ASSERT_NE(server, nullptr);
    auto file = parse_json(fennlow::test::read_text(dir / "control.json"));
    ASSERT_TRUE(file.has_value());
    token = (*file)["token"].get<std::string>();
  }
  std::map<std::string, std::string> bearer() const { return {{"Authorization", "Bearer " + token}}; }

  IoThreads io{2};
  TempDir dir;
  StandInPage page{io.io, dir / "Projects"};
  std::unique_ptr<ControlServer> server;
  std::string token;
};

Json error_body(const std::string& text) { return Json{{"error", text}, {"ok", false}}; }

}  // namespace

TEST_F(ServerTest, ControlJsonNamesThisRunPrivatelyAndLeavesWithIt) {
  const std::string text = fennlow::test::read_text(dir / "control.json");
  const Json expected{{"pid", ::getpid()}, {"port", server->port()}, {"token", token}, {"version", "1.4.0"}};
  EXPECT_EQ(text, dump_json(expected));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "control.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that names another process (a newer run) stays; our own goes.
  fennlow::test::write_text(dir / "control.json", R"({"pid":1,"port":1,"token":"x","version":"1.4.0"})");
  server->remove_file();
  EXPECT_TRUE(fs::exists(dir / "control.json"));
  fennlow::test::write_text(dir / "control.json", text);
  server->remove_file();
  EXPECT_FALSE(fs::exists(dir / "control.json"));
}

// A call to app.status whose params nest `levels` arrays.
std::string nested_call(size_t levels) {
  return R"({"method":"app.status","params":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(ServerTest, EachRequestIsAnsweredByTheTable) {
  page.auto_answer = true;
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
    bool enabled;
    int status;
    Json answer;  // null: not looked at
  };
  auto with = [&](std::map<std::string, std::string> extra) {
    auto h = bearer();
    for (auto& [k, v] : extra) h[k] = v;
    return h;
  };
  const Json status_on{{"ok", true}, {"result", {{"enabled", true}, {"version", "1.4.0"}}}};
  const Json status_off{{"ok", true}, {"result", {{"enabled", false}, {"version", "1.4.0"}}}};
  const std::vector<Case> cases = {
      {"no token", "GET", "/v1/status", {}, "", true, 401, error_body("Not allowed.")},
      {"lower-case bearer",
       "GET",
       "/v1/status",
       {{"Authorization", "bearer " + token}},
       "",
       true,
       401,
       error_body("Not allowed.")},
      {"bearer alone", "GET", "/v1/status", {{"Authorization", "Bearer "}}, "", true, 401, error_body("Not allowed.")},
      {"wrong token",
       "GET",
       "/v1/status",
       {{"Authorization", "Bearer " + std::string(64, '0')}},
       "",
       true,
       401,
       error_body("Not allowed.")},
      {"from a web page", "GET", "/v1/status", with({{"Origin", "http://127.0.0.1"}}), "", true, 401,
       error_body("Not allowed.")},
      {"call from a web page", "POST", "/v1/call", with({{"Origin", "null"}}), R"({"method":"app.status"})", true, 401,
       error_body("Not allowed.")},
      {"status", "GET", "/v1/status", bearer(), "", true, 200, status_on},
      {"status with access off", "GET", "/v1/status", bearer(), "", false, 200, status_off},
      {"HEAD status", "HEAD", "/v1/status", bearer(), "", true, 404, nullptr},
      {"a query string", "GET", "/v1/status?x=1", bearer(), "", true, 404, error_body("Not found.")},
      {"POST status", "POST", "/v1/status", bearer(), "{}", true, 404, error_body("Not found.")},
      {"GET call", "GET", "/v1/call", bearer(), "", true, 404, error_body("Not found.")},
      {"call", "POST", "/v1/call", bearer(), R"({"method":"app.status"})", true, 200,
       Json{{"ok", true}, {"result", "app.status"}}},
      {"call with access off", "POST", "/v1/call", bearer(), R"({"method":"app.status"})", false, 403,
       error_body(kAiAccessOff)},
      {"not JSON", "POST", "/v1/call", bearer(), "{method", true, 400, error_body("The request is not JSON.")},
      {"no method", "POST", "/v1/call", bearer(), "{}", true, 200, error_body(kNoMethod)},
      // The envelope and 255 levels of params are read; one more level is refused as such,
      // and so are 5,000.
      {"params at the depth limit", "POST", "/v1/call", bearer(), nested_call(255), true, 200,
       Json{{"ok", true}, {"result", "app.status"}}},
      {"params past the depth limit", "POST", "/v1/call", bearer(), nested_call(256), true, 400,
       error_body("This call is nested too deeply: Fennlow reads at most 256 levels of arrays and objects.")},
      {"params 5,000 deep", "POST", "/v1/call", bearer(), nested_call(5000), true, 400,
       error_body("This call is nested too deeply: Fennlow reads at most 256 levels of arrays and objects.")},
  };
  for (const auto& c : cases) {
    page.state->enabled = c.enabled;
    auto reply = http_request(server->port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.headers["connection"], "close") << c.name;
    if (c.method != "HEAD") {
      EXPECT_EQ(reply.headers["content-type"], "application/json") << c.name;
      EXPECT_EQ(reply.headers["cache-control"], "no-store") << c.name;
    }
    if (!c.answer.is_null()) {
      EXPECT_EQ(parse_json(reply.body).value_or(Json()), c.answer) << c.name << ": " << reply.body;
    }
  }
}

TEST_F(ServerTest, BodiesOfTwoMebibytesAreReadAndOneByteMoreIsRefusedUnread) {
  page.auto_answer = true;
  // Exactly 2,097,152 bytes of JSON.
  const std::string head = R"({"method":"app.status","params":")";
  const std::string tail = R"("})";
  const std::string body = head + std::string(kControlBodyLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(body.size(), 2'097'152u);
  const auto reply = http_request(server->port(), "POST", "/v1/call", bearer(), body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(parse_json(reply.body).value_or(Json()), (Json{{"ok", true}, {"result", "app.status"}}));

  // One byte more is refused on its head alone, before any of the body is sent.
  const int fd = connect_to(server->port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /v1/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                   "\r\nContent-Length: 2097153\r\n\r\n");
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n" + dump_json(error_body("Too large."))), std::string::npos) << answer;
}

// Heads as assistant programs may write them: the length read simply, lines
// without ":" skipped, a head past its limit cut there with the request going on.
TEST_F(ServerTest, HeadsAreReadAsSimplyAsTheyAreWritten) {
  page.auto_answer = true;
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string pad = "X-Pad: " + std::string(1000, 'p') + "\r\n";
  std::string pads;
  for (int i = 0; i < 20; ++i) pads += pad;  // 20 KiB of header lines
  struct Case {
    const char* name;
    std::string bytes;  // everything the client sends
    std::string status_line;
    Json answer;
  };
  const std::string call = "POST /v1/call HTTP/1.1\r\nHost: x\r\n" + auth;
  const std::string status = "GET /v1/status HTTP/1.1\r\nHost: x\r\n" + auth;
  const Json not_json = error_body("The request is not JSON.");
  const Json status_on{{"ok", true}, {"result", {{"enabled", true}, {"version", "1.4.0"}}}};
  const std::vector<Case> cases = {
      // Twelve bytes read: a call without a method name.
      {"plus sign", call + "Content-Length: +12\r\n\r\n{\"method\":7}", "200 OK", error_body(kNoMethod)},
      {"later length wins", call + "Content-Length: 5\r\ncontent-length:+12\r\n\r\n{\"method\":7}", "200 OK",
       error_body(kNoMethod)},
      {"name with spaces", call + "Content-Length : 12\r\n\r\n{\"method\":7}", "200 OK", error_body(kNoMethod)},
      // Unreadable lengths are 0: no body, which is not JSON.
      {"minus one", call + "Content-Length: -1\r\n\r\n{}", "400 Bad Request", not_json},
      {"trailing letter", call + "Content-Length: 12a\r\n\r\n{\"method\":7}", "400 Bad Request", not_json},
      {"lone sign", call + "Content-Length: +\r\n\r\n", "400 Bad Request", not_json},
      {"empty", call + "Content-Length:\r\n\r\n", "400 Bad Request", not_json},
      {"overflow", call + "Content-Length: 99999999999999999999\r\n\r\n", "400 Bad Request", not_json},
      {"line without colon", status + "not a header\r\n\r\n", "200 OK", status_on},
      {"bare line feeds", "GET /v1/status HTTP/1.1\nAuthorization: Bearer " + token + "\n\n", "200 OK", status_on},
      // Past 16 KiB of header lines the head ends; what follows is never a header.
      {"long head", status + pads + "\r\n", "200 OK", status_on},
      {"one long line", status + "X-Pad: " + std::string(40 * 1024, 'p') + "\r\n\r\n", "200 OK", status_on},
      {"token past the cut", "GET /v1/status HTTP/1.1\r\nHost: x\r\n" + pads + auth + "\r\n", "401 Unauthorized",
       error_body("Not allowed.")},
      {"origin past the cut", status + pads + "Origin: null\r\n\r\n", "200 OK", status_on},
      // A chunked body is still read, and one past 2 MiB is refused on its chunk size.
      {"chunked", call + "Transfer-Encoding: chunked\r\n\r\nc\r\n{\"method\":7}\r\n0\r\n\r\n", "200 OK",
       error_body(kNoMethod)},
      {"chunked too large", call + "Transfer-Encoding: chunked\r\n\r\n200001\r\n", "413 Payload Too Large",
       error_body("Too large.")},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    send_all(fd, c.bytes);
    const std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status_line + "\r\n", 0), 0u) << c.name << ": " << answer;
    const auto split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << c.name;
    EXPECT_EQ(parse_json(answer.substr(split + 4)).value_or(Json()), c.answer) << c.name << ": " << answer;
  }
}

// Heads that promise a body never sent do not hold the places for long: at
// the cap the oldest of them makes room, as a head that never comes would.
TEST_F(ServerTest, StalledBodiesDoNotFillThePlaces) {
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    send_all(fd,
             "POST /v1/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 100\r\n\r\n");
    stalled.push_back(fd);
  }
  EXPECT_EQ(http_request(server->port(), "GET", "/v1/status", bearer()).status, 200);
  EXPECT_LE(server->http().open_connections(), kControlConnections);
  for (int fd : stalled) ::close(fd);
  EXPECT_TRUE(page.taken().empty());
}

TEST_F(ServerTest, APeerThatClosesBeforeItsBodyGetsNoReplyAndReachesNoPage) {
  const int fd = connect_to(server->port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /v1/call HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                   "\r\nContent-Length: 100\r\n\r\n{\"method\":");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // The server still answers, and nothing reached the page.
  EXPECT_EQ(http_request(server->port(), "GET", "/v1/status", bearer()).status, 200);
  EXPECT_TRUE(page.taken().empty());
}

TEST_F(ServerTest, TheSeventeenthWaitingCallIsRefusedOverHttp) {
  std::vector<std::thread> clients;
  std::vector<std::string> bodies(kMaxWaitingCalls);
  for (size_t i = 0; i < kMaxWaitingCalls; ++i) {
    clients.emplace_back([&, i] {
      bodies[i] = http_request(server->port(), "POST", "/v1/call", bearer(), R"({"method":"app.status"})").body;
    });
  }
  ASSERT_EQ(page.wait_calls(kMaxWaitingCalls).size(), kMaxWaitingCalls);
  const auto extra = http_request(server->port(), "POST", "/v1/call", bearer(), R"({"method":"app.status"})");
  EXPECT_EQ(extra.status, 200);
  EXPECT_EQ(parse_json(extra.body).value_or(Json()), error_body(kTooManyWaiting));
  for (const auto& call : page.taken()) control_reply(*page.state, call["id"], Json{{"ok", true}, {"result", 7}});
  for (auto& t : clients) t.join();
  for (const auto& b : bodies) EXPECT_EQ(b, R"({"ok":true,"result":7})");
}

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The best of a few status queries, in microseconds.
double status_time(uint16_t port, const std::map<std::string, std::string>& headers) {
  double best = 1e12;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const auto reply = http_request(port, "GET", "/v1/status", headers);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (reply.status == 200) best = std::min(best, us);
  }
  return best;
}

}  // namespace

// Idle connections, heads sent a byte at a time, 2 MiB bodies without a token
// and unauthorised status queries at once: an authorised status query is
// still answered promptly, and memory does not grow with the abuse.
TEST_F(ServerTest, AnAuthorisedQueryIsServedThroughAFlood) {
  const double quiet = status_time(server->port(), bearer());
  ASSERT_LT(quiet, 1e12);
  const long memory_before = resident_kib();

  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(server->port());
    if (fd >= 0) idle.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> abusers;
  // Slow heads: a byte now and then, never finished.
  abusers.emplace_back([&] {
    while (!stop) {
      const int fd = connect_to(server->port());
      send_all(fd, "GET /v1/status HTTP/1.1\r\n");
      for (int i = 0; i < 20 && !stop; ++i) {
        send_all(fd, "X");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::close(fd);
    }
  });
  // Big bodies without a token: refused on their heads.
  const std::string big(2 * 1024 * 1024, 'x');
  // The server closes on them before they finish sending: the client's write fails.
  const auto quietly = [](auto fn) {
    try {
      fn();
    } catch (const std::exception&) {
    }
  };
  abusers.emplace_back([&] {
    while (!stop) quietly([&] { (void)http_request(server->port(), "POST", "/v1/call", {}, big); });
  });
  abusers.emplace_back([&] {
    while (!stop) quietly([&] { (void)http_request(server->port(), "GET", "/v1/status"); });
  });

  const double loaded = status_time(server->port(), bearer());
  stop = true;
  for (auto& t : abusers) t.join();
  for (int fd : idle) ::close(fd);
  // Twice the quiet time, with a floor for a timer tick on a loaded machine.
  EXPECT_LE(loaded, std::max(2 * quiet, 20'000.0)) << "quiet " << quiet << " us";
  EXPECT_LT(resident_kib() - memory_before, 64 * 1024);
  EXPECT_EQ(http_request(server->port(), "GET", "/v1/status", bearer()).status, 200);
}

TEST_F(ServerTest, TwoHundredCallersAtOnceWithoutATokenAllHearNotAllowed) {
  // All connected before any head arrives: none is dropped to make room.
  std::vector<int> callers;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    callers.push_back(fd);
  }
  for (int fd : callers) send_all(fd, "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  int refused = 0;
  for (int fd : callers) {
    const std::string answer = read_all(fd);
    ::close(fd);
    if (answer.rfind("HTTP/1.1 401 ", 0) == 0) ++refused;
  }
  EXPECT_EQ(refused, 200);
}
