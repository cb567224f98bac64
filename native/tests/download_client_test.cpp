// The outbound client's requests with methods, bodies and headers, and its
// no-redirect mode, against fake web servers of our own on 127.0.0.1.
#include <gtest/gtest.h>

#include "net/download_client.h"
#include "tests/fake_web.h"

namespace fennlow {
namespace {

using test::FakeConnection;
using test::FakeRequest;
using test::FakeWeb;
using test::TestHosts;

class DownloadClientRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may rely on test hosts
    // being available.
    if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  }
  // Requests take an admitted link, not a plain address, so each test address passes the link
  // check first. The server has to be registered through TestHosts before this is called, or the
  // check refuses it.
  net::AdmittedLink link(const FakeWeb& web, const std::string& path) {
    auto admitted = net::check_external_link(web.url(path));
    EXPECT_TRUE(admitted.ok());
    return admitted.value();
  }
};

TEST_F(DownloadClientRequests, MethodsBodiesAndHeadersArriveAsSent) {
  // The server echoes method and body in one string, so a single comparison shows that both
  // arrived. Status 201 shows that the server's own code is passed on.
  FakeWeb web([](const FakeRequest& r, FakeConnection& c) { c.answer(201, r.method + ":" + r.body); });
  TestHosts hosts({web.host()});
  auto client = net::download_client();
  ASSERT_TRUE(client.ok());

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"POST", std::string("a=1&b=two"), "POST:a=1&b=two"},
      {"POST", std::nullopt, "POST:"},
      {"PUT", std::string("{\"x\":1}"), "PUT:{\"x\":1}"},
      {"DELETE", std::nullopt, "DELETE:"},
      {"GET", std::nullopt, "GET:"},
  };
  // One client serves the five requests in turn, so a body or method left over from one would show
  // up in the answer to the next, such as a DELETE carrying the PUT's text.
  for (const auto& c : cases) {
    auto request = net::send_request(link(web, "/api/thing"), c.method, c.body,
                                     {"content-type: application/json", "authorization: Bearer T0KEN"});
    auto answer = net::perform_text(client.value(), request);
    ASSERT_TRUE(answer.ok()) << c.method;
    EXPECT_EQ(answer->status, 201) << c.method;
    EXPECT_EQ(answer->body, c.answer) << c.method;
  }
  const auto requests = web.requests();
  // As many requests as cases: none was sent twice.
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_NE(requests[0].head.find("authorization: Bearer T0KEN"), std::string::npos);
  EXPECT_NE(requests[0].head.find("content-type: application/json"), std::string::npos);
  // This header is not in the list passed above; the client adds it. The version in it has to be
  // kept in step with the program's.
  EXPECT_NE(requests[0].head.find("User-Agent: Fennlow/1.4.0"), std::string::npos);
}

TEST_F(DownloadClientRequests, ARequestThatFollowsNoRedirectAnswersTheRedirectItself) {
  // Declared before the server that redirects to it, because that server's handler refers to it.
  FakeWeb elsewhere([](const FakeRequest&, FakeConnection& c) { c.answer(200, "took it"); });
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would hand the posted token to another server.
  FakeWeb web([&](const FakeRequest&, FakeConnection& c) { c.redirect(elsewhere.url("/steal"), 307); });
  // Both servers are admitted, so the link check cannot be what stops the redirect; only the
  // request's own mode can.
  TestHosts hosts({web.host(), elsewhere.host()});
  auto client = net::download_client();
  ASSERT_TRUE(client.ok());

  auto post = net::send_request(link(web, "/token"), "POST", std::string("refresh_token=secret"));
  auto answer = net::perform_text(client.value(), post);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 307);
  // The mode belongs to send_request and not to the method: a GET made this way stops at the
  // redirect too, while send_get below follows it.
  auto get = net::send_request(link(web, "/config"), "GET");
  answer = net::perform_text(client.value(), get);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 307);
  EXPECT_TRUE(elsewhere.requests().empty());

  // A plain GET still follows it.
  auto followed = net::send_get(client.value(), link(web, "/page"));
  answer = net::perform_text(client.value(), followed);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->body, "took it");
}

