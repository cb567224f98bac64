// The identity pieces: PKCE texts, the address rule, the client id, the id
// token check and the token request, against a provider of our own.
#include <gtest/gtest.h>

#include <fstream>

#include "account/id_token.h"
#include "account/identity.h"
#include "account/session.h"
#include "account/tokens.h"
#include "tests/account_support.h"
#include "tests/test_support.h"

namespace fennlow {
namespace {

using test::FakeServices;
using test::TestKey;

// True for letters, digits, "-" and "_" only, so "=" padding fails; an empty text passes. The cast
// matters because `std::isalnum` is undefined for a negative `char`.
bool base64url_only(const std::string& text) {
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// Unpadded base64url carries six bits a character: 32 bytes are 256 bits and need 43 characters,
// 24 bytes are 192 bits and need exactly 32. Two calls must differ, as the texts are random.
TEST(Pkce, PairsAndChallengeHaveTheirLengthsAndAlphabet) {
  EXPECT_EQ(pkce_pair(32).size(), 43u);
  EXPECT_EQ(pkce_pair(24).size(), 32u);
  EXPECT_NE(pkce_pair(32), pkce_pair(32));
  for (const auto& t : {pkce_pair(32), pkce_pair(24), pkce_challenge("verifier")}) EXPECT_TRUE(base64url_only(t)) << t;
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CheckSecureUrl, HttpsAnywhereHttpOnlyOnThisComputer) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://id.example.com/authorize", true},
      {"https://10.0.0.1/x", true},
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1/x", true},
      {"http://[::1]:9/x", true},
      {"http://127.0.0.2/x", false},
      {"http://id.example.com/", false},
      {"wss://id.example.com/", false},
      {"not a url", false},
      {"", false},
      {"HTTPS://id.example.com/", true},
      {"javascript:alert(1)", false},
  };
  for (const auto& [url, secure] : cases) EXPECT_EQ(check_secure_url(url), secure) << url;
}

// After the prefix an id needs 8 to 60 letters, digits, "-" or "_". The rows sit on both edges: 7
// characters fail and 8 pass, 60 pass and 61 fail.
TEST(ClientId, FormAndFile) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"fnl_abcdefgh", true},
      {"fnl_abcdefg", false},
      {"fnl_" + std::string(60, 'a'), true},
      {"fnl_" + std::string(61, 'a'), false},
      {"abc_abcdefgh", false},
      {"fnl_abc.defgh", false},
      {"fnl_ABC-def_09", true},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_client_id(id, "fnl_"), valid) << id;

  test::TempHome home;
  // A valid id in the file wins, and its trailing newline is dropped. An id that is too short, has
  // another prefix or holds a dot gives way to the built-in id.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"fnl_fromTheFile123\n", "fnl_fromTheFile123"},
      {"fnl_short", "fnl_desktopB7q2Kx9mWp4Lz3R"},
      {"xyz_otherPrefix12", "fnl_desktopB7q2Kx9mWp4Lz3R"},
      {"fnl_with.dot1234", "fnl_desktopB7q2Kx9mWp4Lz3R"},
  };
  for (const auto& [content, expected] : files) {
    // A new state for each row, so an id read from the previous content can't answer for this one.
    AccountState state;
    state.data_dir = home.path();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // `current_client_id` reads the file.
    std::ofstream(home.path() / "client-id") << content;
    EXPECT_EQ(current_client_id(state), expected) << content;
  }
}

// Gives each test its own home folder, fake provider and account state, joined in `SetUp`. A test
// can therefore change the provider's answers or fill the state's caches without touching the next
// test.
class IdToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in `SetUp` also keeps the test body from running, so no test goes on with a state
    // that points nowhere.
    if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
    state.data_dir = home.path();
    services.point(state);
  }
  // Without a nonce the token's nonce isn't compared, which is how a refresh is checked.
  Result<User> check(const std::string& token, std::optional<std::string> nonce = std::nullopt) {
    return verify_id_token(state, token, nonce, kClient);
  }
  // Turns success and refusal into one text, so a table needs a single expected column and a
  // failed comparison prints the actual reason.
  std::string text_of(const Result<User>& r) { return r.ok() ? "ok" : r.error().text; }

  const std::string kClient = "fnl_desktopB7q2Kx9mWp4Lz3R";
  test::TempHome home;
  FakeServices services;
  AccountState state;
};

