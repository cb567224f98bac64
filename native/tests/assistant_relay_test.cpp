// The relay client against a fake service of our own: pairing codes, the poll
// loop with its backoff, relayed calls and their answers.
#include <gtest/gtest.h>

#include <deque>

#include "assistant/relay.h"
#include "net/download_client.h"
#include "tests/assistant_support.h"
#include "tests/fake_web.h"

using namespace fennlow;
using fennlow::test::FakeConnection;
using fennlow::test::FakeRequest;
using fennlow::test::FakeWeb;
using fennlow::test::IoThreads;
using fennlow::test::StandInPage;
using fennlow::test::TempDir;
using fennlow::test::TestHosts;

namespace fs = std::filesystem;

namespace {

// What the fake service answers, one scripted answer per request of a leaf;
// "next" answers an empty list once its script is used up.
struct FakeRelay {
  FakeRelay() : web([this](const FakeRequest& r, FakeConnection& c) { route(r, c); }), hosts({web.host()}) {}

  struct Answer {
    int status;
    std::string body;
    std::string extra_headers;
    int delay_ms = 0;  // a quiet poll: nothing is sent for this long
  };
  void script(const std::string& leaf, Answer a) {
    std::lock_guard lock(m);
    scripts[leaf].push_back(std::move(a));
  }
  std::vector<FakeRequest> requests_to(const std::string& leaf) {
    std::vector<FakeRequest> out;
    for (auto& r : web.requests()) {
      if (r.target == "/api/relay/" + leaf) out.push_back(r);
    }
    return out;
  }
  // Waits until `n` requests reached the leaf (or the limit).
  std::vector<FakeRequest> wait_requests(const std::string& leaf, size_t n,
                                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (requests_to(leaf).size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests_to(leaf);
  }

  void route(const FakeRequest& r, FakeConnection& c) {
    const std::string leaf = r.target.substr(r.target.rfind('/') + 1);
    Answer a{200, R"({"calls":[]})", ""};
    {
      std::lock_guard lock(m);
      auto& queue = scripts[leaf];
      if (!queue.empty()) {
        a = queue.front();
        queue.pop_front();
      } else if (leaf != "next") {
        a = {200, "{}", ""};
      }
    }
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    // A negative status closes the connection without an answer.
    if (a.status >= 0) c.answer(a.status, a.body, a.extra_headers);
  }

  std::mutex m;
  std::map<std::string, std::deque<Answer>> scripts;
  FakeWeb web;
  TestHosts hosts;
};

struct RelayTest : ::testing::Test {
  void SetUp() override {
    if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
    relay->file = dir / "relay.json";
    relay->base_url = fake.web.url("");
    relay->unit = std::chrono::milliseconds(20);
    relay->idle_pause = std::chrono::milliseconds(200);
    relay->empty_gap = std::chrono::milliseconds(20);
  }
  void TearDown() override {
    relay->stop->cancel();
    wake_relay(*relay);
    if (loop.joinable()) loop.join();
    for (auto& t : tasks) t.join();
    // A test may shorten the client's stall limit; the next test starts from the usual one.
    net::set_stall_time(std::chrono::seconds(30));
  }
  void start_loop() {
    loop = std::thread([this] {
      relay_poll_loop(relay, page.state, [this](std::function<void()> task) {
        std::lock_guard lock(tasks_lock);
        tasks.emplace_back(std::move(task));
      });
    });
  }

  TempDir dir;
  FakeRelay fake;
  IoThreads io{2};
  StandInPage page{io.io, dir / "Projects"};
  std::shared_ptr<RelayState> relay = std::make_shared<RelayState>();
  std::thread loop;
  std::mutex tasks_lock;
  std::vector<std::thread> tasks;
};

std::string header_of(const FakeRequest& r, const std::string& name) {
  std::string lower = r.head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const auto start = r.head.find_first_not_of(' ', at + name.size() + 3);
  return r.head.substr(start, r.head.find("\r\n", start) - start);
}

}  // namespace

TEST_F(RelayTest, ACodeRegistersFirstAndAStaleCredentialRegistersAnew) {
  fake.script("devices", {200, R"({"credential":"dev-1"})", ""});
  fake.script("code", {200, R"({"code":"123456"})", ""});
  auto code = relay_code(*relay);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), (Json{{"code", "123456"}}));
  EXPECT_EQ(fennlow::test::read_text(relay->file), R"({"credential":"dev-1"})");
  EXPECT_EQ(header_of(fake.requests_to("code")[0], "authorization"), "Bearer dev-1");
  EXPECT_EQ(header_of(fake.requests_to("devices")[0], "authorization"), "");

  // The service forgot the device: one command clears it, registers and asks again.
  fake.script("code", {401, "{}", ""});
  fake.script("devices", {200, R"({"credential":"dev-2"})", ""});
  fake.script("code", {200, R"({"code":"654321"})", ""});
  code = relay_code(*relay);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value()["code"], "654321");
  EXPECT_EQ(relay_credential(*relay), "dev-2");
  EXPECT_EQ(header_of(fake.requests_to("code").back(), "authorization"), "Bearer dev-2");
}

