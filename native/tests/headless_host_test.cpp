/*
 * Drives the headless host through real HTTP requests on the loopback address and checks what
 * comes back: status, headers, body and the effect on the program. A request enters on the run
 * time's io context, passes the token check and reaches the dispatcher, while the main loop runs
 * on a thread of the fixture's own. The fixtures start listening before that thread and stop and
 * join it before the host and the program are destroyed. Tests that need half-sent requests or
 * open streams use raw sockets instead of the request helper.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "base/base64.h"
#include "shell/headless/host.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::http_request;

namespace {

// The harness plus the host's HTTP face, with the main loop on a thread of its own.
struct HostHarness : Harness {
  HostHarness() : host(runtime.io(), shell, dispatcher, "secret-token") {
    // Port 0 lets the system pick a free port, which the tests read back from host.port(). A false
    // result means that listening succeeded.
    EXPECT_FALSE(host.listen(0));
    main_thread = std::thread([this] {
      // Without the guard, run() would return as soon as the queue was empty, and work posted to
      // the main loop later would never run.
      auto guard = boost::asio::make_work_guard(main_loop);
      main_loop.run();
    });
  }
  ~HostHarness() {
    // The stop has to come before the join, since the guard keeps run() from ending by itself.
    // Both happen in the destructor's body, while the host, shell and dispatcher that the loop's
    // work may use still exist.
    main_loop.stop();
    main_thread.join();
  }
  fennlow::test::HttpReply ipc(const std::string& command, const std::string& body,
                               std::map<std::string, std::string> headers = {}) {
    // emplace leaves an existing entry alone, so a header given by the caller wins over these
    // defaults. The command goes into the path as written, and a test that wants it
    // percent-encoded encodes it itself.
    headers.emplace("Authorization", "Bearer secret-token");
    headers.emplace("Content-Type", "application/json");
    return http_request(host.port(), "POST", "/ipc/" + command, headers, body);
  }
  HeadlessHost host;
  std::thread main_thread;
};

}  // namespace

TEST(HeadlessHost, TokenIsRequiredAndNothingRunsWithoutIt) {
  HostHarness h;
  // A live job gives the calls below something to cancel. A 401 alone would not show that the
  // command was not run; the guard staying uncancelled does.
  auto guard = h.state->jobs.register_job("export:1");
  // In turn: no header, a token whose last letter differs only in case, two spaces after the
  // scheme, and the token without its scheme. The comparison has to be exact to refuse them all.
  for (const std::map<std::string, std::string>& headers :
       std::vector<std::map<std::string, std::string>>{{},
                                                       {{"Authorization", "Bearer secret-tokeN"}},
                                                       {{"Authorization", "Bearer  secret-token"}},
                                                       {{"Authorization", "secret-token"}}}) {
    auto r = http_request(h.host.port(), "POST", "/ipc/cancel_job", headers, R"({"id":"export:1"})");
    EXPECT_EQ(r.status, 401);
  }
  EXPECT_FALSE(guard.cancelled());
  EXPECT_EQ(http_request(h.host.port(), "GET", "/events").status, 401);
  EXPECT_EQ(http_request(h.host.port(), "GET", "/test/state").status, 401);
  // A token in the address opens only the event stream and file URLs: an
  // address is far easier to leak than a header.
  auto r = http_request(h.host.port(), "POST", "/ipc/cancel_job?token=secret-token",
                        {{"Content-Type", "application/json"}}, R"({"id":"export:1"})");
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(guard.cancelled());
  EXPECT_EQ(http_request(h.host.port(), "GET", "/test/state?token=secret-token").status, 401);
}

// Any local process can open connections without the token; idle ones must
// not lock the page out of its calls.
TEST(HeadlessHost, CallsGoOnUnderAFloodOfIdleConnections) {
  HostHarness h;
  // This context is never run; its sockets are used with blocking calls only.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> flood;
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), h.host.port()});
    // Half of the 200 connections send a request line and then stop, so the host is left waiting
    // for the rest of the head. The other half send nothing at all.
    if (i % 2 == 0) boost::asio::write(*s, boost::asio::buffer(std::string("POST /ipc/x HTTP/1.1\r\n")));
    flood.push_back(std::move(s));
  }
  std::atomic<bool> done{false};
  // On top of the held connections, this thread keeps opening and dropping new ones, about a
  // millisecond apart, while the calls below are timed. Connect errors go into ec, because an
  // exception leaving a thread would end the process.
  std::thread again([&] {
    boost::asio::io_context io2;
    while (!done) {
      boost::asio::ip::tcp::socket s(io2);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::make_address("127.0.0.1"), h.host.port()}, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = h.ipc("plugin:app|version", "{}");
    // These are EXPECT and not ASSERT for a reason: returning from the test before the join below
    // would destroy a running thread, which terminates the process.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  done = true;
  again.join();
}

TEST(HeadlessHost, AnswersCarryTheEnvelope) {
  HostHarness h;
  // No job named x was registered here, so the command answers false. That is still a successful
  // call: the envelope header tells whether the command succeeded, and the body carries its value.
  auto ok = h.ipc("cancel_job", R"({"id":"x"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  EXPECT_EQ(ok.body, "false");

  // An error's text travels as a JSON string, so the expected body includes the quotes.
  auto missing = h.ipc("cancel_job", "{}");
  EXPECT_EQ(missing.headers["x-fennlow-ipc"], "error");
  EXPECT_EQ(missing.body, "\"invalid args `id` for command `cancel_job`: command cancel_job missing required key id\"");

  // Command names are matched with their case, so this is a different, unknown command from
  // cancel_job.
  auto unknown = h.ipc("Cancel_Job", "{}");
  EXPECT_EQ(unknown.headers["x-fennlow-ipc"], "error");
  EXPECT_EQ(unknown.body, "\"Command Cancel_Job not found\"");

  // An empty body is accepted for a command that needs no arguments, and a command without a value
  // answers null.
  auto ready = h.ipc("window_ready", "");
  EXPECT_EQ(ready.body, "null");
  EXPECT_TRUE(h.shell.main_window()->is_visible());
}

TEST(HeadlessHost, ShellCommandsGoThroughTheCapabilityTable) {
  HostHarness h;
  // %3A and %7C are the encoded colon and bar. Other tests send the same name unencoded, and both
  // forms reach the command.
  auto version = h.ipc("plugin%3Aapp%7Cversion", "{}");
  EXPECT_EQ(version.body, "\"1.4.0\"");
  auto refused = h.ipc("plugin%3Awindow%7Cclose", "{}");
  EXPECT_EQ(refused.headers["x-fennlow-ipc"], "error");
  EXPECT_EQ(refused.body, "\"Command plugin:window|close not allowed by ACL\"");
  for (const char* url : {"http://example.com", "mailto:a@b.c", "file:///etc/passwd"}) {
    auto r = h.ipc("plugin%3Aopener%7Copen_url", Json{{"url", url}}.dump());
    EXPECT_EQ(r.body, Json(std::string("Not allowed to open url ") + url).dump());
  }
  auto opened = h.ipc("plugin%3Aopener%7Copen_url", R"({"url":"https://example.com/help"})");
  EXPECT_EQ(opened.headers["x-fennlow-ipc"], "ok");
  // The whole list is compared, so this also shows that none of the three refused addresses was
  // opened.
  EXPECT_EQ(h.shell.opened_urls(), Json::array({"https://example.com/help"}));
  auto theme = h.ipc("plugin%3Awindow%7Cset_theme", R"({"value":"dark"})");
  EXPECT_EQ(theme.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(h.shell.main_window()->describe()["theme"], "dark");
}

TEST(HeadlessHost, ServesThePageWithItsPolicy) {
  HostHarness h;
  // A path such as /editor gets the same page as the root, and the page itself needs no token: the
  // one given here is not the host's, yet the answer is 200.
  for (const char* path : {"/", "/editor", "/?token=abc"}) {
    auto r = http_request(h.host.port(), "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers["content-type"], "text/html");
    EXPECT_NE(r.headers["content-security-policy"].find("script-src 'self' 'sha256-"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"root\">"), std::string::npos);
  }
  EXPECT_EQ(http_request(h.host.port(), "POST", "/", {}, "x").status, 405);
  auto head = http_request(h.host.port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// Unfinished uploads start again a while after start; a program closed before
// then ends at once instead of waiting for that moment.
TEST(HeadlessHost, ClosingSoonAfterStartDoesNotWaitForTheUploadsToResume) {
  // Held by pointer so that the whole teardown, from the main loop's thread to the run time,
  // happens inside the timed reset below.
  auto h = std::make_unique<HostHarness>();
  ASSERT_EQ(h->ipc("plugin:app|version", "{}").status, 200);
  const auto closing = std::chrono::steady_clock::now();
  h.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1500));
}

TEST(HeadlessHost, EventsArriveAsServerSentEvents) {
  HostHarness h;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), h.host.port()});
  const std::string req = "GET /events?token=secret-token HTTP/1.1\r\nHost: x\r\n\r\n";
  boost::asio::write(sock, boost::asio::buffer(req));
  boost::asio::streambuf buf;
  // The first bytes on the stream are a server-sent comment line. Waiting for it before emitting
  // matters, because an event sent before the stream is registered could be missed.
  boost::asio::read_until(sock, buf, ": connected\n\n");
  h.shell.emit("open-project", "/home/u/a.fennlow");
  boost::asio::read_until(sock, buf, "a.fennlow\"\n\n");
  // The same buffer served both reads, so it still holds the response head as well as the event,
  // and both can be checked in one text.
  const std::string text{boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data())};
  EXPECT_NE(text.find("text/event-stream"), std::string::npos);
  EXPECT_NE(text.find("event: open-project\ndata: \"/home/u/a.fennlow\"\n\n"), std::string::npos);
}

// Open event streams (a page that leaks them, or a local process holding
// them) never lock the page out of its calls, and the newest stream works.
TEST(HeadlessHost, CallsGoOnWithHundredsOfOpenEventStreams) {
  HostHarness h;
  boost::asio::io_context io;
  const std::string req = "GET /events?token=secret-token HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> streams;
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), h.host.port()});
    boost::asio::write(*s, boost::asio::buffer(req));
    boost::asio::streambuf buf;
    // Bytes read past the delimiter are dropped with this buffer, which loses nothing because no
    // event is emitted until all the streams are open.
    boost::asio::read_until(*s, buf, ": connected\n\n");
    streams.push_back(std::move(s));
  }
  for (int i = 0; i < 5; ++i) {
    auto r = h.ipc("plugin:app|version", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  }
  h.shell.emit("open-project", "/home/u/a.fennlow");
  boost::asio::streambuf buf;
  boost::asio::read_until(*streams.back(), buf, "a.fennlow\"\n\n");
}

// A body nested far beyond any real one is refused as not JSON, and the
// program goes on serving.
TEST(HeadlessHost, DeeplyNestedBodiesAreRefused) {
  HostHarness h;
  // The three shapes are a bare nested array, the same nesting below a key of an otherwise
  // ordinary object, and opening braces that never close. The second shows that the depth limit
  // also holds below the top level.
  for (const std::string& body :
       {std::string(200000, '[') + std::string(200000, ']'),
        "{\"id\":" + std::string(200000, '[') + std::string(200000, ']') + "}", std::string(200000, '{')}) {
    auto r = h.ipc("cancel_job", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "The body is not JSON.");
  }
  // Nesting as deep as any page sends still reads.
  std::string nested = "{\"id\":\"x\",\"more\":" + std::string(100, '[') + std::string(100, ']') + "}";
  // One object around 100 arrays makes 101 levels. The unknown key is ignored, and the answer is
  // false because there is no job x.
  auto ok = h.ipc("cancel_job", nested);
  EXPECT_EQ(ok.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(ok.body, "false");
}

TEST(HeadlessHost, HugeHeadIsRefused) {
  HostHarness h;
  // The header value is 20,480 bytes long. The same request without it is answered with 200, and
  // the check leaves open how the refusal looks.
  auto r = http_request(h.host.port(), "GET", "/", {{"X-Big", std::string(20 * 1024, 'a')}});
  EXPECT_NE(r.status, 200);
}

TEST(HeadlessHost, FileUrlsServeGrantedFilesAndTheCacheWithRanges) {
  HostHarness h;
  const auto granted = h.home.path() / "clips/a.mp4";
  fennlow::test::write_text(granted, "0123456789");
  const auto cached = h.state->cache_dir / "thumbs/p.jpg";
  fennlow::test::write_text(cached, "jpegbytes");
  const auto secret = h.state->data_dir / "settings.json";
  fennlow::test::write_text(secret, "{}");
  const auto recent = h.state->data_dir / "recent.json";
  fennlow::test::write_text(recent, "[]");
  // Encoding the path as base64url keeps its slashes out of the address, so the whole path fits in
  // one segment.
  auto url = [](const std::filesystem::path& p) {
    return "/file/" + base64url_encode(p.string()) + "?token=secret-token";
  };

  // The same address is asked before and after the grant, so the change from 403 to 200 comes from
  // the grant alone. The cached file further down is served without one.
  EXPECT_EQ(http_request(h.host.port(), "GET", url(granted)).status, 403);
  ASSERT_TRUE(h.state->scope.allow_read_path(granted).ok());
  auto whole = http_request(h.host.port(), "GET", url(granted));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  };
  // The file has offsets 0 to 9. The suffix form -3 starts at 10 - 3 = 7, and an end of 2000 is
  // cut to 9. A start at 10 or a reversed range gives 416 with the size. Of several ranges only
  // the first is served, and an unknown unit is ignored, giving the whole file.
  const Case cases[] = {
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},     {"bytes=8-2000", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},         {"bytes=5-2", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 206, "01", "bytes 0-1/10"}, {"lines=1-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    auto r = http_request(h.host.port(), "GET", url(granted), {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
  }
  EXPECT_EQ(http_request(h.host.port(), "GET", url(cached)).body, "jpegbytes");
  // The data folder's files are not the page's to load, secret or not.
  EXPECT_EQ(http_request(h.host.port(), "GET", url(secret)).status, 403);
  EXPECT_EQ(http_request(h.host.port(), "GET", url(recent)).status, 403);
  // A missing file answers 404 although nothing granted its path, while a missing token answers
  // 401 even for the granted file.
  EXPECT_EQ(http_request(h.host.port(), "GET", url(h.home.path() / "nope.mp4")).status, 404);
  EXPECT_EQ(http_request(h.host.port(), "GET", "/file/" + base64url_encode(granted.string())).status, 401);
  EXPECT_EQ(http_request(h.host.port(), "GET", "/file/%%%?token=secret-token").status, 404);
}

TEST(HeadlessHost, BodyLimitsFollowTheRequestHead) {
  HostHarness h;
  // Calls may carry big bodies (project texts, named values) ...
  const std::string text(3 * 1024 * 1024, 'x');
  // The text alone is 3,145,728 bytes, more than the 2,097,152 declared in the refused request
  // below, so the limit depends on the path.
  auto r = h.ipc("kv_write", dump_json(Json{{"name", "big"}, {"text", text}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  // ... test controls may not, and are refused from their declared length.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), h.host.port()});
  // Only the head is sent and none of the declared body. A host that waited for the body before
  // answering would leave the read below blocked.
  boost::asio::write(socket, boost::asio::buffer(std::string(
                                 "POST /test/emit HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer secret-token\r\n"
                                 "Content-Length: 2097152\r\n\r\n")));
  boost::asio::streambuf buf;
  boost::system::error_code ec;
  // The overload with an error code does not throw if the host closes the connection; the status
  // line is then judged from whatever arrived.
  boost::asio::read_until(socket, buf, "\r\n", ec);
  const std::string status{boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data())};
  EXPECT_TRUE(status.starts_with("HTTP/1.1 413")) << status;
}

namespace {

// The host with a page that hears its events, for closing the window.
struct CloseHost : fennlow::test::BasicHarness<fennlow::test::EventRecorder> {
  CloseHost() : host(runtime.io(), shell, dispatcher, "secret-token") {
    EXPECT_FALSE(host.listen(0));
    main_thread = std::thread([this] {
      auto guard = boost::asio::make_work_guard(main_loop);
      main_loop.run();
    });
  }
  ~CloseHost() {
    // In most of these tests' runs the loop has already ended by now. Stopping it again does
    // nothing, but the thread still has to be joined.
    main_loop.stop();
    main_thread.join();
  }
  fennlow::test::HttpReply post(const std::string& target, const Json& body) {
    return http_request(host.port(), "POST", target,
                        {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}}, body.dump());
  }
  // Whether the main loop ended (the program's end once its window has closed), waiting up to 30 s.
  bool ended() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The work guard keeps the loop from running dry, so stopped() turns true only through an
    // explicit stop, not because the queue was empty.
    while (!main_loop.stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return main_loop.stopped();
  }
  HeadlessHost host;
  std::thread main_thread;
};

const Json kFileMenu =
    Json::array({Json{{"label", "File"},
                      {"items", Json::array({Json{{"type", "predefined"}, {"role", "closeWindow"}},
                                             Json{{"type", "predefined"}, {"role", "quit"}, {"label", "Exit"}}})}}});

}  // namespace

// The window's close button, the window manager, Exit and Close Window all ask
// the page first; the window goes when the page answers, not before.
TEST(HeadlessHost, ClosingTheWindowAsksThePageAndWaitsForItsAnswer) {
  struct Case {
    const char* how;
    const char* target;
    Json body;
  };
  for (const Case& c :
       {Case{"close", "/test/close", Json::object()}, Case{"Exit", "/test/menu-click", Json{{"role", "quit"}}},
        Case{"Close Window", "/test/menu-click", Json{{"role", "closeWindow"}}}}) {
    // Each way of closing needs a program of its own, since a closed window ends the main loop for
    // good.
    CloseHost h;
    // The menu has to be set before an item can be clicked. The clicks name the item by its role,
    // so Close Window works without a label here.
    ASSERT_EQ(h.post("/ipc/menu_set", Json{{"menus", kFileMenu}}).body, "null");
    EXPECT_EQ(h.post(c.target, c.body).status, 200) << c.how;
    EXPECT_EQ(h.shell.wait_for("close-requested", 1), std::vector<Json>{nullptr}) << c.how;
    // A second close while the page finishes asks nothing more.
    h.post("/test/close", Json::object());
    // This round trip gives a wrongly repeated event time to be recorded before the count, and
    // shows that calls are still served while the page is finishing.
    EXPECT_EQ(h.post("/ipc/plugin%3Aapp%7Cversion", Json::object()).status, 200);
    EXPECT_EQ(h.shell.taken("close-requested").size(), 1u) << c.how;
    EXPECT_FALSE(h.main_loop.stopped()) << c.how;

    const auto answered = std::chrono::steady_clock::now();
    // The destroy command is the page's answer.
    EXPECT_EQ(h.post("/ipc/plugin%3Awindow%7Cdestroy", Json::object()).headers["x-fennlow-ipc"], "ok") << c.how;
    EXPECT_TRUE(h.ended()) << c.how;
    // At the answer, not at the end of the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - answered, kCloseAnswerWait) << c.how;
    EXPECT_FALSE(h.shell.main_window()->is_visible()) << c.how;
  }
}

TEST(HeadlessHost, APageThatDoesNotAnswerDoesNotKeepTheWindowOpen) {
  CloseHost h;
  // Taken before the request is sent, so the measured span covers the whole wait and cannot come
  // out shorter than it.
  const auto asked = std::chrono::steady_clock::now();
  h.post("/test/close", Json::object());
  EXPECT_EQ(h.shell.wait_for("close-requested", 1).size(), 1u);
  EXPECT_TRUE(h.ended());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kCloseAnswerWait);
}