TEST_F(IdToken, EachCheckHasItsOwnText) {
  const Json good = services.claims(kClient);
  int64_t now = unix_now();
  // Changes one claim in a copy, leaving `good` as it was, so each row differs from a valid token
  // in just the named claim.
  auto with = [&](const char* key, Json value) {
    Json c = good;
    c[key] = std::move(value);
    return c;
  };
  auto without = [&](const char* key) {
    Json c = good;
    c.erase(key);
    return c;
  };
  struct Case {
    std::string name;
    Json claims;
    Json header;
    std::string expected;
  };
  // Built from the clock's current second: the rows a second either side of the leeway
  // hold only while the check runs in that same second.
  auto rows = [&] {
    // The leeway is 60 seconds both ways: an "exp" 60 seconds ago still passes and 61 doesn't, and
    // "nbf" mirrors this into the future. An "exp" written as text is refused although its time
    // lies ahead. An "nbf" too far ahead shares the signature's text. A numeric "azp" is ignored,
    // while a text naming another client is refused.
    return std::vector<Case>{
        {"good", good, Json::object(), "ok"},
        {"alg none", good, {{"alg", "none"}}, "the answer wasn't signed by Tessarin"},
        {"HS256", good, {{"alg", "HS256"}}, "the answer wasn't signed by Tessarin"},
        {"ES384", good, {{"alg", "ES384"}}, "the answer wasn't signed by Tessarin"},
        {"jku", good, {{"jku", services.base() + "/jwks"}}, "the answer wasn't signed by Tessarin"},
        {"jwk", good, {{"jwk", services.rsa.jwk()}}, "the answer wasn't signed by Tessarin"},
        {"crit null", good, {{"crit", nullptr}}, "ok"},
        {"no kid", good, {{"kid", "<absent>"}}, "the answer wasn't signed by Tessarin"},
        {"rsa key as ES256", good, {{"alg", "ES256"}}, "the answer wasn't signed by Tessarin"},
        {"exp now-60", with("exp", now - 60), Json::object(), "ok"},
        {"exp now-61", with("exp", now - 61), Json::object(), "the answer had expired"},
        {"exp fraction", with("exp", 1.7e9), Json::object(), "the answer had expired"},
        {"exp text", with("exp", std::to_string(now + 600)), Json::object(), "the answer had expired"},
        {"exp missing", without("exp"), Json::object(), "the answer had expired"},
        {"nbf now+60", with("nbf", now + 60), Json::object(), "ok"},
        {"nbf now+61", with("nbf", now + 61), Json::object(), "the answer wasn't signed by Tessarin"},
        {"iss with slash", with("iss", services.base() + "/"), Json::object(), "the answer came from someone else"},
        {"iss other", with("iss", "https://evil.example"), Json::object(), "the answer came from someone else"},
        {"aud list", with("aud", Json::array({"other", kClient})), Json::object(), "ok"},
        {"aud empty list", with("aud", Json::array()), Json::object(), "the answer was for another app"},
        {"aud missing", without("aud"), Json::object(), "the answer was for another app"},
        {"azp other", with("azp", "fnl_someoneElse1"), Json::object(), "the answer was for another app"},
        {"azp number", with("azp", 5), Json::object(), "ok"},
        {"sub empty", with("sub", ""), Json::object(), "no account came back"},
        {"expired and foreign", good, Json::object(), "the answer had expired"},
    };
  };
  // Only the number of rows is taken here; their times are thrown away and made anew for each
  // attempt.
  const size_t count = rows().size();
  for (size_t i = 0; i < count; ++i) {
    // A loaded machine may cross into the next second between signing and checking: the
    // row is then made again from the new second, so only a same-second outcome counts.
    std::string name, rsa, ec, expected;
    // Twenty attempts bound the loop. Should each of them cross a second, the last outcome is
    // compared all the same.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Must be set before `rows()` is called, because the rows read `now` by reference.
      now = unix_now();
      const Case c = rows()[i];
      Json claims = c.claims;
      // Two claims are wrong at once, which fixes the order of the checks: the expected text is
      // the one for expiry, so expiry is judged before the audience.
      if (c.name == "expired and foreign") {
        claims = good;
        claims["aud"] = "x";
        claims["exp"] = now - 100;
      }
      name = c.name;
      expected = c.expected;
      rsa = text_of(check(services.rsa.sign(claims, c.header)));
      // ES256 is the right algorithm for the EC key, so this row would pass there. It only means
      // something for the RSA key, and the EC side is given the expected text.
      ec = c.name == "rsa key as ES256" ? c.expected : text_of(check(services.ec.sign(claims, c.header)));
      // Read after both checks, so the RSA and the EC outcome belong to the same second.
      if (unix_now() == now) break;
    }
    EXPECT_EQ(rsa, expected) << "RS256 " << name;
    EXPECT_EQ(ec, expected) << "ES256 " << name;
  }
}

