// The social feature's rules as tables: platforms and authorisation
// addresses, the retry layer's numbers and headers, error mapping, token
// answers and exchange bodies, and the answer readers.
#include <gtest/gtest.h>

#include <thread>

#include "net/loopback.h"
#include "social/accounts/account_commands.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/posts/post_requests.h"
#include "social/readers.h"
#include "social/retry.h"
#include "tests/test_support.h"

namespace fennlow::social {
namespace {

using namespace std::chrono_literals;

// Cuts the address at the first question mark and lets the loopback parser split the rest, so the
// tests read names and values decoded and in the order sent. An address without a question mark
// goes in as an empty query.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  const auto q = url.find('?');
  return parse_loopback_request(q == std::string::npos ? "" : url.substr(q + 1));
}

TEST(SocialPlatforms, NamesAndConfiguredFollowTheBuild) {
  const char* vars[] = {"FENNLOW_GOOGLE_CLIENT_ID", "FENNLOW_TIKTOK_CLIENT_KEY", "FENNLOW_INSTAGRAM_APP_ID",
                        "FENNLOW_FACEBOOK_APP_ID",  "FENNLOW_X_CLIENT_ID",       "FENNLOW_LINKEDIN_CLIENT_ID"};
  // The overrides are held in a vector so that all six variables stay unset for the whole test.
  // Without that, a client id in the developer's own environment would turn a configured flag to
  // true.
  std::vector<std::unique_ptr<test::ScopedEnv>> none;
  for (const char* v : vars) none.push_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
  const Json providers = providers_json();
  ASSERT_EQ(providers.size(), 6u);
  const char* names[][2] = {{"youtube", "YouTube"},   {"tiktok", "TikTok"}, {"instagram", "Instagram"},
                            {"facebook", "Facebook"}, {"x", "X"},           {"linkedin", "LinkedIn"}};
  // Row i of the names, entry i of providers_json and kPlatforms[i] must be the same network, so a
  // reordering in one place fails here.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(providers[i], (Json{{"platform", names[i][0]}, {"name", names[i][1]}, {"configured", false}}));
    EXPECT_EQ(platform_from_name(names[i][0]), kPlatforms[i]);
  }
  // The lookup takes exact stored names: a capital letter, a leading space, an empty string and an
  // unknown name are each refused.
  for (const char* bad : {"YouTube", " youtube", "", "twitter"}) EXPECT_FALSE(platform_from_name(bad)) << bad;
  // A blank client id is no client id.
  test::ScopedEnv blank("FENNLOW_X_CLIENT_ID", std::string("  "));
  EXPECT_FALSE(platform_client_id(platform_config(Platform::x)));
  test::ScopedEnv set("FENNLOW_LINKEDIN_CLIENT_ID", std::string("li-app"));
  EXPECT_EQ(platform_client_id(platform_config(Platform::linkedin)), "li-app");
}

TEST(SocialPlatforms, AuthorisationAddressesPerNetwork) {
  // The names are compared as an ordered list, so a moved parameter fails as surely as a missing
  // one. An empty scope means the scope is not compared in the loop.
  struct Case {
    Platform platform;
    std::vector<std::string> names;
    std::string scope;
    bool issuer;
  };
  const Case cases[] = {
      {Platform::youtube,
       {"client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
        "access_type", "prompt", "include_granted_scopes"},
       "",
       true},
      {Platform::tiktok,
       {"client_key", "response_type", "redirect_uri", "scope", "state"},
       "user.info.basic,video.upload,video.publish,video.list",
       false},
      {Platform::instagram,
       {"client_id", "response_type", "redirect_uri", "scope", "state", "enable_fb_login", "force_authentication"},
       "instagram_business_basic,instagram_business_content_publish,instagram_business_manage_insights",
       false},
      {Platform::facebook,
       {"client_id", "response_type", "redirect_uri", "scope", "state"},
       "pages_show_list,pages_read_engagement,pages_manage_posts,read_insights,publish_video,business_management",
       false},
      {Platform::x,
       {"client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method"},
       "tweet.read tweet.write users.read media.write offline.access",
       false},
      {Platform::linkedin,
       {"client_id", "response_type", "redirect_uri", "scope", "state"},
       "openid profile w_member_social",
       false},
  };
  for (const auto& c : cases) {
    const auto config = platform_config(c.platform);
    // Every network is handed the same code challenge, yet only the YouTube and X rows list
    // code_challenge. The others must drop it, so the platform's config decides whether it is
    // sent, not the caller.
    const std::string url =
        authorize_address(config, "app id", "http://127.0.0.1:5/callback", "5.state", pkce_challenge("verifier"));
    const auto pairs = query_pairs(url);
    std::vector<std::string> names;
    for (const auto& p : pairs) names.push_back(p.first);
    EXPECT_EQ(names, c.names) << stored_name(c.platform);
    // The id comes first in all six lists, under client_key for TikTok. Its space must survive
    // encoding and decoding.
    EXPECT_EQ(pairs[0].second, "app id");
    if (!c.scope.empty()) {
      EXPECT_EQ(pairs[3].second, c.scope);
    }
    EXPECT_EQ(!config.issuer.empty(), c.issuer);
    // Of the six networks, X alone has a token path in its config.
    EXPECT_EQ(config.token_path.has_value(), c.platform == Platform::x);
  }
  // Commas and spaces as the address carries them.
  EXPECT_NE(authorize_address(platform_config(Platform::tiktok), "k", "r", "s", std::nullopt)
                .find("scope=user.info.basic%2Cvideo.upload%2C"),
            std::string::npos);
  // Spaces in a scope travel as plus signs and commas as %2C. The closing ampersand in the
  // searched text proves that the scope ends there and that another parameter follows.
  EXPECT_NE(authorize_address(platform_config(Platform::linkedin), "k", "r", "s", std::nullopt)
                .find("scope=openid+profile+w_member_social&"),
            std::string::npos);
  const auto yt = query_pairs(authorize_address(platform_config(Platform::youtube), "k", "r", "s", "c"));
  const auto scopes = platform_config(Platform::youtube).scopes;
  // YouTube's row left its scope empty, so it is checked here against the config: three scopes
  // joined by single spaces.
  EXPECT_EQ(yt[3].second, scopes[0] + " " + scopes[1] + " " + scopes[2]);
  EXPECT_TRUE(scopes[2].ends_with("/auth/yt-analytics.readonly"));
  // Counting from zero, position 6 in YouTube's list is code_challenge_method.
  EXPECT_EQ(yt[6].second, "S256");
}

