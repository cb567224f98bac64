// The sign-in's loopback listener: what each request gets, what ends the wait,
// and a silent client beside the browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "ipc/runtime.h"
#include "net/loopback.h"

namespace fennlow {
namespace {

// A client of our own: sends bytes, reads the whole answer.
struct RawClient {
  // A failed connect is only noted in `connected`, so a test that depends on the connection has to
  // check it.
  explicit RawClient(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd); }
  // MSG_NOSIGNAL makes a write to a connection the listener has closed an ignored error; without
  // it SIGPIPE would end the whole test program.
  void send(const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until the listener closes the connection or the read fails, so it blocks while the
  // connection is held open. An empty string means no byte came before that.
  std::string answer() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int fd;
  bool connected = false;
};

std::string get(uint16_t port, const std::string& target, const std::string& method = "GET") {
  RawClient c(port);
  c.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return c.answer();
}

// Runs the wait on a thread of its own, so the test's thread can play the browser and then collect
// the result from `outcome`. Take one outcome before the next `start`: the task reads `listener`
// through the fixture, and `start` replaces it.
class Loopback : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds wait = std::chrono::seconds(20), bool issuer_required = false) {
    auto l = listen_loopback(runtime.io());
    ASSERT_TRUE(l.ok());
    listener = l.value();
    port = loopback_port(*listener);
    LoopbackCallback call;
    call.wait = wait;
    call.expected_state = "S";
    call.expected_issuer = "https://id.example.com";
    call.issuer_required = issuer_required;
    call.cancel = cancel;
    outcome = std::async(std::launch::async, [this, call] { return handle_loopback_callback(listener, call); });
  }
  // Folds a result into one comparable string, "code:C" or "sign_in:access_denied". An error
  // without text still ends in its colon, as in "cancelled:".
  std::string text(const Result<std::string>& r) {
    return r.ok() ? "code:" + r.value() : std::string(app_error_code(r.error().kind)) + ":" + r.error().text;
  }

  Runtime runtime{2};
  std::shared_ptr<LoopbackListener> listener;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  uint16_t port = 0;
  // Declared last so it is destroyed first: the future of a std::async task waits for that task,
  // which still uses the members above.
  std::future<Result<std::string>> outcome;
};