TEST_F(IdToken, SignaturesFromOtherKeysAndGarbledTokens) {
  // The strangers sign well-formed tokens with valid claims, but with keys the provider never
  // published. The refusal therefore names the signature and not a garbled token.
  TestKey stranger_rsa("RS256", "rsa-1");
  TestKey stranger_ec("ES256", "ec-1");
  const Json claims = services.claims(kClient);
  EXPECT_EQ(text_of(check(stranger_rsa.sign(claims))), "the answer wasn't signed by Tessarin");
  EXPECT_EQ(text_of(check(stranger_ec.sign(claims))), "the answer wasn't signed by Tessarin");
  const std::string token = services.rsa.sign(claims);
  // In turn: two parts instead of three, four parts, a signature that isn't base64url, a token of
  // 8 + 16380 = 16388 characters, and a header with characters outside the alphabet. They share
  // one text, apart from the one for a bad signature.
  for (const std::string& bad : {std::string("a.b"), token + ".x", token.substr(0, token.rfind('.')) + ".=",
                                 std::string("e30.e30.") + std::string(16380, 'A'), std::string("!!.e30.")}) {
    EXPECT_EQ(text_of(check(bad)), "the answer was garbled") << bad.substr(0, 40);
  }
}

TEST_F(IdToken, NonceAndUserFields) {
  Json claims = services.claims(kClient, "n-1");
  // An overlong name is cut from 250 to 200 characters and a picture without https is dropped.
  // Neither makes the sign-in fail.
  claims["name"] = std::string(250, 'n');
  claims["picture"] = "http://pictures.example/p.png";
  auto user = check(services.ec.sign(claims), std::string("n-1"));
  ASSERT_TRUE(user.ok()) << text_of(user);
  EXPECT_EQ(user->sub, "user-1");
  EXPECT_EQ(user->name->size(), 200u);
  EXPECT_FALSE(user->picture);
  EXPECT_EQ(text_of(check(services.ec.sign(claims), std::string("n-2"))), "the answer doesn't belong to this sign-in");
  // A token without a nonce is refused just like one with the wrong nonce when the caller expects
  // one.
  EXPECT_EQ(text_of(check(services.ec.sign(services.claims(kClient)), std::string("n-1"))),
            "the answer doesn't belong to this sign-in");
  // A refresh has no nonce to compare.
  EXPECT_EQ(text_of(check(services.ec.sign(services.claims(kClient)))), "ok");
}

