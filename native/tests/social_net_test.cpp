// The social layer against fake networks of our own on 127.0.0.1: token
// refresh shared by concurrent callers, withdrawn grants, the accounts file
// under concurrent changes, discovery, posting options, disconnecting,
// pictures, and a stop during a request.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/hex.h"
#include "net/download.h"
#include "social/accounts/account_commands.h"
#include "social/accounts/discovery.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/thumbnails.h"
#include "tests/social_support.h"

namespace fennlow::social {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Routes;

// Each test sets its answers in routes, puts accounts in place with connect, and then calls the
// social layer through net. The fake server runs handlers while the test is waiting in a call, so
// what handlers share with the test needs care with threads.
class SocialNetTest : public test::SocialFakesTest {
 protected:
  // Stores the credential first and the account entry second, under the same "platform:id" key
  // that the tests pass to the calls. A failed ASSERT here ends this helper, not the test that
  // called it.
  void connect(const std::string& platform, const std::string& id, const Credential& c,
               std::optional<std::string> login = std::nullopt) {
    Account a;
    a.platform = platform;
    a.remote_id = id;
    a.key = platform + ":" + id;
    a.name = id;
    a.kind = "profile";
    a.connected_at = 100;
    a.login = login;
    ASSERT_TRUE(save_credential(*net, a.key, c).ok());
    ASSERT_TRUE(change_social_accounts(*net, [&](std::vector<Account>& l) { l.push_back(a); }).ok());
  }
  // An empty optional means nothing is stored under the key, which is how the disconnect tests see
  // that a login is gone.
  std::optional<Credential> stored(const std::string& key) { return read_credential(*net, key).value(); }

  // The order matters: the handler in web uses routes, and net is built from web and dir. Members
  // are destroyed in reverse, so net goes first and routes outlives the server that calls into it.
  Routes routes;
  test::FakeWeb web{[this](const test::FakeRequest& r, test::FakeConnection& c) { routes.serve(r, c); }};
  test::TestHosts hosts{{web.host()}};
  test::TempDir dir;
  std::unique_ptr<SocialNet> net = test::fake_social_net(web, dir);
};

TEST_F(SocialNetTest, FiftyCallersShareOneRefresh) {
  // Atomic because the handler raises it outside the test's own thread.
  std::atomic<int> served{0};
  routes.on("/api/social/youtube/token", [&](const test::FakeRequest& r, test::FakeConnection& c) {
    ++served;
    EXPECT_EQ(r.body, R"({"grant_type":"refresh_token","refresh_token":"r1"})");
    std::this_thread::sleep_for(100ms);  // the others queue behind it meanwhile
    c.answer(200, R"({"access_token":"fresh","expires_in":3600})");
  });
  // The credential's values are access token, refresh token, expiry in seconds since 1970 and user
  // token. An expiry of 1 is long past, so every caller finds the token expired.
  connect("youtube", "chan", {"old", "r1", 1, std::nullopt});
  std::vector<std::future<Result<std::string>>> callers;
  for (int i = 0; i < 50; ++i) {
    // launch::async forces a thread for each caller. A deferred call would run at get(), one after
    // another, and nothing would be shared.
    callers.push_back(std::async(std::launch::async, [&] { return fresh_access_token(*net, "youtube:chan"); }));
  }
  for (auto& f : callers) {
    auto token = f.get();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value(), "fresh");
  }
  EXPECT_EQ(served.load(), 1);
  const auto c = stored("youtube:chan");
  EXPECT_EQ(c->refresh_token, "r1");  // none came back: the old one stays
  // The expiry moved from 1 to a time ahead of now, so the 3600 seconds of the answer were stored
  // as a point in time.
  EXPECT_GT(c->expires_at, static_cast<uint64_t>(now_seconds()));
}