TEST_F(Loopback, EndingRequestsAndTheirPages) {
  struct Case {
    std::string query;
    std::string status;
    std::string title;
    std::string outcome;
  };
  // The expected state is "S" and the issuer has no final slash. The first of two equal names
  // counts, "+" decodes to a space and "%2B" to a plus, a description is preferred to the bare
  // error and cut from 300 characters to 120, and a code of 2048 characters is treated like an
  // empty one. An issuer that differs only by a final slash still matches.
  const std::vector<Case> cases = {
      {"?state=S&code=C", "200 OK", "You're signed in", "code:C"},
      {"?code=a+b%2Bc&state=S", "200 OK", "You're signed in", "code:a b+c"},
      {"?state=S&state=T&code=C", "200 OK", "You're signed in", "code:C"},
      {"?state=S&error=access_denied", "200 OK", "Sign-in stopped", "sign_in:access_denied"},
      {"?state=S&error=x&error_description=" + std::string(300, 'd'), "200 OK", "Sign-in stopped",
       "sign_in:" + std::string(120, 'd')},
      {"?state=S&code=", "200 OK", "Sign-in stopped", "sign_in:no code came back"},
      {"?state=S&code=" + std::string(2048, 'c'), "200 OK", "Sign-in stopped", "sign_in:no code came back"},
      {"?state=S&code=C&iss=https%3A%2F%2Fid.example.com%2F", "200 OK", "You're signed in", "code:C"},
      {"?state=S&code=C&iss=https%3A%2F%2Fevil.example", "400 Bad Request", "Sign-in stopped",
       "sign_in:the answer came from someone else"},
  };
  for (const auto& c : cases) {
    // Each of these requests ends the wait, so every case needs a new listener.
    start();
    const std::string answer = get(port, "/callback" + c.query);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.query << "\n" << answer.substr(0, 60);
    EXPECT_NE(answer.find("<title>" + c.title + "</title>"), std::string::npos) << c.query;
    EXPECT_NE(answer.find("content-security-policy: default-src 'none'; style-src 'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(text(outcome.get()), c.outcome) << c.query;
  }
}

// A provider that says it always names itself: an answer without "iss" may come
// from another provider the browser was sent to with the same address.
TEST_F(Loopback, AnIssuerThatIsAlwaysSentMustBeThere) {
  struct Case {
    std::string query;
    std::string status;
    std::string outcome;
  };
  // The first query signs in when the issuer is optional; here it ends the wait with a 400, and so
  // does a provider's error without "iss".
  const std::vector<Case> cases = {
      {"?state=S&code=C", "400 Bad Request", "sign_in:the answer didn't say who sent it"},
      {"?state=S&error=access_denied", "400 Bad Request", "sign_in:the answer didn't say who sent it"},
      {"?state=S&code=C&iss=https%3A%2F%2Fid.example.com", "200 OK", "code:C"},
      {"?state=S&code=C&iss=https%3A%2F%2Fevil.example", "400 Bad Request",
       "sign_in:the answer came from someone else"},
  };
  for (const auto& c : cases) {
    start(std::chrono::seconds(20), true);
    const std::string answer = get(port, "/callback" + c.query);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.query << "\n" << answer.substr(0, 60);
    EXPECT_EQ(text(outcome.get()), c.outcome) << c.query;
  }
}

TEST_F(Loopback, RequestsThatDoNotEndTheWait) {
  start();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/callback?state=S&code=C"}, {"GET", "/callback/?state=S&code=C"}, {"GET", "/other"}}) {
    const std::string answer = get(port, target, method);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << method << " " << target;
    EXPECT_NE(answer.find("Content-Length: 0"), std::string::npos) << answer;
  }
  // The last target has the right state second: only the first counts, so it is refused.
  for (const std::string target : {"/callback", "/callback?state=T&code=C", "/callback?state=T&state=S&code=C"}) {
    const std::string answer = get(port, target);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << target;
    EXPECT_NE(answer.find("That link is not for this sign-in"), std::string::npos);
  }
  // A zero wait only asks whether the task has finished; it must still be waiting after all the
  // requests above.
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  get(port, "/callback?state=S&code=late");
  EXPECT_EQ(text(outcome.get()), "code:late");
}

TEST_F(Loopback, ASilentClientHoldsUpNobody) {
  start();
  RawClient silent(port);
  ASSERT_TRUE(silent.connected);
  RawClient partial(port);
  partial.send("GET /callback?sta");
  const auto begun = std::chrono::steady_clock::now();
  get(port, "/callback?state=S&code=C");
  EXPECT_EQ(text(outcome.get()), "code:C");
  // An unfinished head is held for at least 4.5 seconds (see the next test), so serving clients
  // one after another would miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
}

TEST_F(Loopback, AnUnfinishedHeadIsClosedUnanswered) {
  start();
  RawClient partial(port);
  // The request line is complete and would sign in, but the empty line that ends the head never
  // comes.
  partial.send("GET /callback?state=S&code=C HTTP/1.1\r\n");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(partial.answer(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(4500));
  get(port, "/callback?state=S&code=C");
  EXPECT_EQ(text(outcome.get()), "code:C");
}

TEST_F(Loopback, TheWaitEndsByTimeOrCancel) {
  start(std::chrono::milliseconds(300));
  EXPECT_EQ(text(outcome.get()), "sign_in_timeout:");

  // `start` copies the pointer into the call, so the new signal has to be in place before it.
  cancel = std::make_shared<CancelSignal>();
  start();
  cancel->cancel();
  EXPECT_EQ(text(outcome.get()), "cancelled:");
}

TEST(LoopbackPage, HasItsFixedShape) {
  const std::string page = loopback_page("T", "M");
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\">"));
  EXPECT_NE(page.find("<main><h1>T</h1><p>M</p></main>"), std::string::npos);
  EXPECT_NE(page.find("@media (prefers-color-scheme:dark){body{background:#0e0e10;color:#f2f2f5}}"), std::string::npos);
}

}  // namespace
}  // namespace fennlow