TEST(SocialRetry, StatusClasses) {
  // The edges matter most here: 308 counts as ok while 301 fails, and 501 is final although 500,
  // 502, 503 and 504 are tried again.
  const std::pair<uint16_t, StatusClass> cases[] = {
      {200, StatusClass::ok},    {299, StatusClass::ok},           {308, StatusClass::ok},    {408, StatusClass::retry},
      {500, StatusClass::retry}, {502, StatusClass::retry},        {503, StatusClass::retry}, {504, StatusClass::retry},
      {501, StatusClass::fail},  {429, StatusClass::rate_limited}, {401, StatusClass::auth},  {404, StatusClass::fail},
      {301, StatusClass::fail},
  };
  for (const auto& [status, cls] : cases) EXPECT_EQ(classify_status(status), cls) << status;
}

TEST(SocialRetry, BackoffDelays) {
  const RetryPolicy p;
  // The wait doubles with each try from a base of 800 ms, and jitter scales it between half and
  // all of that. Try 0 gives 400 to 800 ms, and try 4 gives 800 × 16 = 12,800 ms at full jitter.
  EXPECT_EQ(backoff_delay(p, 0, 1.0), 800ms);
  EXPECT_EQ(backoff_delay(p, 0, 0.0), 400ms);
  EXPECT_EQ(backoff_delay(p, 4, 1.0), 12'800ms);
  EXPECT_EQ(backoff_delay(p, 7, 1.0), 60s);  // capped
  // Try 7 would already be 102,400 ms and is held at 60 s. A huge try number must end at the same
  // cap and not overflow while doubling.
  EXPECT_EQ(backoff_delay(p, 4'000'000'000u, 1.0), 60s);
  EXPECT_EQ(backoff_delay(p, 1, 7.0), 1'600ms);  // jitter clamped
  // The value is random, so the test samples it fifty times and checks the range alone.
  for (int i = 0; i < 50; ++i) {
    const double j = random_jitter();
    EXPECT_GE(j, 0.0);
    EXPECT_LE(j, 1.0);
  }
}

TEST(SocialRetry, RetryAfterReadings) {
  const int64_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  // Holds the two header values a server may send, and the wait in seconds they should give. No
  // expected value means that neither header could be read.
  struct Case {
    std::optional<std::string> retry_after, reset;
    std::optional<uint64_t> expected;
  };
  // Retry-After is read first, as whole seconds or as a GMT date, and the reset time is used when
  // that fails. 22:15:20 is 120 s after now, and a past moment gives 0, not a negative wait. The
  // word GMT and the month name must match in case, and a date needs its seconds. The lowest int64
  // reset must give 0 too, though subtracting now from it would overflow.
  const Case cases[] = {
      {"120", std::nullopt, 120},
      {" +7 ", std::nullopt, 7},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"Tue, 14 Nov 2023 22:15:20 GMT", std::nullopt, 120},
      {"Tue,   14 Nov 2023 22:13:20 GMT", std::nullopt, 0},
      {"Mon, 01 Jan 2001 00:00:00 GMT", std::nullopt, 0},           // past
      {"Tue, 14 Nov 2023 22:15:20", std::to_string(now + 30), 30},  // five parts: the reset
      {"Tue, 14 Nov 2023 22:15:20 gmt", std::nullopt, std::nullopt},
      {"Tue, 14 Foo 2023 22:15:20 GMT", std::nullopt, std::nullopt},
      {"Tue, 14 nov 2023 22:15:20 GMT", std::nullopt, std::nullopt},
      {"Tue, 14 Nov 2023 22:15 GMT", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"soon", "+" + std::to_string(now + 9), 9},
      {std::nullopt, std::to_string(now - 100), 0},
      {std::nullopt, "-1", 0},
      {std::nullopt, "12.5", std::nullopt},
      {std::nullopt, "-9223372036854775808", 0},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after_delay(c.retry_after, c.reset, now), c.expected)
        << c.retry_after.value_or("-") << " / " << c.reset.value_or("-");
  }
}

TEST(SocialRetry, HeaderTextAndRateLimitWaits) {
  // The header name appears twice in different case: the lookup ignores case and takes the first
  // match. A value with bytes outside ASCII counts as absent, while a tab is accepted.
  const Headers h{{"Retry-After", "5"}, {"retry-after", "9"}, {"x-odd", "caf\xC3\xA9"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(header_text(h, "retry-after"), "5");
  EXPECT_EQ(header_text(h, "x-odd"), std::nullopt);
  EXPECT_EQ(header_text(h, "x-tab"), "a\tb");
  EXPECT_EQ(header_text(h, "missing"), std::nullopt);
  const RetryPolicy p;
  // With no time from the server, the wait is the longer of 3.2 s and the back-off: 1 s becomes
  // 3.2 s, and 5 s stays.
  EXPECT_EQ(rate_limit_wait(p, std::nullopt, 1s), std::chrono::nanoseconds(3'200ms));
  EXPECT_EQ(rate_limit_wait(p, std::nullopt, 5s), std::chrono::nanoseconds(5s));
  EXPECT_EQ(rate_limit_wait(p, 120, 1s), std::chrono::nanoseconds(120s));
  EXPECT_EQ(rate_limit_wait(p, 900, 1s), std::chrono::nanoseconds(900s));
  // A server may ask for up to 900 s. One second more gives no wait at all, which tells the caller
  // to stop trying.
  EXPECT_EQ(rate_limit_wait(p, 901, 1s), std::nullopt);
  // A server asking for 0 s doesn't cut the back-off short, so the longer of the two still
  // applies.
  EXPECT_EQ(rate_limit_wait(p, 0, 2s), std::chrono::nanoseconds(2s));
}

// A scripted transport: each try takes the next outcome.
struct Script {
  // Must hold at least one outcome, as the index below is taken from size minus one. The last
  // outcome repeats once the list runs out.
  std::vector<Result<Answer>> outcomes;
  // Says for each try whether the request got as far as the server. Tries beyond the end of the
  // list count as not reached.
  std::vector<bool> reached;
  size_t tries = 0;
  RequestMaker maker() {
    // The maker keeps a pointer to this Script, so the Script must stay in place and outlive every
    // call made through it.
    return [this](const std::shared_ptr<CancelSignal>&, bool& r) {
      // Holding the index at the last outcome lets a single status(500) serve all six tries, while
      // the counter still goes up each time.
      const size_t i = std::min(tries, outcomes.size() - 1);
      r = i < reached.size() && reached[i];
      ++tries;
      return outcomes[i];
    };
  }
};

Answer status(uint16_t s, Headers h = {}) { return Answer{s, std::move(h), ""}; }

TEST(SocialRetry, TriesPerAnswer) {
  // Waits of a few milliseconds keep the rows with six tries quick. Only the delays are changed
  // here.
  RetryPolicy quick;
  quick.base = 1ms;
  quick.cap = 4ms;
  struct Case {
    const char* name;
    std::vector<Result<Answer>> outcomes;
    std::vector<bool> reached;
    Resend resend;
    // Counts every request sent, the first included, so 1 means no retry.
    size_t tries;
    std::optional<uint16_t> final_status;  // none: network
  };
  const AppError net = AppError::of(ErrorKind::Network);
  // This error and the refused link in the table are both made by AppError::invalid and differ
  // only in their words, yet one is retried and the other is final. The choice therefore hangs on
  // this exact sentence, so change it here and in the code that raises it together.
  const AppError broken_body = AppError::invalid("The download didn't finish.");
  // The exchange rows cover requests that must not run twice, since an authorisation code can be
  // used once. They are sent again after 408, 429, a 503 that carries Retry-After, or a failure
  // before the request got out. A 500, a 502 or a plain 503 leaves it unclear what the server did,
  // so those are sent once. The 429 asking for 901 s is past the 900 s limit and comes back at
  // once.
  const Case cases[] = {
      {"501 is final", {status(501)}, {}, Resend::usual, 1, 501},
      {"308 is ok", {status(308)}, {}, Resend::usual, 1, 308},
      {"401 is final", {status(401)}, {}, Resend::usual, 1, 401},
      {"500 to the sixth try", {status(500)}, {}, Resend::usual, 6, 500},
      {"408 then ok", {status(408), status(200)}, {}, Resend::usual, 2, 200},
      {"504 then ok", {status(504), status(504), status(201)}, {}, Resend::usual, 3, 201},
      {"429 without headers", {status(429), status(200)}, {}, Resend::usual, 2, 200},
      {"429 asking too long", {status(429, {{"retry-after", "901"}})}, {}, Resend::usual, 1, 429},
      {"429 on the sixth try", {status(429, {{"retry-after", "0"}})}, {}, Resend::usual, 6, 429},
      {"transport failures", {net}, {}, Resend::usual, 6, std::nullopt},
      {"a broken body is retried", {broken_body, status(200)}, {}, Resend::usual, 2, 200},
      {"a refused link is final", {AppError::invalid("That link isn't allowed.")}, {}, Resend::usual, 1, std::nullopt},
      {"exchange: 502 sent once", {status(502)}, {}, Resend::only_when_nothing_done, 1, 502},
      {"exchange: 500 sent once", {status(500)}, {}, Resend::only_when_nothing_done, 1, 500},
      {"exchange: 503 without Retry-After", {status(503)}, {}, Resend::only_when_nothing_done, 1, 503},
      {"exchange: 503 with Retry-After",
       {status(503, {{"retry-after", "0"}}), status(200)},
       {},
       Resend::only_when_nothing_done,
       2,
       200},
      {"exchange: 408 again", {status(408), status(200)}, {}, Resend::only_when_nothing_done, 2, 200},
      {"exchange: 429 again", {status(429), status(200)}, {}, Resend::only_when_nothing_done, 2, 200},
      {"exchange: unsent failure again", {net, status(200)}, {false}, Resend::only_when_nothing_done, 2, 200},
      {"exchange: sent failure once", {net, status(200)}, {true}, Resend::only_when_nothing_done, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new Script per row starts the count of tries at zero.
    Script s{c.outcomes, c.reached};
    auto answer = send_with_retry(quick, s.maker(), nullptr, c.resend);
    EXPECT_EQ(s.tries, c.tries) << c.name;
    // A refusal such as 500 after six tries is still an answer and comes back as a successful
    // result holding that status. An error means that no usable answer arrived, and its kind must
    // be Network, even for the refused link.
    if (c.final_status) {
      ASSERT_TRUE(answer.ok()) << c.name;
      EXPECT_EQ(answer->status, *c.final_status) << c.name;
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().kind, ErrorKind::Network) << c.name;
    }
  }
}

TEST(SocialRetry, AStopEndsAWaitAtOnce) {
  // The byte written to the signal picks the reason: 1 pauses and 2 cancels. Closing the signal
  // without a byte counts as a cancel.
  struct Case {
    uint8_t value;
    bool close;
    ErrorKind kind;
  };
  for (const auto& c :
       {Case{1, false, ErrorKind::Paused}, Case{2, false, ErrorKind::Cancelled}, Case{0, true, ErrorKind::Cancelled}}) {
    StopSignal signal;
    const auto start = std::chrono::steady_clock::now();
    // The 50 ms delay gives the wait below time to begin, so the signal has to wake a sleeper and
    // isn't merely found already set.
    std::thread writer([&] {
      std::this_thread::sleep_for(50ms);
      c.close ? signal.close() : signal.write(c.value);
    });
    auto reason = sleep_unless_stopped(600s, &signal);
    // The join comes before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    writer.join();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->kind, c.kind);
    // The wait asked for is 600 s, so finishing within 30 s proves it was cut short and still
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  // A signal that already asks to stop sends nothing.
  StopSignal paused;
  paused.write(1);
  Script s{{status(200)}};
  EXPECT_EQ(send_with_retry(RetryPolicy{}, s.maker(), &paused).error().kind, ErrorKind::Paused);
  // The signal is checked before the first request, so the maker is never called.
  EXPECT_EQ(s.tries, 0u);
  // A stop during the back-off ends the call without another try.
  StopSignal cancel;
  Script busy{{status(503)}};
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    cancel.write(2);
  });
  RetryPolicy slow;  // 0.4 to 0.8 s before the second try
  // With a base of 10 s the first back-off lasts at least 5 s, so the cancel at 50 ms falls well
  // inside it.
  slow.base = 10s;
  EXPECT_EQ(send_with_retry(slow, busy.maker(), &cancel).error().kind, ErrorKind::Cancelled);
  writer.join();
  EXPECT_EQ(busy.tries, 1u);
}

TEST(SocialErrors, MappingOfRefusals) {
  // For Reconnect the text is just the network's display name. For Platform it is the whole
  // sentence shown to the user.
  struct Case {
    Platform p;
    uint16_t status;
    std::string body;
    ErrorKind kind;
    std::string text;
  };
  const std::string long_text(200, 'a');
  // A 401 means reconnect whatever the body says, and so do some error codes that arrive with 400.
  // A 429 ignores the server's words. Otherwise the first message that isn't blank is quoted: an
  // errors entry goes before the title, and an empty errors list falls through to it. Control
  // characters are dropped, closing dots become one full stop, and 200 letters are cut to 160.
  const Case cases[] = {
      {Platform::youtube, 401, "{}", ErrorKind::Reconnect, "YouTube"},
      {Platform::tiktok, 401, "not json", ErrorKind::Reconnect, "TikTok"},
      {Platform::facebook, 400, R"({"error":{"code":190,"message":"Expired."}})", ErrorKind::Reconnect, "Facebook"},
      {Platform::x, 400, R"({"error":"invalid_grant"})", ErrorKind::Reconnect, "X"},
      {Platform::tiktok, 400, R"({"error":{"code":"access_token_expired"}})", ErrorKind::Reconnect, "TikTok"},
      {Platform::facebook, 400, R"({"error":{"message":"Bad thing."}})", ErrorKind::Platform,
       "Facebook said: Bad thing."},
      {Platform::instagram, 400, R"({"error":{"message":"Ends in dots..."}})", ErrorKind::Platform,
       "Instagram said: Ends in dots."},
      {Platform::linkedin, 403, "", ErrorKind::Platform, "LinkedIn didn't allow that."},
      {Platform::linkedin, 403, R"({"message":"No scope"})", ErrorKind::Platform,
       "LinkedIn didn't allow that: No scope."},
      {Platform::x, 429, R"({"detail":"Too many"})", ErrorKind::Platform,
       "X asked Fennlow to slow down. Try again in a few minutes."},
      {Platform::youtube, 500, "<html>", ErrorKind::Platform, "YouTube didn't accept that (500)."},
      {Platform::x, 400, R"({"errors":[{"message":"First"}],"title":"T"})", ErrorKind::Platform, "X said: First."},
      {Platform::x, 400, R"({"errors":[],"title":"Title"})", ErrorKind::Platform, "X said: Title."},
      {Platform::x, 400, R"({"message":"   ","detail":"Second"})", ErrorKind::Platform, "X said: Second."},
      {Platform::youtube, 400, R"({"message":"a\tb\nc"})", ErrorKind::Platform, "YouTube said: abc."},
      {Platform::youtube, 400, R"({"message":")" + long_text + R"("})", ErrorKind::Platform,
       "YouTube said: " + std::string(160, 'a') + "."},
  };
  for (const auto& c : cases) {
    // Bodies that are empty, HTML or plain text go through the same parser, which must hand back
    // something the mapping can search without finding a message.
    const AppError e = platform_http_error(c.p, c.status, parse_json_body(c.body));
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(e.text, c.text) << c.body;
  }
}

TEST(SocialErrors, TikTokEnvelope) {
  // TikTok can report a failure inside a 200 answer, so the code in the body decides along with
  // the status. The code "ok" or a missing error passes on a 2xx status, but "ok" with 500 is
  // still a failure.
  EXPECT_TRUE(tiktok_error_message(parse_json_body(R"({"error":{"code":"ok"},"data":{}})"), 200).ok());
  EXPECT_TRUE(tiktok_error_message(parse_json_body(R"({"data":{}})"), 204).ok());
  struct Case {
    uint16_t status;
    std::string body;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {200, R"({"error":{"code":"rate_limit_exceeded"}})", ErrorKind::Platform,
       "TikTok asked Fennlow to slow down. Try again in a few minutes."},
      {200, R"({"error":{"code":"privacy_level_option_mismatch"}})", ErrorKind::Platform,
       "That privacy choice isn't open to this account. Choose another."},
      {200, R"({"error":{"code":"scope_not_authorized"}})", ErrorKind::Reconnect, "TikTok"},
      {500, R"({"error":{"code":"ok"}})", ErrorKind::Platform, "TikTok didn't accept that (500)."},
      {400, R"({"error":{"code":"odd","message":"Odd thing"}})", ErrorKind::Platform, "TikTok said: Odd thing."},
  };
  for (const auto& c : cases) {
    auto r = tiktok_error_message(parse_json_body(c.body), c.status);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    EXPECT_EQ(r.error().text, c.text) << c.body;
  }
}

TEST(SocialTokens, TokenAnswers) {
  // The read flag says whether an access token was found. A lifetime that can't be read doesn't
  // spoil the answer and is simply left out.
  struct Case {
    std::string body;
    bool read;
    std::optional<int64_t> expires_in;
    std::optional<std::string> refresh;
  };
  // The token may sit at the top or under data, and a top-level value that isn't text is passed
  // over for the nested one. Lifetimes may be whole numbers or text with a sign, but fractions and
  // exponents are not read. An empty refresh token counts as none.
  const Case cases[] = {
      {R"({"access_token":"a","expires_in":3600,"refresh_token":"r"})", true, 3600, "r"},
      {R"({"data":{"access_token":"a","expires_in":"+86400"}})", true, 86400, std::nullopt},
      {R"({"access_token":"a","expires_in":"-5","refresh_token":""})", true, -5, std::nullopt},
      {R"({"access_token":"a","expires_in":12.5})", true, std::nullopt, std::nullopt},
      {R"({"access_token":"a","expires_in":"12.5"})", true, std::nullopt, std::nullopt},
      {R"({"access_token":"a","expires_in":"1e3"})", true, std::nullopt, std::nullopt},
      {R"({"access_token":""})", false, std::nullopt, std::nullopt},
      {R"({"access_token":5,"data":{"access_token":"b"}})", true, std::nullopt, std::nullopt},
      {R"({"data":{}})", false, std::nullopt, std::nullopt},
      {"[]", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_token_response(parse_json_body(c.body));
    ASSERT_EQ(r.has_value(), c.read) << c.body;
    // Rows without a token end here, as there is nothing to look into.
    if (!r) continue;
    EXPECT_EQ(r->expires_in, c.expires_in) << c.body;
    EXPECT_EQ(r->refresh_token, c.refresh) << c.body;
  }
  const int64_t now = 1'000;
  SocialTokenResponse t{std::nullopt, "new", std::nullopt, Json::object()};
  // An answer without a refresh token keeps the old one, since losing it would force the user to
  // sign in again. A new one replaces it, as "rotated" shows below.
  EXPECT_EQ(credential_from_token_response(t, now, "old").refresh_token, "old");
  EXPECT_EQ(credential_from_token_response(t, now, "old").expires_at, 0u);
  t.expires_in = 0;
  // An expiry of 0 stands for unknown, and a lifetime of 0 s is stored the same way as a missing
  // one.
  EXPECT_EQ(credential_from_token_response(t, now, std::nullopt).expires_at, 0u);
  t.expires_in = 99'999'999;
  // Lifetimes are capped at 34,560,000 s, which is 400 days, so 99,999,999 s is cut to that before
  // now is added.
  EXPECT_EQ(credential_from_token_response(t, now, std::nullopt).expires_at, 1'000u + 34'560'000u);
  t.expires_in = 60;
  t.refresh_token = "rotated";
  EXPECT_EQ(credential_from_token_response(t, now, "old").refresh_token, "rotated");
  EXPECT_EQ(credential_from_token_response(t, now, "old").expires_at, 1'060u);
}

TEST(SocialTokens, StoredFormsAndExchangeBodies) {
  Credential c{"acc", "ref", 42, std::nullopt};
  // The stored text is compared exactly, so the order of the fields is fixed, and absent values
  // are left out instead of being written as null.
  EXPECT_EQ(write_credential_json(c), R"({"access_token":"acc","refresh_token":"ref","expires_at":42})");
  c.refresh_token.reset();
  c.user_token = "person";
  EXPECT_EQ(write_credential_json(c), R"({"access_token":"acc","expires_at":42,"user_token":"person"})");
  // Unknown fields are ignored and a missing expiry reads as 0, but a stored credential without an
  // access token is refused.
  auto back = parse_credential(R"({"access_token":"a","other":1})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expires_at, 0u);
  EXPECT_FALSE(back->refresh_token);
  EXPECT_FALSE(parse_credential(R"({"refresh_token":"r"})"));
  EXPECT_FALSE(parse_credential("not json"));

  EXPECT_EQ(relay_token_body({{"grant_type", "refresh_token"}, {"refresh_token", "r"}}),
            R"({"grant_type":"refresh_token","refresh_token":"r"})");
  // The relay's body leaves out client_id and sorts its keys by name, whatever order the pairs
  // came in.
  EXPECT_EQ(relay_token_body({{"grant_type", "authorization_code"},
                              {"code", "c"},
                              {"redirect_uri", "u"},
                              {"client_id", "id"},
                              {"code_verifier", "v"}}),
            R"({"code":"c","code_verifier":"v","grant_type":"authorization_code","redirect_uri":"u"})");
}

TEST(SocialTokens, WhenATokenIsDue) {
  // This must stay a compile-time constant: sums such as now + 60 are narrowed to uint64_t inside
  // braces, which C++ allows only for constants that fit.
  const int64_t now = 1'000'000;
  struct Case {
    Platform p;
    std::string token;
    uint64_t expires_at;
    bool due;
  };
  // An empty token is always due, while an unknown expiry never makes a token due by itself.
  // YouTube's margin is 60 s and includes its edge: 60 s left is due, 61 s is not. Instagram's is
  // 604,800 s, seven days, and leaves its edge out: exactly seven days left is not yet due, one
  // second less is.
  const Case cases[] = {
      {Platform::youtube, "t", 0, false},
      {Platform::youtube, "", 0, true},
      {Platform::youtube, "t", now + 60, true},
      {Platform::youtube, "t", now + 61, false},
      {Platform::instagram, "t", now + 604'800, false},
      {Platform::instagram, "t", now + 604'799, true},
      {Platform::instagram, "t", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(credential_due(Credential{c.token, std::nullopt, c.expires_at, std::nullopt}, c.p, now), c.due)
        << stored_name(c.p) << " " << c.expires_at;
  }
}

TEST(SocialReaders, Timestamps) {
  const int64_t day = days_from_civil(2024, 1, 2) * 86'400;
  struct Case {
    std::string text;
    std::optional<int64_t> expected;
  };
  // The offset is subtracted to reach UTC, so 03:04:05+01:30 becomes 01:34:05, and fractions of a
  // second are dropped. A time without a zone is read as UTC. Missing seconds, an unknown zone
  // letter, an offset without minutes and a stray letter in the year all give nothing.
  const Case cases[] = {
      {"2024-01-02T03:04:05.678+01:30", day + 1 * 3600 + 34 * 60 + 5},
      {"2024-01-02T03:04:05Z", day + 3 * 3600 + 4 * 60 + 5},
      {"2024-01-02 03:04:05", day + 3 * 3600 + 4 * 60 + 5},
      {"  2024-01-02T03:04:05z  ", day + 3 * 3600 + 4 * 60 + 5},
      {"2024-01-02T03:04:05-0100", day + 4 * 3600 + 4 * 60 + 5},
      {"2024-01-02T03:04", std::nullopt},
      {"2024-01-02T03:04:05X", std::nullopt},
      {"2024-01-02T03:04:05+01", std::nullopt},
      {"20x4-01-02T03:04:05Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.expected) << c.text;
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // Counting 10,957 days to the start of 2000, then 31 and 29, gives 11,017, so the leap day is
  // included.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  // Dates before year 0 must not be rounded towards zero. Year 0 starts at day -719,528 and year
  // -1 has 365 days, which gives -719,893.
  EXPECT_EQ(days_from_civil(-1, 1, 1), -719'893);
}

TEST(SocialReaders, TikTokXAndLinkedInItems) {
  auto tiktok = parse_tiktok_videos(parse_json_body(R"({"data":{"videos":[
      {"id":123,"title":"","video_description":")" + std::string(200, 'd') +
                                                    R"(","width":720,"height":1280,
       "create_time":1700000000,"duration":12.5,"view_count":10,"like_count":-1,"share_url":"https://t/1"},
      {"title":"no id"},
      {"id":"abc","title":"Wide","width":1920,"height":1080}]}})"));
  // The video without an id is dropped. The one with a numeric id stays, and its id turns into
  // text.
  ASSERT_EQ(tiktok.size(), 2u);
  EXPECT_EQ(tiktok[0].remote_id, "123");
  // An empty title falls back to the description, cut from 200 letters to 120.
  EXPECT_EQ(tiktok[0].title, std::string(120, 'd'));
  EXPECT_EQ(tiktok[0].vertical, true);
  EXPECT_EQ(tiktok[0].published_at, 1'700'000'000);
  EXPECT_EQ(tiktok[0].duration, 12.5);
  EXPECT_EQ(tiktok[0].numbers.views, 10u);
  // A negative count is treated as unknown, not as zero.
  EXPECT_FALSE(tiktok[0].numbers.likes);
  EXPECT_EQ(tiktok[1].vertical, false);

  const Json x = parse_json_body(R"({"data":[
      {"id":"1","text":"video","attachments":{"media_keys":["m1"]},"created_at":"2024-01-02T03:04:05.000Z",
       "public_metrics":{"like_count":3,"retweet_count":2,"quote_count":1,"bookmark_count":4},
       "non_public_metrics":{"impression_count":99}},
      {"id":"2","text":"photo","attachments":{"media_keys":["m2"]}},
      {"id":"3","text":"known photo","attachments":{"media_keys":["m2"]},"public_metrics":{"quote_count":5}}],
      "includes":{"media":[{"media_key":"m1","type":"video","duration_ms":1500,"preview_image_url":"https://p/1"},
                           {"media_key":"m2","type":"photo"}]}})");
  // A post is kept if it carries a video or if its id is in the known set. Post 2 is a photo
  // nobody listed and goes, while post 3 has the same photo but is known. Leading @ signs are
  // stripped from the handle before it goes into the link.
  auto tweets = parse_x_tweets(x, {"3"}, "@@maker");
  ASSERT_EQ(tweets.size(), 2u);
  EXPECT_EQ(tweets[0].remote_id, "1");
  EXPECT_TRUE(tweets[0].url->ends_with("/maker/status/1"));
  EXPECT_EQ(tweets[0].numbers.views, 99u);
  // Shares are retweets plus quotes, here 2 + 1. Post 3 has quotes but no retweet count, so its
  // total stays unknown.
  EXPECT_EQ(tweets[0].numbers.shares, 3u);
  EXPECT_EQ(tweets[0].numbers.saves, 4u);
  EXPECT_EQ(tweets[0].duration, 1.5);
  EXPECT_EQ(tweets[0].published_at, days_from_civil(2024, 1, 2) * 86'400 + 11'045);
  EXPECT_EQ(tweets[1].remote_id, "3");
  EXPECT_FALSE(tweets[1].numbers.shares);  // no retweet count
  // Without a handle the link uses /i/ in its place, and with no known ids the video post still
  // comes first.
  EXPECT_TRUE(parse_x_tweets(x, {}, std::nullopt)[0].url->ends_with("/i/status/1"));

  auto linkedin = parse_linkedin_post(parse_json_body(R"({"elements":[
      {"id":"urn:li:share:1","content":{"media":{"id":"urn:li:video:9","title":"Clip"}},"publishedAt":1700000000999},
      {"id":"urn:li:share:2","commentary":"text only","createdAt":5},
      {"id":"urn:li:ugcPost:3","commentary":"known","createdAt":2500}]})"),
                                      {"urn:li:ugcPost:3"});
  // LinkedIn follows the same rule: the video and the known post stay, and the unlisted text post
  // goes.
  ASSERT_EQ(linkedin.size(), 2u);
  EXPECT_EQ(linkedin[0].title, "Clip");
  EXPECT_EQ(linkedin[0].published_at, 1'700'000'000);
  EXPECT_TRUE(linkedin[0].url->ends_with("/feed/update/urn:li:share:1"));
  // LinkedIn's times are in milliseconds and are cut to whole seconds, so 2500 gives 2. This post
  // has no publishedAt, so createdAt is used.
  EXPECT_EQ(linkedin[1].published_at, 2);
  // Shares and other posts are kept apart by the kind named in their id: urn:li:share goes to the
  // first part and urn:li:ugcPost to the second.
  const auto [shares, others] = split_linkedin_posts(linkedin);
  EXPECT_EQ(percent_encode(shares), "urn%3Ali%3Ashare%3A1");
  EXPECT_EQ(others.size(), 1u);
  const auto stats = parse_linkedin_share_statistics(
      parse_json_body(R"({"impressionCount":7,"uniqueImpressionsCount":5,"likeCount":"2","shareCount":1})"));
  EXPECT_EQ(stats.views, 7u);
  EXPECT_EQ(stats.reach, 5u);
  // A count sent as text is not read, so the likes stay unknown.
  EXPECT_FALSE(stats.likes);
  // Negative and non-numeric members are skipped, which leaves 3 + 4.
  EXPECT_EQ(sum_json_counts(parse_json_body(R"({"a":3,"b":4,"c":-1,"d":"x"})")), 7u);
}

TEST(SocialRequests, AddressesQueriesAndTokens) {
  SocialNet net;
  // Short made-up origins keep the expected addresses readable. The Graph origins already include
  // their version, while the /2 in X's paths is added by the request builders.
  net.origins.tiktok_api = "https://tt";
  net.origins.instagram_graph = "https://ig/v23.0";
  net.origins.facebook_graph = "https://fb/v23.0";
  net.origins.x_api = "https://x";
  net.origins.linkedin_api = "https://li";
  const QueryPairs x_fields{{"tweet.fields", "public_metrics,created_at,attachments"}};
  struct Case {
    SocialRequest request;
    std::string url;
    // False for Instagram and Facebook, whose token travels in the query as access_token and not
    // in an authorization header.
    bool bearer;
    bool linkedin;
  };
  // Addresses are compared whole, so the order of the parameters counts. The caller's X fields go
  // before max_results in one request and after ids in the other. The query for share statistics
  // is passed through as given, not encoded again.
  const Case cases[] = {
      {get_tiktok_videos(net, "T", "https://tt/v2/video/list/", Json{{"max_count", 20}}),
       "https://tt/v2/video/list/?fields=id%2Ctitle%2Cvideo_description%2Ccover_image_url%2Cshare_url%2Ccreate_time%2C"
       "duration%2Cheight%2Cwidth%2Cview_count%2Clike_count%2Ccomment_count%2Cshare_count",
       true, false},
      {get_instagram_media(net, "T", "178"),
       "https://ig/v23.0/178/media?fields=id%2Ccaption%2Cmedia_type%2Cmedia_product_type%2Cthumbnail_url%2Cpermalink%2C"
       "timestamp%2Clike_count%2Ccomments_count&limit=25&access_token=T",
       false, false},
      {get_instagram_insights(net, "T", "m1"),
       "https://ig/v23.0/m1/insights?metric=views%2Creach%2Clikes%2Ccomments%2Csaved%2Cshares&access_token=T", false,
       false},
      {get_facebook_videos(net, "T", "p1"),
       "https://fb/v23.0/p1/videos?fields=id%2Ctitle%2Cdescription%2Cpermalink_url%2Cpicture%2Ccreated_time%2Clength"
       "&limit=25&access_token=T",
       false, false},
      {get_facebook_video_insights(net, "T", "v1"), "https://fb/v23.0/v1/video_insights?access_token=T", false, false},
      {get_x_tweets(net, "T", "42", x_fields),
       "https://x/2/users/42/tweets?tweet.fields=public_metrics%2Ccreated_at%2Cattachments&max_results=20", true,
       false},
      {get_x_tweet_metrics(net, "T", {"1", "2"}, x_fields),
       "https://x/2/tweets?ids=1%2C2&tweet.fields=public_metrics%2Ccreated_at%2Cattachments", true, false},
      {get_linkedin_posts(net, "T", "urn:li:organization:5"),
       "https://li/rest/posts?author=urn%3Ali%3Aorganization%3A5&q=author&count=20", true, true},
      {get_linkedin_social_actions(net, "T", "urn:li:share:7"), "https://li/rest/socialActions/urn%3Ali%3Ashare%3A7",
       true, true},
      {get_linkedin_share_statistics(net, "T", "q=organizationalEntity&organizationalEntity=x"),
       "https://li/rest/organizationalEntityShareStatistics?q=organizationalEntity&organizationalEntity=x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.url, c.url);
    const auto& h = c.request.headers;
    // Headers are stored as whole lines, so the search needs the exact name, spacing and value.
    // Comparing with the flag also catches a header that should not be there.
    EXPECT_EQ(std::find(h.begin(), h.end(), "authorization: Bearer T") != h.end(), c.bearer) << c.url;
    EXPECT_EQ(std::find(h.begin(), h.end(), "linkedin-version: 202509") != h.end(), c.linkedin) << c.url;
    EXPECT_EQ(c.request.timeout, 30s);
  }
  // Index 0 has to remain the TikTok row, whose options travel as compact JSON in a POST body
  // while its field list stays in the address.
  EXPECT_EQ(cases[0].request.method, "POST");
  EXPECT_EQ(cases[0].request.body, R"({"max_count":20})");
}

}  // namespace
}  // namespace fennlow::social