TEST_F(SocialNetTest, RefreshOutcomes) {
  // One row is one answer of the token address. The marked member is the value needs_reconnect
  // must have afterwards, and requests is how often the address may be asked, which shows that a
  // 502 or 503 is not retried here.
  struct Case {
    const char* name;
    int status;
    std::string body;
    ErrorKind kind;
    bool marked;
    int requests;
  };
  const Case cases[] = {
      {"withdrawn grant", 400, R"({"error":"invalid_grant"})", ErrorKind::Reconnect, true, 1},
      {"a 401", 401, "{}", ErrorKind::Reconnect, true, 1},
      {"not served", 503, R"({"error":"not_set_up"})", ErrorKind::NotSetUp, false, 1},
      {"502 is sent once", 502, "{}", ErrorKind::Platform, false, 1},
      {"no token", 200, R"({"token":"x"})", ErrorKind::Platform, false, 1},
      {"malformed answer", 200, "<html>", ErrorKind::Platform, false, 1},
  };
  // Each case gets its own account, c0, c1 and so on, so a reconnect mark left by one case can't
  // be seen by the next.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    routes.json("/api/social/tiktok/token", c.status, c.body);
    // The requests of a case are counted as a difference, since all cases share one address.
    const int before = routes.count("/api/social/tiktok/token");
    connect("tiktok", id, {"old", "r", 5, std::nullopt});
    auto token = fresh_access_token(*net, "tiktok:" + id);
    ASSERT_FALSE(token.ok()) << c.name;
    EXPECT_EQ(token.error().kind, c.kind) << c.name;
    EXPECT_EQ(routes.count("/api/social/tiktok/token") - before, c.requests) << c.name;
    // The credential is never removed by a failed refresh.
    ASSERT_TRUE(stored("tiktok:" + id)) << c.name;
    EXPECT_EQ(stored("tiktok:" + id)->refresh_token, "r") << c.name;
    auto account = find_social_account(*net, "tiktok:" + id);
    ASSERT_TRUE(account.ok()) << c.name;
    EXPECT_EQ(account->needs_reconnect, c.marked) << c.name;
  }
}

TEST_F(SocialNetTest, TokensWithoutARefresh) {
  // expires_at 0 is used as it is; Facebook never refreshes; an Instagram token
  // in its early window is still used when its refresh fails.
  connect("linkedin", "ok", {"forever", std::nullopt, 0, std::nullopt});
  EXPECT_EQ(fresh_access_token(*net, "linkedin:ok").value(), "forever");
  // The expiry of 10 is long past and there is no way to renew, so the call fails with Reconnect
  // and also marks the account.
  connect("facebook", "page", {"gone", std::nullopt, 10, std::nullopt});
  EXPECT_EQ(fresh_access_token(*net, "facebook:page").error().kind, ErrorKind::Reconnect);
  EXPECT_TRUE(find_social_account(*net, "facebook:page")->needs_reconnect);
  routes.json("/v23.0/refresh_access_token", 500, "{}");
  // The token is valid for another day (86,400 seconds), yet a refresh is already tried. The
  // failed attempt must neither lose the working token nor mark the account.
  connect("instagram", "early", {"still", std::nullopt, static_cast<uint64_t>(now_seconds() + 86'400), std::nullopt});
  EXPECT_EQ(fresh_access_token(*net, "instagram:early").value(), "still");
  EXPECT_FALSE(find_social_account(*net, "instagram:early")->needs_reconnect);
  // The same account again, now with a refresh that succeeds: the new token replaces the one that
  // was still valid.
  routes.json("/v23.0/refresh_access_token", 200, R"({"access_token":"ig2","expires_in":5184000})");
  EXPECT_EQ(fresh_access_token(*net, "instagram:early").value(), "ig2");
  EXPECT_EQ(fresh_access_token(*net, "nobody:x").error(), AppError::invalid("That account isn't connected."));
  // X refreshes straight at X, with its client id in the form.
  test::ScopedEnv x_id("FENNLOW_X_CLIENT_ID", std::string("x-app"));
  // The body is compared as a whole, so the order of the form fields counts as well.
  routes.on("/2/oauth2/token", [](const test::FakeRequest& r, test::FakeConnection& c) {
    EXPECT_EQ(r.body, "grant_type=refresh_token&refresh_token=xr&client_id=x-app");
    c.answer(200, R"({"access_token":"x2","refresh_token":"xr2","expires_in":7200})");
  });
  connect("x", "me", {"x1", "xr", 1, std::nullopt});
  EXPECT_EQ(fresh_access_token(*net, "x:me").value(), "x2");
  // The answer brought a new refresh token, and it must replace the old one in the store; compare
  // the YouTube case, where none came and "r1" stayed.
  EXPECT_EQ(stored("x:me")->refresh_token, "xr2");
}

TEST_F(SocialNetTest, AccountsFileRules) {
  fs::create_directories(net->social_dir);
  const fs::path file = net->social_dir / "accounts.json";
  // This is valid JSON, but the entry has no connection time. The load then gives an empty list
  // instead of an error.
  test::write_text(file, R"([{"key":"x:1","platform":"x","remoteId":"1","name":"n","kind":"profile"}])");
  EXPECT_TRUE(load_social_accounts(*net).empty());
  // The first change after the damaged load writes a new file, which holds this account alone.
  connect("x", "2", {"t", std::nullopt, 0, std::nullopt});
  // The file that could not be read was moved aside, not lost.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(net->social_dir)) {
    if (e.path().filename().string().starts_with("accounts.damaged-")) {
      ++aside;
      // The old text must still be in the file set aside, so the account's data can be recovered
      // by hand.
      EXPECT_NE(test::read_text(e.path()).find("\"x:1\""), std::string::npos);
    }
  }
  EXPECT_EQ(aside, 1);
  // A fresh state reads what was saved: optional members left out, negative times kept.
  ASSERT_TRUE(change_social_accounts(*net, [](std::vector<Account>& l) { l[0].connected_at = -5; }).ok());
  // A separate state that has just the folder in common with net, so its list must come from the
  // file and not from memory.
  SocialNet again;
  again.social_dir = net->social_dir;
  const auto list = load_social_accounts(again);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].connected_at, -5);
  EXPECT_FALSE(list[0].needs_reconnect);
  const std::string text = test::read_text(file);
  // The account has no handle, so the member is absent from the text, not written as null. A false
  // needsReconnect is written out all the same.
  EXPECT_EQ(text.find("handle"), std::string::npos);
  EXPECT_NE(text.find("\"needsReconnect\": false"), std::string::npos);
  // Keys are compared with their case: the stored key is "x:2".
  EXPECT_FALSE(find_social_account(*net, "X:2").ok());
}

