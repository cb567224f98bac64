// The account's sessions and commands through the dispatcher, as the page
// calls them, against our own provider and account service: browser sign-in,
// overlapping sign-ins, refreshes shared by concurrent callers, e-mail
// log-in, deletion and sign-out.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "account/commands.h"
#include "account/identity.h"
#include "account/tokens.h"
#include "net/loopback.h"
#include "platform/credentials.h"
#include "tests/account_support.h"
#include "tests/harness.h"
#include "tests/host_process.h"

namespace fennlow {
namespace {

using test::FakeServices;

std::map<std::string, std::string> query_of(const std::string& url) {
  const auto q = url.find('?');
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : parse_loopback_request(q == std::string::npos ? "" : url.substr(q + 1))) out.emplace(k, v);
  return out;
}

class AccountSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    use_memory_credentials(true);
    account = h.states.get<AccountState>();
    ASSERT_TRUE(account);
    // The start-up's client id request ends before the addresses change.
    await_identity_client_id(*account);
    services.point(*account);
  }
  void TearDown() override { use_memory_credentials(false); }

  // The browser: waits for the n-th opened address, lets the provider know
  // the code, and comes back to the listener.
  // `extra` is added to the callback's query, whose page must answer `status`.
  std::string browse(size_t n, const std::string& code, bool come_back = true, const std::string& extra = "",
                     int status = 200) {
    std::string url;
    for (int i = 0; i < 3000 && url.empty(); ++i) {
      const Json opened = h.shell.opened_urls();
      if (opened.size() >= n) {
        url = opened[n - 1].get<std::string>();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_FALSE(url.empty());
    auto q = query_of(url);
    {
      std::lock_guard lock(services.m);
      services.codes[code] = q["code_challenge"] + " " + q["nonce"];
    }
    if (come_back) {
      const std::string redirect = q["redirect_uri"];
      const uint16_t port = static_cast<uint16_t>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17)));
      auto reply = test::http_request(port, "GET", "/callback?state=" + q["state"] + "&code=" + code + extra);
      EXPECT_EQ(reply.status, status);
    }
    return url;
  }
  static uint16_t port_of(const std::string& authorize_url) {
    const std::string redirect = query_of(authorize_url)["redirect_uri"];
    return static_cast<uint16_t>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17)));
  }
  // The browser coming back to the listener of the attempt that opened `url`,
  // with that attempt's state unless another is given; the page's status.
  static int come_back(const std::string& url, const std::string& code, std::string state = "") {
    if (state.empty()) state = query_of(url)["state"];
    return test::http_request(port_of(url), "GET", "/callback?state=" + state + "&code=" + code).status;
  }
  Json call(const std::string& command, Json args = Json::object()) { return h.call(command, args).wire_json(); }
  // The identity base as an "iss" pair of the callback.
  std::string iss() const { return "&" + net::form_urlencode({{"iss", services.base()}}); }

  test::BasicHarness<test::EventRecorder> h;
  FakeServices services;
  std::shared_ptr<AccountState> account;
};

TEST_F(AccountSession, BrowserSignInStoresBothSessions) {
  for (bool ec : {false, true}) {
    services.sign_with_ec = ec;
    auto signing_in = h.start("sign_in");
    const std::string url = browse(ec ? 2 : 1, ec ? "code-ec" : "code-rsa");
    const Json user = signing_in.get().wire_json();
    ASSERT_EQ(user.value("sub", ""), "user-1") << user.dump();
    EXPECT_EQ(user["accountId"], "acc-1");
    EXPECT_EQ(user["name"], "Ada Lovelace");

    // The authorize address keeps the endpoint's own query, then the pairs in
    // order; the consent prompt is what grants the offline access.
    EXPECT_TRUE(url.starts_with(services.base() + "/authorize?ui_locales=en-GB&response_type=code&client_id=fnl_"));
    EXPECT_NE(url.find("&scope=openid+profile+email+offline_access+api.drive.appfolder&state="), std::string::npos);
    EXPECT_TRUE(url.ends_with("&code_challenge_method=S256&prompt=consent")) << url;
    EXPECT_EQ(query_of(url)["state"].size(), 32u);

    auto refresh = credential_get(account->credential_service, "refresh_token");
    ASSERT_TRUE(refresh.ok() && refresh.value());
    EXPECT_TRUE(refresh.value()->starts_with("id-r"));
    EXPECT_TRUE(std::filesystem::exists(account->data_dir / "account.json"));
    EXPECT_EQ(call("restore_session"), user);
  }
  // The account service got the id token with this computer's identity.
  const Json sent = services.account_bodies.back();
  EXPECT_TRUE(sent.contains("idToken"));
  EXPECT_EQ(sent["deviceId"].get<std::string>().size(), 36u);
}