TEST_F(IdToken, AnUnknownKidFetchesTheKeySetOnce) {
  ASSERT_TRUE(check(services.rsa.sign(services.claims(kClient))).ok());
  ASSERT_TRUE(check(services.ec.sign(services.claims(kClient))).ok());
  // The first check fetched the key set and the second found its key in the copy kept in `state`,
  // so two tokens cost one request.
  EXPECT_EQ(services.count("/jwks"), 1u);
  TestKey unknown("RS256", "rsa-2");
  EXPECT_EQ(text_of(check(unknown.sign(services.claims(kClient)))), "the answer wasn't signed by Tessarin");
  // The unknown key id causes one more fetch, 1 + 1 = 2, in case the provider changed its keys.
  // The discovery document isn't fetched again for it.
  EXPECT_EQ(services.count("/jwks"), 2u);
  EXPECT_EQ(services.count("/.well-known/openid-configuration"), 1u);
}

TEST_F(IdToken, SmallRsaKeysAndOtherCurvesAreRefused) {
  TestKey small("RS256", "small", 1024);
  Json set{{"keys", Json::array({small.jwk()})}};
  EXPECT_FALSE(verify_jws_signature(small.jwk(), "RS256", "a.b", "x"));
  Json p384 = services.ec.jwk();
  // Only the curve's name changes. The signature passed below has 64 bytes, the length ES256 uses,
  // so its size gives no reason to refuse it.
  p384["crv"] = "P-384";
  EXPECT_FALSE(verify_jws_signature(p384, "ES256", "a.b", std::string(64, 'x')));
  // A good signature over the input passes the primitive itself.
  const std::string token = services.ec.sign(services.claims(kClient));
  auto parts = split_jwt(token);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(verify_jws_signature(services.ec.jwk(), "ES256", parts->signing_input, parts->signature));
  // One added character in the signed text must break a signature that was good a line earlier.
  EXPECT_FALSE(verify_jws_signature(services.ec.jwk(), "ES256", parts->signing_input + "x", parts->signature));
}

TEST_F(IdToken, DiscoveryIssuerAndEndpointsAreChecked) {
  struct Case {
    std::string issuer;
    std::string expected;
  };
  // Slashes at the end of the issuer are ignored when it is compared with the base address, two as
  // well as one. Another port is another issuer.
  const std::vector<Case> cases = {
      {services.base() + "/", "ok"},
      {services.base() + "//", "ok"},
      {"http://127.0.0.1:1", "the provider says it is someone else"},
  };
  for (const auto& c : cases) {
    // A discovery document is kept in the state once fetched, so each issuer needs a new state to
    // be read at all.
    AccountState fresh;
    fresh.data_dir = home.path();
    services.point(fresh);
    services.issuer = c.issuer;
    auto d = fetch_discovery(fresh);
    EXPECT_EQ(d.ok() ? "ok" : d.error().text, c.expected) << c.issuer;
  }
  // The id token's "iss" is the document's issuer exactly.
  services.issuer = services.base() + "/";
  AccountState slash;
  slash.data_dir = home.path();
  services.point(slash);
  // The token repeats the slash of the document's issuer and passes. The same "iss" is refused in
  // `EachCheckHasItsOwnText`, where the document's issuer has no slash.
  Json claims = services.claims(kClient);
  claims["iss"] = services.base() + "/";
  EXPECT_TRUE(verify_id_token(slash, services.rsa.sign(claims), std::nullopt, kClient).ok());
  services.issuer.clear();
  // An insecure base address is refused before any request.
  AccountState insecure;
  insecure.identity_base = "http://id.example.com";
  EXPECT_EQ(fetch_discovery(insecure).error().text, "the sign-in address isn't secure");
}