TEST_F(SocialNetTest, ConcurrentChangesLoseNothing) {
  // Disconnects and reconnect marks at the same time: every change stays.
  for (int i = 0; i < 20; ++i) connect("linkedin", std::to_string(i), {"t", std::nullopt, 0, std::nullopt});
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, as the loop changes it while the threads run. Even numbers
    // are disconnected and odd ones are marked.
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        ASSERT_TRUE(social_disconnect(*net, "linkedin:" + std::to_string(i)).ok());
      } else {
        // The callback edits the list inside the call. Reading, editing and saving must act as one
        // step; with a stale list, one thread would bring back an account that another had just
        // removed, or drop its mark.
        ASSERT_TRUE(change_social_accounts(*net, [&](std::vector<Account>& l) {
                      for (auto& a : l) {
                        if (a.key == "linkedin:" + std::to_string(i)) a.needs_reconnect = true;
                      }
                    }).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  SocialNet fresh;
  fresh.social_dir = net->social_dir;
  const auto list = load_social_accounts(fresh);
  // Twenty accounts less the ten even ones. More than ten would mean a removal was undone, and an
  // unmarked one that a mark was lost.
  ASSERT_EQ(list.size(), 10u);
  for (const auto& a : list) EXPECT_TRUE(a.needs_reconnect) << a.key;
}

TEST_F(SocialNetTest, DiscoveryPerNetwork) {
  // Three items for three rules: a title of 150 letters that has to be cut to 100, an item without
  // an id that is skipped, and one without a title that gets a general name.
  routes.json("/youtube/v3/channels", 200,
              R"({"items":[
      {"id":"UC1","snippet":{"title":")" +
                  std::string(150, 'T') + R"(","customUrl":"@one"}},
      {"snippet":{"title":"no id"}},
      {"id":"UC2","snippet":{}}]})");
  // This answer carries no account id; the key "tiktok:open-1" is built from the open_id that came
  // with the token response below.
  routes.json("/v2/user/info/", 200,
              R"({"error":{"code":"ok"},"data":{"user":{"display_name":"Tik","username":"tik"}}})");
  // Instagram and Facebook both ask this address. Instagram takes user_id, here a number that must
  // become text in the key, while Facebook takes id as the login.
  routes.json("/v23.0/me", 200, R"({"user_id":17841400,"account_type":"BUSINESS","id":"fb-person"})");
  // Two of these four pages are kept. The first is p1, and the second has no name and gets the
  // general one, so p4, which has a name but no access token, is not among them.
  routes.json("/v23.0/me/accounts", 200, R"({"data":[
      {"id":"p1","name":"Kept","access_token":"pt1","tasks":["ANALYZE","MANAGE"]},
      {"id":"p2","access_token":"pt2","tasks":["ANALYZE"]},
      {"id":"p3","access_token":"pt3"},
      {"id":"p4","name":"No token","tasks":["MANAGE"]}]})");
  routes.json("/2/users/me", 200, R"({"data":{"id":"42"}})");
  routes.json("/v2/userinfo", 200, R"({"sub":"abc","name":"Lin"})");
  // One token response serves every network: 3600 seconds of life, access token "tok", refresh
  // token "ref", and further members as JSON.
  SocialTokenResponse t{3600, "tok", "ref", Json{{"open_id", "open-1"}}};

  auto yt = discover_account(*net, t, Platform::youtube).value();
  ASSERT_EQ(yt.size(), 2u);
  EXPECT_EQ(yt[0].account.key, "youtube:UC1");
  EXPECT_EQ(yt[0].account.name, std::string(100, 'T'));
  EXPECT_EQ(yt[0].account.handle, "@one");
  EXPECT_EQ(yt[0].account.kind, "channel");
  EXPECT_EQ(yt[1].account.name, "YouTube channel");
  EXPECT_EQ(yt[0].credential.refresh_token, "ref");

  auto tiktok = discover_account(*net, t, Platform::tiktok).value();
  EXPECT_EQ(tiktok.at(0).account.key, "tiktok:open-1");
  EXPECT_EQ(tiktok.at(0).account.handle, "@tik");

  auto ig = discover_account(*net, t, Platform::instagram).value();
  EXPECT_EQ(ig.at(0).account.key, "instagram:17841400");
  // The answer has no username, so the handle and the name fall back to the network's own name.
  EXPECT_EQ(ig.at(0).account.handle, "@instagram");
  EXPECT_EQ(ig.at(0).account.name, "instagram");

  auto fb = discover_account(*net, t, Platform::facebook).value();
  ASSERT_EQ(fb.size(), 2u);
  EXPECT_EQ(fb[0].account.key, "facebook:p1");
  EXPECT_EQ(fb[1].account.name, "Facebook Page");
  // The login is the person behind the page. Pages that share it are disconnected together, as
  // DisconnectingRevokesOnceAndRemovesTheLogin shows.
  EXPECT_EQ(fb[0].account.login, "fb-person");
  // Posting uses the page's own token, and the person's token is kept beside it because revoking
  // needs that one. With expiry 0 and no refresh token, the page token is used as it is.
  EXPECT_EQ(fb[0].credential.access_token, "pt1");
  EXPECT_EQ(fb[0].credential.user_token, "tok");
  EXPECT_EQ(fb[0].credential.expires_at, 0u);
  EXPECT_FALSE(fb[0].credential.refresh_token);

  auto x = discover_account(*net, t, Platform::x).value();
  EXPECT_EQ(x.at(0).account.name, "X");
  // X gets no made-up handle when the username is missing, unlike Instagram above.
  EXPECT_FALSE(x.at(0).account.handle);
  auto li = discover_account(*net, t, Platform::linkedin).value();
  // The remote id itself contains colons, so the platform is what stands before the first colon of
  // a key.
  EXPECT_EQ(li.at(0).account.key, "linkedin:urn:li:person:abc");

  // Refusals.
  routes.json("/v23.0/me", 200, R"({"user_id":"9","account_type":"PERSONAL"})");
  // The first 42 characters end at the word "and"; the rest of the message is free to change.
  EXPECT_EQ(discover_account(*net, t, Platform::instagram).error().text.substr(0, 42),
            "Fennlow can post to Instagram business and");
  routes.json("/youtube/v3/channels", 200, R"({"items":[]})");
  EXPECT_EQ(discover_account(*net, t, Platform::youtube).error().text,
            "This Google account has no YouTube channel yet. Make one on YouTube first.");
  routes.json("/2/users/me", 401, "{}");
  EXPECT_EQ(discover_account(*net, t, Platform::x).error(), AppError::of(ErrorKind::Reconnect, "X"));
  // Instagram and Facebook carry the token in the query, never a header.
  for (const auto& r : web.requests()) {
    if (r.target.starts_with("/v23.0/")) {
      // The first letter is left out of the search so that both "Authorization" and
      // "authorization" are found.
      EXPECT_EQ(r.head.find("uthorization"), std::string::npos);
      EXPECT_NE(r.target.find("access_token=tok"), std::string::npos);
    }
  }
}