// "Open the browser again" leaves the first attempt waiting on its own
// listener, port and state: the user may finish in the first browser tab.
TEST_F(AccountSession, ASecondSignInLeavesTheFirstOneWaiting) {
  auto first = h.start("sign_in");
  const std::string url1 = browse(1, "code-1", false);
  auto second = h.start("sign_in");
  const std::string url2 = browse(2, "code-2", false);
  EXPECT_NE(port_of(url1), port_of(url2));
  EXPECT_EQ(come_back(url1, "code-1"), 200);
  const Json user = first.get().wire_json();
  ASSERT_EQ(user.value("sub", ""), "user-1") << user.dump();
  const auto stored = credential_get(account->credential_service, "refresh_token").value();
  ASSERT_TRUE(stored);

  // The second still waits for its own state, and stores its session when it
  // ends: it is the later attempt.
  EXPECT_EQ(come_back(url2, "code-1", query_of(url1)["state"]), 400);
  EXPECT_EQ(come_back(url2, "code-2"), 200);
  EXPECT_EQ(second.get().wire_json().value("sub", ""), "user-1");
  const auto replaced = credential_get(account->credential_service, "refresh_token").value();
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *stored);
}

// An older attempt that ends after a newer one stored its session stores nothing.
TEST_F(AccountSession, AnOlderAttemptNeverReplacesANewerSession) {
  auto first = h.start("sign_in");
  const std::string url1 = browse(1, "code-1", false);
  auto second = h.start("sign_in");
  browse(2, "code-2");
  ASSERT_EQ(second.get().wire_json().value("sub", ""), "user-1");
  const auto identity = credential_get(account->credential_service, "refresh_token").value();
  const auto session = credential_get(account->credential_service, "fennlow_session").value();
  ASSERT_TRUE(identity && session);

  EXPECT_EQ(come_back(url1, "code-1"), 200);
  EXPECT_EQ(first.get().wire_json()["code"], "cancelled");
  EXPECT_EQ(credential_get(account->credential_service, "refresh_token").value(), identity);
  EXPECT_EQ(credential_get(account->credential_service, "fennlow_session").value(), session);
  EXPECT_EQ(services.count("/api/account/tessarin"), 1u);
  // The grant it got is handed back to the provider.
  ASSERT_EQ(services.revoked.size(), 1u);
  EXPECT_NE(services.revoked[0], *identity);
  EXPECT_TRUE(services.revoked[0].starts_with("id-r"));
}

TEST_F(AccountSession, ARefusedAccountSessionRevokesTheIdentitySession) {
  services.account_tessarin_status = 500;
  auto signing_in = h.start("sign_in");
  browse(1, "code-1");
  const Json answer = signing_in.get().wire_json();
  EXPECT_EQ(answer["code"], "sign_in");
  EXPECT_EQ(answer["message"], "Sign-in didn't finish: Not this time.");
  EXPECT_EQ(services.revoked.size(), 1u);
  EXPECT_FALSE(credential_get(account->credential_service, "refresh_token").value());
  EXPECT_FALSE(std::filesystem::exists(account->data_dir / "account.json"));
}