TEST_F(RelayTest, CodeFailuresAreTheirErrorKinds) {
  const std::string host = "127.0.0.1";
  struct Case {
    std::vector<std::pair<std::string, FakeRelay::Answer>> script;
    AppError expected;
  };
  const std::vector<Case> cases = {
      {{{"devices", {503, "", ""}}},
       AppError::of(ErrorKind::Server, host + " could not connect this computer just now. Try again in a minute.")},
      {{{"devices", {200, "not json", ""}}}, AppError::of(ErrorKind::Network)},
      {{{"devices", {200, R"({"credential":5})", ""}}}, AppError::of(ErrorKind::Network)},
      {{{"devices", {200, R"({"credential":"d"})", ""}}, {"code", {500, "", ""}}},
       AppError::of(ErrorKind::Server, host + " could not make a code just now. Try again in a minute.")},
      {{{"devices", {200, R"({"credential":"d"})", ""}}, {"code", {200, "<html>", ""}}},
       AppError::of(ErrorKind::Network)},
      // A redirect is not followed: it is an answer outside 2xx.
      {{{"devices", {302, "", "Location: " + fake.web.url("/api/relay/devices") + "\r\n"}}},
       AppError::of(ErrorKind::Server, host + " could not connect this computer just now. Try again in a minute.")},
      {{{"devices", {200, R"({"credential":"d"})", ""}},
        {"code", {401, "", ""}},
        {"devices", {200, R"({"credential":"e"})", ""}},
        {"code", {401, "", ""}}},
       AppError::of(ErrorKind::Network)},
  };
  for (const auto& c : cases) {
    save_relay_credential(*relay, std::nullopt);
    for (const auto& [leaf, answer] : c.script) fake.script(leaf, answer);
    auto code = relay_code(*relay);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), c.expected) << c.expected.text;
  }
  // No service at all.
  relay->base_url = "http://127.0.0.1:1";
  save_relay_credential(*relay, std::nullopt);
  EXPECT_EQ(relay_code(*relay).error(), AppError::of(ErrorKind::Offline));
}

TEST_F(RelayTest, TheCredentialFileIsReadOnceAndAnEmptyOneIsNone) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {R"({"credential":""})", std::nullopt}, {R"({"credential":5})", std::nullopt},
      {"not json", std::nullopt},   {R"({"credential":"abc"})", "abc"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(relay->file, ec);
    if (c.text) fennlow::test::write_text(relay->file, *c.text);
    load_relay_credential(*relay);
    EXPECT_EQ(relay_credential(*relay), c.expected) << c.text.value_or("(none)");
  }
  save_relay_credential(*relay, std::nullopt);
  EXPECT_FALSE(fs::exists(relay->file));
}

TEST_F(RelayTest, APollOfTwentyCallsRunsSixteenAndPostsEachAnswerOnce) {
  save_relay_credential(*relay, "dev");
  Json calls = Json::array();
  for (int i = 0; i < 20; ++i) calls.push_back(Json{{"id", "c" + std::to_string(i)}, {"method", "app.status"}});
  fake.script("next", {200, dump_json(Json{{"calls", calls}}), ""});
  page.auto_answer = true;
  start_loop();
  const auto answers = fake.wait_requests("answer", 20);
  ASSERT_EQ(answers.size(), 20u);
  std::map<std::string, Json> by_id;
  for (const auto& r : answers) {
    auto body = parse_json(r.body);
    ASSERT_TRUE(body.has_value()) << r.body;
    by_id[(*body)["id"].get<std::string>()] = (*body)["answer"];
    EXPECT_EQ(header_of(r, "authorization"), "Bearer dev");
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
  }
  ASSERT_EQ(by_id.size(), 20u);
  // The first sixteen ran; the other four hear that Fennlow is busy.
  for (int i = 0; i < 20; ++i) {
    const Json expected =
        i < 16 ? Json{{"ok", true}, {"result", "app.status"}} : Json{{"error", kTooManyWaiting}, {"ok", false}};
    EXPECT_EQ(by_id["c" + std::to_string(i)], expected) << i;
  }
  EXPECT_EQ(page.taken().size(), 16u);
  // Later polls bring nothing: no answer is posted twice.
  fake.wait_requests("next", 4);
  EXPECT_EQ(fake.requests_to("answer").size(), 20u);
}