TEST_F(SocialNetTest, PostingOptions) {
  // Of the four categories, 1 and 22 remain. An assignable of false drops an entry, and so does
  // the text "true", which is not a boolean.
  routes.json("/youtube/v3/videoCategories", 200, R"({"items":[
      {"id":"1","snippet":{"title":"Film","assignable":true}},
      {"id":"2","snippet":{"title":"Hidden","assignable":false}},
      {"id":"3","snippet":{"title":"Text","assignable":"true"}},
      {"id":"22","snippet":{"title":"People","assignable":true}}]})");
  // PL2 has no title: it stays in the list with a null name instead of being skipped.
  routes.json("/youtube/v3/playlists", 200, R"({"items":[{"id":"PL1","snippet":{"title":"Mine"}},{"id":"PL2"}]})");
  // Several members are left out on purpose. The expected text below shows what they become: false
  // for the switches, null for the duration and the username.
  routes.json("/v2/post/publish/creator_info/query/", 200,
              R"({"error":{"code":"ok"},"data":{"comment_disabled":true,"creator_nickname":"Nick",
                  "privacy_level_options":["SELF_ONLY"]}})");
  connect("youtube", "c", {"yt", std::nullopt, 0, std::nullopt});
  connect("tiktok", "t", {"tt", std::nullopt, 0, std::nullopt});
  connect("linkedin", "l", {"", std::nullopt, 1, std::nullopt});  // expired: still no request
  EXPECT_EQ(social_options(*net, "youtube:c").value(),
            parse_json_body(R"({"categories":[{"id":"1","name":"Film"},{"id":"22","name":"People"}],
                                "playlists":[{"id":"PL1","name":"Mine"},{"id":"PL2","name":null}]})"));
  // Comparing the dumped text also fixes the order of the keys, which is alphabetical.
  EXPECT_EQ(dump_json(social_options(*net, "tiktok:t").value()),
            R"({"commentDisabled":true,"duetDisabled":false,"maxDuration":null,"nickname":"Nick",)"
            R"("privacyOptions":["SELF_ONLY"],"stitchDisabled":false,"username":null})");
  // The count is taken after the YouTube and TikTok requests, so LinkedIn must add nothing to it,
  // not even a refresh of its expired token.
  const int before = static_cast<int>(web.requests().size());
  EXPECT_EQ(social_options(*net, "linkedin:l").value(), Json::object());
  EXPECT_EQ(static_cast<int>(web.requests().size()), before);
  EXPECT_EQ(social_options(*net, "linkedin:nope").error().text, "That account isn't connected.");
  // The categories still answer well, but a refused playlist request fails the whole call; no
  // half-filled options are returned.
  routes.json("/youtube/v3/playlists", 403, R"({"error":{"message":"Quota."}})");
  EXPECT_EQ(social_options(*net, "youtube:c").error().text, "YouTube didn't allow that: Quota.");
  // The status is 200, and the error code in the body alone has to turn this into a failure.
  routes.json("/v2/post/publish/creator_info/query/", 200, R"({"error":{"code":"spam_risk_too_many_posts"}})");
  EXPECT_EQ(social_options(*net, "tiktok:t").error().text,
            "TikTok says this account has posted too much today. Try again tomorrow.");
  // The bearer travels in the header.
  for (const auto& r : web.requests()) {
    if (r.target.starts_with("/youtube/")) {
      EXPECT_NE(r.head.find("uthorization: Bearer yt"), std::string::npos);
    }
  }
}