// The provider's discovery says its answers always carry "iss" (as the local
// services' does): one without it is refused, one with it signs in.
TEST_F(AccountSession, ACallbackWithoutIssIsRefusedWhenTheProviderAlwaysSendsIt) {
  services.iss_supported = true;
  auto refused = h.start("sign_in");
  browse(1, "code-1", true, "", 400);
  const Json answer = refused.get().wire_json();
  EXPECT_EQ(answer["code"], "sign_in");
  EXPECT_EQ(answer["message"], "Sign-in didn't finish: the answer didn't say who sent it");
  EXPECT_EQ(services.count("/token"), 0u);
  EXPECT_FALSE(credential_get(account->credential_service, "refresh_token").value());

  auto signing_in = h.start("sign_in");
  browse(2, "code-2", true, iss());
  EXPECT_EQ(signing_in.get().wire_json().value("sub", ""), "user-1");
}

// Signed in, the user signs in again and that attempt fails at the account
// service or at the callback: the answer says so and the first sign-in stays.
TEST_F(AccountSession, AFailedSecondSignInKeepsTheSessionSignedIn) {
  services.iss_supported = true;
  auto first = h.start("sign_in");
  browse(1, "code-1", true, iss());
  const Json user = first.get().wire_json();
  ASSERT_EQ(user.value("sub", ""), "user-1") << user.dump();
  const auto identity = credential_get(account->credential_service, "refresh_token").value();
  const auto session = credential_get(account->credential_service, "fennlow_session").value();
  ASSERT_TRUE(identity && session);

  services.account_tessarin_status = 500;
  auto second = h.start("sign_in");
  browse(2, "code-2", true, iss());
  EXPECT_EQ(second.get().wire_json()["message"], "Sign-in didn't finish: Not this time.");
  // Only the second attempt's own grant goes back to the provider.
  ASSERT_EQ(services.revoked.size(), 1u);
  EXPECT_NE(services.revoked[0], *identity);

  services.account_tessarin_status = 200;
  auto third = h.start("sign_in");
  browse(3, "code-3", true, "", 400);
  EXPECT_EQ(third.get().wire_json()["message"], "Sign-in didn't finish: the answer didn't say who sent it");

  EXPECT_EQ(credential_get(account->credential_service, "refresh_token").value(), identity);
  EXPECT_EQ(credential_get(account->credential_service, "fennlow_session").value(), session);
  EXPECT_TRUE(std::filesystem::exists(account->data_dir / "account.json"));
  EXPECT_EQ(call("restore_session"), user);
}

// Signed in, the user signs in again and the provider refuses that attempt's
// code: the code was used or ran out, or its account went while the browser was
// on its way back. That sign-in failed, the user is still signed in, and the
// answer says which without asking them to sign in again.
TEST_F(AccountSession, ARefusedCodeInASecondSignInIsThatSignInsOwnFailure) {
  struct Case {
    const char* what;
    std::string refusal;  // the provider's answer; empty: a code it does not know
  };
  const Case cases[] = {
      {"an unknown code", ""},
      {"the account went meanwhile",
       R"json({"error":"invalid_grant","error_description":"authorization code invalid (referenced account not found)"})json"},
  };
  auto first = h.start("sign_in");
  browse(1, "code-1");
  const Json user = first.get().wire_json();
  ASSERT_EQ(user.value("sub", ""), "user-1") << user.dump();
  const Json checked = call("account_check");
  ASSERT_EQ(checked.value("accountId", ""), "acc-1") << checked.dump();

  size_t opened = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto identity = credential_get(account->credential_service, "refresh_token").value();
    const auto session = credential_get(account->credential_service, "fennlow_session").value();
    ASSERT_TRUE(identity && session);
    {
      std::lock_guard lock(services.m);
      services.code_refusal = c.refusal;
    }
    auto second = h.start("sign_in");
    const std::string code = "code-" + std::to_string(++opened);
    const std::string url = browse(opened, code, false);
    if (c.refusal.empty()) {
      std::lock_guard lock(services.m);
      services.codes.clear();
    }
    EXPECT_EQ(come_back(url, code), 200);
    const Json answer = second.get().wire_json();
    EXPECT_EQ(answer["code"], "sign_in") << answer.dump();
    EXPECT_EQ(answer["message"], "Sign-in didn't finish: Tessarin didn't accept this sign-in");
    {
      std::lock_guard lock(services.m);
      services.code_refusal.clear();
    }

    // The first sign-in is whole: its credentials, its user, and both of its
    // sessions still work with the services (the account's and the Drive's).
    EXPECT_EQ(credential_get(account->credential_service, "refresh_token").value(), identity);
    EXPECT_EQ(credential_get(account->credential_service, "fennlow_session").value(), session);
    EXPECT_EQ(call("restore_session"), user);
    EXPECT_EQ(call("account_check").value("accountId", ""), "acc-1");
    {
      std::lock_guard lock(account->tokens_lock);
      account->identity_tokens = {};
    }
    auto drive_token = refresh_session(*account);
    ASSERT_TRUE(drive_token.ok()) << drive_token.error().text;
    EXPECT_TRUE(drive_token.value().starts_with("id-a"));
  }
}