// Calls still running take their places across polls: a later poll that brings
// more calls than places are free runs what fits and answers the rest busy.
TEST_F(RelayTest, CallsPastTheFreePlacesAreAnsweredBusy) {
  save_relay_credential(*relay, "dev");
  const auto batch = [](const std::string& prefix, int n) {
    Json calls = Json::array();
    for (int i = 0; i < n; ++i) calls.push_back(Json{{"id", prefix + std::to_string(i)}, {"method", "app.status"}});
    return dump_json(Json{{"calls", calls}});
  };
  fake.script("next", {200, batch("a", 10), ""});
  fake.script("next", {200, batch("b", 10), ""});
  start_loop();  // the page holds every call it gets
  const auto answers = fake.wait_requests("answer", 4);
  ASSERT_EQ(answers.size(), 4u);
  std::set<std::string> busy;
  for (const auto& r : answers) {
    auto body = parse_json(r.body);
    ASSERT_TRUE(body.has_value()) << r.body;
    EXPECT_EQ((*body)["answer"], (Json{{"error", kTooManyWaiting}, {"ok", false}}));
    busy.insert((*body)["id"].get<std::string>());
  }
  EXPECT_EQ(busy, (std::set<std::string>{"b6", "b7", "b8", "b9"}));
  const auto held = page.wait_calls(16);
  EXPECT_EQ(held.size(), 16u);
  // Each held call still gets its own answer once the page gives it.
  for (const auto& call : held) control_reply(*page.state, call["id"], Json{{"ok", true}, {"result", 1}});
  EXPECT_EQ(fake.wait_requests("answer", 20).size(), 20u);
}

TEST_F(RelayTest, FailedPollsBackOffAndA401ClearsThePairing) {
  save_relay_credential(*relay, "dev");
  std::mutex m;
  std::vector<int> waits;
  relay->on_backoff = [&](int units) {
    std::lock_guard lock(m);
    waits.push_back(units);
  };
  for (int i = 0; i < 7; ++i) fake.script("next", {503, "", ""});
  fake.script("next", {200, "not json", ""});  // an answer that holds nothing resets the backoff
  fake.script("next", {500, "", ""});
  fake.script("next", {302, "", "Location: " + fake.web.url("/api/relay/next") + "\r\n"});
  fake.script("next", {401, "", ""});
  start_loop();
  fake.wait_requests("next", 11);
  // The 401 leaves the loop idle: no credential, no more polls.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (relay_credential(*relay) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(relay_credential(*relay), std::nullopt);
  EXPECT_FALSE(fs::exists(relay->file));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 1, 2}));
  }
  // The redirect was answered as it is, never followed.
  const size_t polls = fake.requests_to("next").size();
  EXPECT_EQ(polls, 11u);
}