TEST_F(SocialNetTest, OptionsCallersInFlightShareOneFetch) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> error;  // every caller's, when the fetch fails
  };
  const std::vector<Case> cases = {
      {"answer", 200, R"({"items":[{"id":"1","snippet":{"title":"Film","assignable":true}}]})", std::nullopt},
      {"refusal", 403, R"({"error":{"message":"Quota."}})", "YouTube didn't allow that: Quota."},
  };
  routes.json("/youtube/v3/playlists", 200, R"({"items":[{"id":"PL1","snippet":{"title":"Mine"}}]})");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account per round, "youtube:c1" and then "youtube:c2", so the second round starts with
    // an expired token of its own.
    const std::string key = "youtube:c" + std::to_string(++round);
    const std::string refresh = "r" + std::to_string(round);
    routes.json("/api/social/youtube/token", 200, R"({"access_token":"fresh","expires_in":3600})");
    std::vector<std::future<Result<Json>>> callers;
    // The categories wait until every caller has come; the gate opens at the
    // latest when it goes, before the callers are waited for.
    struct Gate {
      // Setting a promise twice throws, so the flag lets the destructor follow an earlier open().
      // The gate is declared after callers and is therefore destroyed before them. That matters
      // when an ASSERT leaves the test early: futures from std::async block in their destructors,
      // and with a closed gate they would wait for a fetch that can't end.
      std::promise<void> p;
      bool opened = false;
      void open() {
        if (!opened) p.set_value();
        opened = true;
      }
      ~Gate() { open(); }
    } gate;
    // A shared future can be waited on many times, and the last call of the round reaches this
    // handler again after the gate has opened.
    std::shared_future<void> opened = gate.p.get_future().share();
    routes.on("/youtube/v3/videoCategories", [&](const test::FakeRequest&, test::FakeConnection& conn) {
      opened.wait();
      conn.answer(c.status, c.body, "Content-Type: application/json\r\n");
    });
    // Cutting 8 characters removes "youtube:", since connect puts the platform in front again.
    connect("youtube", key.substr(8), {"old", refresh, 1, std::nullopt});  // expired
    const int tokens = routes.count("/api/social/youtube/token");
    const int categories = routes.count("/youtube/v3/videoCategories");
    const int playlists = routes.count("/youtube/v3/playlists");
    for (int i = 0; i < 50; ++i) {
      callers.push_back(std::async(std::launch::async, [&] { return social_options(*net, key); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // One of the 50 callers does the fetch and the other 49 join it. Opening the gate earlier
    // would let a late caller start a fetch of its own and spoil the counts. The 60 seconds just
    // keep a failure from hanging.
    while (options_sharers(*net, key) < 49 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(options_sharers(*net, key), 49u);
    gate.open();
    for (auto& f : callers) {
      auto answer = f.get();
      if (c.error) {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().text, *c.error);
      } else {
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value()["categories"], parse_json_body(R"([{"id":"1","name":"Film"}])"));
      }
    }
    EXPECT_EQ(routes.count("/api/social/youtube/token") - tokens, 1);
    EXPECT_EQ(routes.count("/youtube/v3/videoCategories") - categories, 1);
    // The playlists are asked for after the categories have succeeded, so a refusal of the
    // categories means no playlist request.
    EXPECT_EQ(routes.count("/youtube/v3/playlists") - playlists, c.error ? 0 : 1);
    EXPECT_EQ(options_sharers(*net, key), 0u);
    // A caller after the fetch ended asks the network itself.
    (void)social_options(*net, key);
    // The count goes from 1 to 2: the result is shared during the fetch and not kept afterwards,
    // whether it was an answer or an error.
    EXPECT_EQ(routes.count("/youtube/v3/videoCategories") - categories, 2);
  }
}

TEST_F(SocialNetTest, DisconnectingRevokesOnceAndRemovesTheLogin) {
  routes.json("/v23.0/person/permissions", 200, "{}");
  // Both pages carry the login "person" and the same user token, which makes them one grant at
  // Facebook.
  connect("facebook", "p1", {"page1", std::nullopt, 0, "person-token"}, "person");
  connect("facebook", "p2", {"page2", std::nullopt, 0, "person-token"}, "person");
  connect("instagram", "ig", {"igt", std::nullopt, 0, std::nullopt});
  std::vector<std::string> forgotten;
  // The callback receives the keys of the removed accounts; the test keeps the list from the
  // latest call.
  net->forget_uploads = [&](const std::vector<std::string>& keys) { forgotten = keys; };
  // One page is named, but both go, because revoking the person's grant ends the other page's
  // token as well. The value returned is the list that remains.
  const Json left = social_disconnect(*net, "facebook:p2").value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["key"], "instagram:ig");
  EXPECT_EQ(routes.count("/v23.0/person/permissions"), 1);
  const auto requests = web.requests();
  EXPECT_EQ(requests.back().method, "DELETE");
  // The request has to carry the person's token, not "page2", the token of the page that was
  // named.
  EXPECT_NE(requests.back().target.find("access_token=person-token"), std::string::npos);
  EXPECT_FALSE(stored("facebook:p1"));
  EXPECT_FALSE(stored("facebook:p2"));
  EXPECT_EQ(forgotten, (std::vector<std::string>{"facebook:p1", "facebook:p2"}));
  // Instagram: no request at all. An unknown key changes nothing.
  const size_t before = web.requests().size();
  // An unknown key is not an error here: the call succeeds and returns the one account that is
  // left.
  EXPECT_EQ(social_disconnect(*net, "instagram:nope").value().size(), 1u);
  EXPECT_EQ(social_disconnect(*net, "instagram:ig").value(), Json::array());
  EXPECT_EQ(web.requests().size(), before);
}