TEST_F(AccountSession, StrayCallbacksAndAnotherSignInsTokenStoreNothing) {
  auto signing_in = h.start("sign_in");
  const std::string url = browse(1, "code-1", false);
  auto q = query_of(url);
  // A stray callback with the wrong state leaves the attempt waiting.
  const std::string redirect = q["redirect_uri"];
  const uint16_t port = static_cast<uint16_t>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17)));
  EXPECT_EQ(test::http_request(port, "GET", "/callback?state=wrong&code=code-1").status, 400);
  {
    // The id token that comes back carries another attempt's nonce.
    std::lock_guard lock(services.m);
    services.codes["code-1"] = q["code_challenge"] + " other-nonce";
  }
  EXPECT_EQ(test::http_request(port, "GET", "/callback?state=" + q["state"] + "&code=code-1").status, 200);
  const Json answer = signing_in.get().wire_json();
  EXPECT_EQ(answer["message"], "Sign-in didn't finish: the answer doesn't belong to this sign-in");
  EXPECT_FALSE(credential_get(account->credential_service, "refresh_token").value());
  EXPECT_FALSE(std::filesystem::exists(account->data_dir / "account.json"));
  EXPECT_EQ(call("restore_session"), Json(nullptr));
}

TEST_F(AccountSession, ATokenAnswerWithoutARefreshTokenStoresNothing) {
  services.omit_refresh_token = true;
  auto signing_in = h.start("sign_in");
  browse(1, "code-1");
  const Json answer = signing_in.get().wire_json();
  EXPECT_EQ(answer["code"], "sign_in");
  EXPECT_EQ(answer["message"], "Sign-in didn't finish: Tessarin didn't let Fennlow keep you signed in.");
  EXPECT_FALSE(credential_get(account->credential_service, "refresh_token").value());
  EXPECT_FALSE(credential_get(account->credential_service, "fennlow_session").value());
  EXPECT_FALSE(std::filesystem::exists(account->data_dir / "account.json"));
  EXPECT_EQ(services.count("/api/account/tessarin"), 0u);
  EXPECT_EQ(call("restore_session"), Json(nullptr));
}