TEST_F(RelayTest, TheLoopPollsOnlyWhilePairedAndAccessIsOnAndWakesAtOnce) {
  relay->idle_pause = std::chrono::minutes(10);  // only a wake-up can end the idle pause
  page.state->enabled = false;
  save_relay_credential(*relay, "dev");
  start_loop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fake.requests_to("next").empty());
  // Turning access on wakes the loop.
  page.state->wake_relay = [this] { wake_relay(*relay); };
  control_set_enabled(*page.state, true);
  EXPECT_GE(fake.wait_requests("next", 1).size(), 1u);
  // Polls that bring nothing come no faster than the least gap.
  relay->empty_gap = std::chrono::milliseconds(300);
  const size_t before = fake.wait_requests("next", 3).size();
  const auto start = std::chrono::steady_clock::now();
  fake.wait_requests("next", before + 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// A relayed call that the page does not answer still gets an answer posted.
TEST_F(RelayTest, AnUnansweredRelayedCallPostsTheTimeOut) {
  save_relay_credential(*relay, "dev");
  page.state->call_timeout = std::chrono::milliseconds(100);
  fake.script("next", {200, R"({"calls":[{"id":"q","method":"app.status"},{"method":"no.id"}]})", ""});
  start_loop();
  const auto answers = fake.wait_requests("answer", 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"({"answer":{"error":"Fennlow did not answer in time.","ok":false},"id":"q"})");
}

// A poll the service holds quiet for longer than the client's usual stall
// limit still brings its calls: only the poll's own limit ends it. The three
// limits keep their order (client stall 30 s < quiet 35 s < poll 40 s < relay
// stall 60 s); the test below shortens them so its wait is seconds.
TEST(RelayLimits, APollOutlastsTheClientsStallLimit) {
  const RelayState defaults;
  EXPECT_EQ(defaults.poll_limit, std::chrono::seconds(40));
  EXPECT_EQ(defaults.stall, std::chrono::seconds(60));
  EXPECT_GT(defaults.poll_limit, net::ClientSettings{}.stall_time);
  EXPECT_GT(defaults.stall, defaults.poll_limit);
}

TEST_F(RelayTest, AQuietPollLongerThanTheStallLimitStillBringsItsCall) {
  // Client stall 3 s < quiet 4 s < poll 12 s < relay stall 15 s.
  net::set_stall_time(std::chrono::seconds(3));
  relay->poll_limit = std::chrono::seconds(12);
  relay->stall = std::chrono::seconds(15);
  save_relay_credential(*relay, "dev");
  page.auto_answer = true;
  fake.script("next", {200, R"({"calls":[{"id":"late","method":"app.status"}]})", "", 4'000});
  start_loop();
  const auto answers = fake.wait_requests("answer", 1, std::chrono::seconds(90));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"({"answer":{"ok":true,"result":"app.status"},"id":"late"})");
}

// Disconnecting cuts the poll in flight at once (it would have brought a call
// seconds later) and has the service forget this computer with the old
// credential, so that the assistants paired with it are refused from then on.
TEST_F(RelayTest, DisconnectCutsThePollInFlightAndHasTheServiceForgetTheComputer) {
  save_relay_credential(*relay, "dev-old");
  page.auto_answer = true;
  fake.script("next", {200, R"({"calls":[{"id":"late","method":"project.new"}]})", "", 8'000});
  start_loop();
  const auto polls = fake.wait_requests("next", 1);
  ASSERT_EQ(polls.size(), 1u);
  // The poll says how much one answer may hold, so that the service never sends more.
  EXPECT_EQ(header_of(polls[0], "x-fennlow-batch-limit"), "8388608");

  const auto start = std::chrono::steady_clock::now();
  relay_disconnect(*relay);
  const auto forgotten = fake.wait_requests("devices", 1, std::chrono::seconds(6));
  ASSERT_EQ(forgotten.size(), 1u) << "the service was not told";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(forgotten[0].method, "DELETE");
  EXPECT_EQ(header_of(forgotten[0], "authorization"), "Bearer dev-old");
  EXPECT_FALSE(relay_credential(*relay).has_value());
  EXPECT_FALSE(fs::exists(relay->file));
  EXPECT_TRUE(page.taken().empty());
  EXPECT_EQ(fake.requests_to("next").size(), 1u);
}

// A batch's calls after the moment of disconnecting are not run.
TEST_F(RelayTest, CallsOfABatchAfterTheDisconnectAreNotRun) {
  save_relay_credential(*relay, "dev-old");
  page.auto_answer = true;
  fake.script("next", {200, R"({"calls":[{"id":"a","method":"app.status"},{"id":"b","method":"project.new"}]})", ""});
  auto deliver = page.state->deliver;
  page.state->deliver = [this, deliver](const Json& payload) {
    relay_disconnect(*relay);
    return deliver(payload);
  };
  start_loop();
  ASSERT_EQ(fake.wait_requests("devices", 1).size(), 1u);
  const auto taken = page.taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["method"], "app.status");
}

// The service cannot be reached to forget the computer: the loop asks again
// after its backoff rather than giving up.
TEST_F(RelayTest, ForgettingTheComputerIsAskedAgainUntilTheServiceAnswers) {
  save_relay_credential(*relay, "dev-old");
  relay->idle_pause = std::chrono::minutes(10);
  page.state->enabled = false;
  fake.script("devices", {-1, "", ""});
  start_loop();
  relay_disconnect(*relay);
  const auto asked = fake.wait_requests("devices", 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(header_of(asked[1], "authorization"), "Bearer dev-old");
}

// A code the service made in place of one it withdrew reaches the page as a
// poll brings it; one that a poll brings after the user disconnected does not.
TEST_F(RelayTest, AReplacedCodeAPollBringsReachesThePage) {
  std::mutex m;
  std::vector<Json> seen;
  relay->on_code = [&](const Json& code) {
    std::lock_guard lock(m);
    seen.push_back(code);
  };
  save_relay_credential(*relay, "dev");
  const Json replaced{{"code", "123456654321"}, {"expiresIn", 600}};
  fake.script("next", {200, dump_json(Json{{"calls", Json::array()}, {"code", replaced}}), ""});
  fake.script("next", {200, R"({"calls":[],"code":{"expiresIn":600}})", ""});
  fake.script("next", {200, R"({"calls":[],"code":"123456654321"})", ""});
  start_loop();
  fake.wait_requests("next", 4);
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], replaced);
}