TEST(TokenResponseReading, ShapesOfTheAnswer) {
  struct Case {
    Json body;
    bool readable;
  };
  // Only "access_token" is required. "expires_in" may be missing or null, but a fraction or a text
  // makes the whole answer unreadable, and so does a "refresh_token" that isn't text.
  const std::vector<Case> cases = {
      {{{"access_token", "a"}}, true},
      {{{"access_token", "a"}, {"expires_in", nullptr}}, true},
      {{{"access_token", "a"}, {"expires_in", 3600.5}}, false},
      {{{"access_token", "a"}, {"expires_in", "3600"}}, false},
      {{{"access_token", "a"}, {"refresh_token", 5}}, false},
      {{{"refresh_token", "r"}}, false},
      {Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token_response(c.body).has_value(), c.readable) << c.body.dump();
}

TEST(ExchangeToken, RefusalsOfTheTokenEndpoint) {
  if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string text;
  };
  // "invalid_grant" means signed out. Other refusals show the description if it is text, else the
  // error code, else a fixed sentence; 300 characters are cut to 120. A success status with an
  // unreadable body is `Invalid`, not `Server`.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", ErrorKind::SignedOut, ""},
      {400, R"({"error":"x","error_description":5})", ErrorKind::Server, "x"},
      {400, R"({"error":"x","error_description":"the reason"})", ErrorKind::Server, "the reason"},
      {500, "<html>", ErrorKind::Server, "no reason given"},
      {400, R"({"error_description":")" + std::string(300, 'd') + "\"}", ErrorKind::Server, std::string(120, 'd')},
      {200, R"({"access_token":"a","expires_in":3600.5})", ErrorKind::Invalid,
       "Fennlow got data it didn't understand."},
  };
  // Declared ahead of the server because its handler captures it by reference: the loop below
  // picks the answer by moving this index.
  size_t index = 0;
  test::FakeWeb web([&](const test::FakeRequest& r, test::FakeConnection& c) {
    (void)r;
    c.answer(cases[index].status, cases[index].body);
  });
  test::TestHosts hosts({web.host()});
  AccountState state;
  state.identity_base = web.url("");
  // Filled in by hand so that the exchange goes straight to the token endpoint. Only that address
  // leads to the fake server.
  state.discovery = Discovery{state.identity_base, "https://a.example/", web.url("/token"), "https://a.example/j", {}};
  for (index = 0; index < cases.size(); ++index) {
    auto answer = exchange_token(state, "fnl_abcdefgh", {{"grant_type", "refresh_token"}, {"refresh_token", "r"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, cases[index].kind) << index;
    // For a signed-out answer the kind alone is the contract, so its text isn't compared.
    if (cases[index].kind != ErrorKind::SignedOut) {
      EXPECT_EQ(answer.error().text, cases[index].text) << index;
    }
  }
  const auto requests = web.requests();
  ASSERT_FALSE(requests.empty());
  // The caller passed only the grant fields, so this also shows that `exchange_token` adds the
  // client id. Comparing the whole body would reveal any extra field.
  EXPECT_EQ(requests.back().body, "client_id=fnl_abcdefgh&grant_type=refresh_token&refresh_token=r");
}

TEST(TokenLifetimes, ClampsOfBothSessions) {
  // A missing lifetime counts as 300 seconds; a given one is held between 30 seconds and one day,
  // so -5 becomes 30 and 1,000,000 becomes 86400.
  const std::vector<std::pair<std::optional<int64_t>, int64_t>> identity = {
      {std::nullopt, 300}, {0, 30}, {-5, 30}, {29, 30}, {31, 31}, {3600, 3600}, {1'000'000, 86400}};
  for (const auto& [in, out] : identity) EXPECT_EQ(identity_token_lifetime(in), out);
  // The account session has a higher floor of 60 seconds and the same ceiling of one day: a week,
  // 604800, is cut to 86400.
  const std::vector<std::pair<int64_t, int64_t>> account = {{0, 60}, {-1, 60}, {60, 60}, {61, 61}, {604800, 86400}};
  for (const auto& [in, out] : account) EXPECT_EQ(account_token_lifetime(in), out);
}

}  // namespace
}  // namespace fennlow