TEST_F(AccountSession, TwentyCallersShareOneRefreshOfEachSession) {
  // Stored sessions with tokens that have run out.
  {
    std::lock_guard lock(services.m);
    services.live_refresh.insert("id-r-start");
    services.live_account.insert("acct-r-start");
    services.token_delay_ms = 200;
  }
  ASSERT_TRUE(credential_set(account->credential_service, "refresh_token", "id-r-start").ok());
  ASSERT_TRUE(credential_set(account->credential_service, "fennlow_session", "acct-r-start").ok());
  std::vector<std::thread> threads;
  std::vector<std::string> identity(20), accounts(20);
  for (size_t i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      auto t = refresh_session(*account);
      identity[i] = t.ok() ? t.value() : "error " + t.error().text;
    });
    threads.emplace_back([&, i] {
      auto t = account_access_token(*account);
      accounts[i] = t.ok() ? t.value() : "error " + t.error().text;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(services.count("/token"), 1u);
  EXPECT_EQ(services.count("/api/account/refresh"), 1u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(identity[i], identity[0]);
    EXPECT_TRUE(identity[i].starts_with("id-a")) << identity[i];
    EXPECT_EQ(accounts[i], accounts[0]);
    EXPECT_TRUE(accounts[i].starts_with("acct-a")) << accounts[i];
  }
}

TEST_F(AccountSession, TheReuseMarginAndARefusedRefresh) {
  {
    std::lock_guard lock(account->tokens_lock);
    account->identity_tokens = {std::string("kept"), unix_now() + 31};
  }
  EXPECT_EQ(refresh_session(*account).value(), "kept");
  {
    std::lock_guard lock(account->tokens_lock);
    account->identity_tokens = {std::string("old"), unix_now() + 30};
  }
  ASSERT_TRUE(credential_set(account->credential_service, "refresh_token", "not-live").ok());
  auto refused = refresh_session(*account);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::SignedOut);
  EXPECT_FALSE(credential_get(account->credential_service, "refresh_token").value());
}

TEST_F(AccountSession, EmailLogInAndSignUp) {
  const Json user =
      call("account_password",
           Json{{"signup", false}, {"email", "  ada@example.com "}, {"password", " pass word "}, {"name", nullptr}});
  EXPECT_EQ(user["sub"], "");
  EXPECT_EQ(user["email"], "ada@example.com");
  const Json sent = services.account_bodies.back();
  EXPECT_EQ(sent["email"], "ada@example.com");
  EXPECT_EQ(sent["password"], " pass word ");
  EXPECT_EQ(sent["name"], "");
  EXPECT_EQ(call("restore_session"), user);

  services.account_login_status = 401;
  const Json refused =
      call("account_password", Json{{"signup", false}, {"email", "a@b.c"}, {"password", "x"}, {"name", nullptr}});
  EXPECT_EQ(refused["message"], "Sign-in didn't finish: That email and password do not match.");
  // The session of before is kept.
  EXPECT_EQ(call("restore_session"), user);
}

TEST_F(AccountSession, AnEmailLogInAnswered429SaysWhenToTryAgain) {
  const std::pair<const char*, const char*> cases[] = {
      {"Retry-After: 1\r\n", "Try again in 1 second."},
      {"Retry-After: 45\r\n", "Try again in 45 seconds."},
      {"retry-after: 60\r\n", "Try again in 1 minute."},
      {"Retry-After: 61\r\n", "Try again in 2 minutes."},
      {"Retry-After: 300\r\n", "Try again in 5 minutes."},
      {"Retry-After: 999999\r\n", "Try again later."},
      {"", "Try again in a few minutes."},
      {"Retry-After: soon\r\n", "Try again in a few minutes."},
  };
  services.account_login_status = 429;
  for (const auto& [header, when] : cases) {
    services.account_login_headers = header;
    const Json refused =
        call("account_password", Json{{"signup", false}, {"email", "a@b.c"}, {"password", "x"}, {"name", nullptr}});
    EXPECT_EQ(refused["message"], std::string("Sign-in didn't finish: Too many tries. ") + when) << header;
  }
}