TEST_F(SocialNetTest, RevocationRequests) {
  test::ScopedEnv x_id("FENNLOW_X_CLIENT_ID", std::string("x-app"));
  routes.json("/revoke", 200, "{}");
  routes.json("/api/social/tiktok/revoke", 200, "{}");
  routes.json("/2/oauth2/revoke", 200, "{}");
  // YouTube has both tokens and sends the refresh token, while TikTok also has both and sends the
  // access token. X has no refresh token in this test, so the access token goes out with a
  // matching hint.
  connect("youtube", "y", {"ya", "yr", 0, std::nullopt});
  connect("tiktok", "t", {"ta", "tr", 0, std::nullopt});
  connect("x", "x", {"xa", std::nullopt, 0, std::nullopt});
  for (const char* key : {"youtube:y", "tiktok:t", "x:x"}) ASSERT_TRUE(social_disconnect(*net, key).ok());
  std::map<std::string, std::string> bodies;
  // The bodies are kept by path, and a later request to the same path would replace an earlier
  // one.
  for (const auto& r : web.requests()) bodies[test::path_of(r)] = r.body;
  EXPECT_EQ(bodies["/revoke"], "token=yr");
  EXPECT_EQ(bodies["/api/social/tiktok/revoke"], R"({"token":"ta"})");
  EXPECT_EQ(bodies["/2/oauth2/revoke"], "token=xa&client_id=x-app&token_type_hint=access_token");
}