TEST_F(DownloadClientRequests, TheSocketCheckHoldsForEveryMethod) {
  FakeWeb web([](const FakeRequest&, FakeConnection& c) { c.answer(200, "ok"); });
  FakeWeb other([](const FakeRequest&, FakeConnection& c) { c.answer(200, "ok"); });
  // The second list pins a name and port to an address, here loopback, so no real name lookup
  // takes part.
  TestHosts hosts({web.host()}, {"service.example:443:127.0.0.1"});
  auto client = net::download_client();
  ASSERT_TRUE(client.ok());
  // A public-looking name that resolves to this computer is refused on the socket.
  auto admitted = net::check_external_link("https://service.example/api");
  // Admission looks at the link as written and accepts this one. The refusal comes later, when the
  // connection is made, and still reads as a link that is not allowed rather than a network
  // failure.
  ASSERT_TRUE(admitted.ok());
  auto request = net::send_request(admitted.value(), "POST", std::string("x"));
  auto answer = net::perform_text(client.value(), request);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), net::link_not_allowed());
  // A fake server that is not a test host is no link at all.
  EXPECT_FALSE(net::check_external_link(other.url("/api")).ok());
}

TEST_F(DownloadClientRequests, BodiesOverTheLimitAndStallsEndTheRequest) {
  FakeWeb web([](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/big") return c.answer(200, std::string(2048, 'x'));
    // Promises ten bytes, sends three and keeps the connection open, so the client is left waiting
    // for the other seven.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.wait_closed(10'000);
  });
  TestHosts hosts({web.host()});
  // The stall time is a setting of the whole process. It is short only while this client is made
  // and goes back to 30 seconds at once, so clients made later are not affected.
  net::set_stall_time(std::chrono::seconds(1));
  auto client = net::download_client();
  net::set_stall_time(std::chrono::seconds(30));
  ASSERT_TRUE(client.ok());
  // The last argument is the most bytes to accept: 2048 arrive against 1024.
  auto big = net::perform_text(client.value(), net::send_request(link(web, "/big"), "GET"), 1024);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, ErrorKind::TooBig);
  auto stalled = net::perform_text(client.value(), net::send_request(link(web, "/stall"), "POST", std::string("a")));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, ErrorKind::Network);
}

// A service base address the user configured on this computer is reached in
// every build, with no test host; a redirect it answers is judged as any link.
TEST(ServiceRequests, AConfiguredLocalServiceIsReachedWithoutTestHosts) {
  // Uses no fixture, so it also runs in builds where the tests above are skipped.
  FakeWeb web([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/hop") return c.redirect("/page");
    c.answer(200, r.method + " " + r.target);
  });
  // Empties the test hosts first, so that only the configured base can be what admits the address.
  net::set_test_hosts({});
  net::set_service_bases({web.url("")});
  auto client = net::download_client();
  ASSERT_TRUE(client.ok());
  auto link = net::check_service_link(web.url("/api/account/config"));
  ASSERT_TRUE(link.ok());
  auto answer = net::perform_text(client.value(), net::send_request(link.value(), "POST", std::string("{}")));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->body, "POST /api/account/config");

  // send_get would follow a redirect, but its target is judged as an ordinary link, and a loopback
  // address is none here. The 302 itself comes back, and the server sees no request for the target
  // page.
  auto get = net::send_get(client.value(), net::check_service_link(web.url("/hop")).value());
  answer = net::perform_text(client.value(), get);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 302);
  for (const auto& r : web.requests()) EXPECT_NE(r.target, "/page");

  // Clears the process-wide setting for later tests and shows that the same address is refused
  // once its base is gone.
  net::set_service_bases({});
  EXPECT_FALSE(net::check_service_link(web.url("/api/account/config")).ok());
}

TEST(FormUrlencode, EncodesPairsInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string encoded;
  };
  // Form encoding differs from path encoding: a space becomes a plus, so a real plus has to become
  // %2B. The tilde is escaped, while - . _ and * stay. Text goes byte by byte, so é gives %C3%A9.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"a", "b"}}, "a=b"},
      {{{"scope", "openid profile email"}, {"x", "1"}}, "scope=openid+profile+email&x=1"},
      {{{"redirect_uri", "http://127.0.0.1:5/callback"}}, "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"},
      {{{"t", "a+b&c=d~é"}}, "t=a%2Bb%26c%3Dd%7E%C3%A9"},
      {{{"k", "-._*"}}, "k=-._*"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::form_urlencode(c.pairs), c.encoded);
}

}  // namespace
}  // namespace fennlow