TEST_F(AccountSession, DeletionAndSignOut) {
  ASSERT_EQ(call("account_password",
                 Json{{"signup", true}, {"email", "a@b.c"}, {"password", "0123456789"}, {"name", "Ada"}})["accountId"],
            "acc-1");
  services.account_me_status = 500;
  const Json refused = call("account_delete");
  EXPECT_EQ(refused["code"], "server");
  EXPECT_NE(call("restore_session"), Json(nullptr));

  // Refused although the token is fresh: the account is gone at the service.
  // Signed out here, and answered as a deletion, so the page returns to the gate.
  services.account_me_status = 401;
  EXPECT_EQ(call("account_delete"), Json(nullptr));
  EXPECT_EQ(call("restore_session"), Json(nullptr));

  ASSERT_EQ(
      call("account_password",
           Json{{"signup", false}, {"email", "a@b.c"}, {"password", "0123456789"}, {"name", nullptr}})["accountId"],
      "acc-1");
  services.account_me_status = 204;
  EXPECT_EQ(call("account_delete"), Json(nullptr));
  EXPECT_EQ(call("restore_session"), Json(nullptr));
  // Signing out without any session, or with the services gone, still succeeds.
  EXPECT_EQ(call("sign_out"), Json(nullptr));
  account->account_base = "http://127.0.0.1:1";
  account->identity_base = "http://127.0.0.1:1";
  EXPECT_EQ(call("sign_out"), Json(nullptr));
}

TEST_F(AccountSession, ConfigAndTheClientId) {
  EXPECT_EQ(call("account_config")["direct"], true);
  identity_client_id(*account);
  EXPECT_EQ(call("client_id"), services.client_id);
  const Json device = call("device_info");
  EXPECT_EQ(device["platform"], "linux");
  EXPECT_EQ(call("device_info")["deviceId"], device["deviceId"]);
}

// The program started with its services on this computer, as the run script
// starts it: no test hosts, plain http on a loopback port. The services answer;
// the same address given by the page is still refused.
TEST(LocalServices, TheProgramReachesConfiguredServicesButThePageDoesNot) {
  FakeServices services;
  net::set_test_hosts({});
  test::TempDir home;
  test::HostProcess host(home.path(),
                         {{"FENNLOW_IDENTITY_URL", services.base()}, {"FENNLOW_SITE_URL", services.base() + "/"}});
  ASSERT_TRUE(host.ready());
  const auto config = host.call("account_config", "{}");
  EXPECT_EQ(config.status, 200) << config.body;
  EXPECT_EQ(parse_json(config.body).value_or(Json())["direct"], true) << config.body;

  // The stock address under the site passes the page's list of JSON sources:
  // only the link check stands in the way.
  const auto page = host.call("http_get_json", dump_json(Json{{"url", services.base() + "/api/stock/search"}}));
  EXPECT_NE(page.body.find("That link isn't allowed."), std::string::npos) << page.body;
  EXPECT_EQ(services.count("/api/stock/search"), 0u);
}

TEST(DeviceIdentity, NamesAndIds) {
  const std::vector<std::pair<std::string, std::string>> names = {{"studio.local.local", "studio"},
                                                                  {".local", "This computer"},
                                                                  {"  ", "This computer"},
                                                                  {std::string(70, 'h'), std::string(60, 'h')},
                                                                  {" desk ", "desk"}};
  for (const auto& [host, name] : names) EXPECT_EQ(device_name_from(host), name) << host;
  const std::vector<std::pair<std::string, bool>> ids = {
      {"0123456789abcdef0123456789ABCDEF", true},       {"01234567-89ab-cdef-0123-456789abcdef", true},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", true}, {"URN:uuid:01234567-89ab-cdef-0123-456789abcdef", true},
      {"01234567-89ab-cdef-0123-456789abcdeg", false},  {"not a uuid", false}};
  for (const auto& [id, ok] : ids) EXPECT_EQ(is_accepted_device_id(id), ok) << id;

  test::TempHome home;
  AccountState state;
  state.data_dir = home.path();
  test::write_text(home.path() / "device-id", "{01234567-89AB-CDEF-0123-456789ABCDEF}\n");
  EXPECT_EQ(device_identity(state)->device_id, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  test::write_text(home.path() / "device-id", "nonsense");
  const std::string made = device_identity(state)->device_id;
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(test::read_text(home.path() / "device-id"), made);
}

}  // namespace
}  // namespace fennlow