TEST_F(SocialNetTest, DisconnectingOfflineTakesAtMostTheRevocationLimit) {
  // The revocation host takes the connection and never answers.
  routes.on("/revoke", [](const test::FakeRequest&, test::FakeConnection& c) { c.wait_closed(20'000); });
  connect("youtube", "slow", {"a", "r", 0, std::nullopt});
  const auto start = std::chrono::steady_clock::now();
  // The disconnect still succeeds with an empty list: a revocation that gets no answer doesn't
  // keep the account on this computer.
  EXPECT_EQ(social_disconnect(*net, "youtube:slow").value(), Json::array());
  // The server would hold the connection for up to 20 seconds, so ending within 8.5 means that the
  // client gave up by itself.
  EXPECT_LE(std::chrono::steady_clock::now() - start, 8'500ms);
  EXPECT_FALSE(stored("youtube:slow"));
}

TEST_F(SocialNetTest, AStopEndsARequestInFlight) {
  routes.on("/slow", [](const test::FakeRequest&, test::FakeConnection& c) { c.wait_closed(20'000); });
  // The value written to the signal decides the error: 1 gives Paused and 2 gives Cancelled. Each
  // round uses a new signal, so the first stop doesn't reach into the second.
  for (uint8_t value : {uint8_t{1}, uint8_t{2}}) {
    StopSignal signal;
    SocialRequest r;
    r.url = web.url("/slow");
    const auto start = std::chrono::steady_clock::now();
    const int before = routes.count("/slow");
    // The writer waits until the server has counted the request. Writing sooner could stop the
    // call before anything was sent, which is a different case.
    std::thread writer([&] {
      while (routes.count("/slow") == before) std::this_thread::sleep_for(5ms);
      signal.write(value);
    });
    auto answer = send_social_with_retry(*net, r, &signal);
    writer.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, value == 1 ? ErrorKind::Paused : ErrorKind::Cancelled);
    // Well under the 20 seconds for which the handler holds the connection, so the stop ended the
    // request and not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(routes.count("/slow") - before, 1);  // nothing retried
  }
}

// Pictures: ---------------------------------------------------------------------------

std::string png_of(size_t size) {
  // These are the eight signature bytes of a PNG file, and the rest is filler, not a real image. A
  // size below 8 would cut the signature itself.
  std::string bytes = "\x89PNG\r\n\x1A\n";
  bytes.resize(size, 'p');
  return bytes;
}

TEST_F(SocialNetTest, PicturesWithinTheLimit) {
  // The limit is 8 × 1024 × 1024 = 8,388,608 bytes. A picture of exactly that size is kept, and
  // one byte more is refused.
  const std::string exact = png_of(8'388'608);
  const std::string over = png_of(8'388'609);
  routes.on("/exact.png", [&](const test::FakeRequest&, test::FakeConnection& c) { c.answer(200, exact); });
  routes.on("/over.png", [&](const test::FakeRequest&, test::FakeConnection& c) { c.answer(200, over); });
  // No length announced: the limit is found while reading.
  routes.on("/over-unannounced.png", [&](const test::FakeRequest&, test::FakeConnection& c) {
    // Without a Content-Length the body ends when the connection closes, so the size can't be
    // judged from the headers.
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over);
  });
  routes.on("/page.png", [](const test::FakeRequest&, test::FakeConnection& c) {
    // The header claims a PNG but the body is a web page: the bytes decide, not the announced
    // type.
    c.answer(200, "<!doctype html><html><body>not a picture</body></html>", "Content-Type: image/png\r\n");
  });
  routes.on("/missing.png", [](const test::FakeRequest&, test::FakeConnection& c) { c.answer(404, "gone"); });
  auto kept = fetch_post_thumbnails(*net, web.url("/exact.png"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(fs::file_size(*kept), 8'388'608u);
  // The file name is the hash of the address, which is how a second call finds the picture. The
  // ending is ".jpg" whatever the format; this one is a PNG.
  EXPECT_EQ(fs::path(*kept).filename().string(), sha256_hex(web.url("/exact.png")) + ".jpg");
  for (const char* refused : {"/over.png", "/over-unannounced.png", "/page.png", "/missing.png"}) {
    EXPECT_FALSE(fetch_post_thumbnails(*net, web.url(refused))) << refused;
  }
  // Nothing but the one picture is left behind, no working file either.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(net->thumbs_dir)) ++files;
  EXPECT_EQ(files, 1u);
  // The same address again: no request.
  const int before = routes.count("/exact.png");
  // The same path comes back, and the unchanged count below shows that it was taken from the
  // folder.
  EXPECT_EQ(fetch_post_thumbnails(*net, web.url("/exact.png")), kept);
  EXPECT_EQ(routes.count("/exact.png"), before);
}

TEST_F(SocialNetTest, PicturesFromOneAddressAtOnceAreFetchedOnce) {
  routes.on("/avatar.gif", [](const test::FakeRequest&, test::FakeConnection& c) {
    // The delay keeps the first fetch open long enough for the second caller to arrive during it.
    std::this_thread::sleep_for(200ms);
    c.answer(200, "GIF89a-picture");
  });
  auto a = std::async(std::launch::async, [&] { return fetch_post_thumbnails(*net, web.url("/avatar.gif")); });
  auto b = std::async(std::launch::async, [&] { return fetch_post_thumbnails(*net, web.url("/avatar.gif")); });
  const auto first = a.get();
  ASSERT_TRUE(first);
  // Both callers must get the same path, and the single request shows that the second neither
  // fetched again nor failed because a fetch was under way.
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(routes.count("/avatar.gif"), 1);
}

TEST_F(SocialNetTest, PicturesFromPrivateAddressesOrStallsAreRefused) {
  // A public name that resolves to this computer is refused at the socket.
  test::TestHosts resolving({web.host()}, {"pics.example.com:443:127.0.0.1"});
  // The mapping names port 443, so it applies to the https address. The allowed host is the fake
  // server's, and a foreign name that leads to the same machine gains nothing from that.
  EXPECT_FALSE(fetch_post_thumbnails(*net, "https://pics.example.com/a.png"));
  EXPECT_FALSE(fetch_post_thumbnails(*net, "http://pics.example.com/a.png"));
  // A picture that stops arriving ends with the stall limit.
  routes.on("/stall.jpg", [](const test::FakeRequest&, test::FakeConnection& c) {
    // The headers announce 100,000 bytes, but just the three opening bytes of a JPEG are sent, and
    // then the connection stays open and silent.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n\xFF\xD8\xFF");
    c.wait_closed(30'000);
  });
  // The stall time is a setting outside the fixture, so it is put back right after the call. The
  // checks around it are EXPECTs, which don't leave the test before that.
  net::set_stall_time(2s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_post_thumbnails(*net, web.url("/stall.jpg")));
  net::set_stall_time(30s);
  // Fifteen seconds is below both the usual stall time and the 30 seconds the handler waits, so
  // the short limit of 2 seconds must have ended the fetch.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// Searches all regular files below root for the text. Errors go to ec instead of being thrown, and
// a folder that can't be opened gives false, so a false result means nothing was found in what
// could be read.
bool file_under_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    if (test::read_text(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Under the keyring check (a real gnome-keyring on a private session bus):
// one entry per connected account, gone after disconnecting, and no token in
// any file of the home folder.
TEST(SystemCredentials, SocialAccountsKeepOneEntryEach) {
  if (std::getenv("FENNLOW_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  // Turns off the in-memory store, so the credentials below go to the system's keyring.
  use_memory_credentials(false);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  test::FakeWeb web([](const test::FakeRequest&, test::FakeConnection& c) { c.answer(200, "{}"); });
  test::TestHosts hosts({web.host()});
  test::TempDir unused;
  auto net = test::fake_social_net(web, unused);
  // The accounts file is moved under the home folder, so that the search for tokens further down
  // covers it too.
  net->social_dir = fs::path(home) / "social";
  const std::string keys[] = {"linkedin:urn:li:person:a", "linkedin:urn:li:person:b"};
  for (const auto& key : keys) {
    // The prefix "linkedin:urn:li:person:" has 23 characters, so the first key gives "kr-access-a"
    // and "kr-refresh-a". The marked beginnings are easy to search for in files.
    ASSERT_TRUE(
        save_credential(*net, key, {"kr-access-" + key.substr(23), "kr-refresh-" + key.substr(23), 0, {}}).ok());
    ASSERT_TRUE(change_social_accounts(*net, [&](std::vector<Account>& l) {
                  // Cutting 9 characters removes "linkedin:" and leaves the remote id,
                  // "urn:li:person:a" for the first key.
                  l.push_back({key, "linkedin", key.substr(9), "n", {}, {}, "profile", 1, false, {}});
                }).ok());
  }
  for (const auto& key : keys) {
    // Reads the keyring directly, not through the social layer, to prove that the entry is stored
    // there under the account's own key.
    auto entry = credential_get("com.tolvdevelopers.fennlow.social", key);
    ASSERT_TRUE(entry.ok() && entry.value());
    EXPECT_EQ(parse_credential(*entry.value())->refresh_token, "kr-refresh-" + key.substr(23));
  }
  EXPECT_FALSE(file_under_holds(home, "kr-access-"));
  EXPECT_FALSE(file_under_holds(home, "kr-refresh-"));
  // Neither account has a login set, so they don't count as one group, and removing the first must
  // leave the second's entry in place.
  ASSERT_TRUE(social_disconnect(*net, keys[0]).ok());
  EXPECT_FALSE(credential_get("com.tolvdevelopers.fennlow.social", keys[0]).value());
  EXPECT_TRUE(credential_get("com.tolvdevelopers.fennlow.social", keys[1]).value());
  ASSERT_TRUE(social_disconnect(*net, keys[1]).ok());
  EXPECT_FALSE(credential_get("com.tolvdevelopers.fennlow.social", keys[1]).value());
  // After the last account is gone the file stays, holding an empty list.
  EXPECT_EQ(test::read_text(net->social_dir / "accounts.json"), "[]\n");
}

}  // namespace
}  // namespace fennlow::social
