/*
 * Plays the remote side of a sign-in on one local web server, so that the account code runs
 * against real requests and real signatures. A test sets the fields of `FakeServices`, points an
 * `AccountState` at it and stores a code with its challenge and nonce. `route` then exchanges that
 * code for numbered tokens and has a `TestKey` sign an id token that carries the nonce back. It
 * also updates the live tokens and the records that tests read afterwards. Apart from the `more`
 * hook it does this under `m`, so a test that touches this state while requests may be running
 * takes the same lock.
 */
#pragma once
// An OpenID provider and an account service of our own on 127.0.0.1 for the
// account tests: RS256 and ES256 signing keys, PKCE checked at the token
// endpoint, refresh tokens that rotate (an old one is refused), revocation,
// and the account API's leaves. Every request is counted by path.
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/identity.h"
#include "base/base64.h"
#include "base/json.h"
#include "net/loopback.h"
#include "tests/fake_web.h"

namespace fennlow::test {

// A signing key and its public JWK.
class TestKey {
 public:
  // "RS256" (bits for RSA) or "ES256".
  TestKey(std::string alg, std::string kid, int bits = 2048) : alg_(std::move(alg)), kid_(std::move(kid)) {
    // Reads `alg_` because the parameter has been moved from. The RSA size is passed through
    // variadic arguments and read there as a size_t, so the cast is required.
    key_ = alg_ == "ES256" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  // The destructor frees the raw key, so a copy would free it twice.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  const std::string& alg() const { return alg_; }
  const std::string& kid() const { return kid_; }

  Json jwk() const {
    if (alg_ == "ES256") {
      // An uncompressed P-256 point is one format byte, then 32 bytes of x and 32 of y, which
      // gives 65 bytes and the offsets 1 and 33 below.
      unsigned char point[65];
      size_t n = 0;
      EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n);
      const std::string p(reinterpret_cast<char*>(point), n);
      return Json{{"kty", "EC"},
                  {"crv", "P-256"},
                  {"kid", kid_},
                  {"x", base64url_encode(p.substr(1, 32))},
                  {"y", base64url_encode(p.substr(33, 32))}};
    }
    // Starting from null makes OpenSSL allocate the numbers, which are then ours to free.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e);
    Json out{{"kty", "RSA"}, {"kid", kid_}, {"n", base64url_encode(bn(n))}, {"e", base64url_encode(bn(e))}};
    BN_free(n);
    BN_free(e);
    return out;
  }

  // A compact token; `header` members override the defaults (alg, kid).
  std::string sign(const Json& claims, const Json& header_extra = Json::object()) const {
    Json header{{"alg", alg_}, {"kid", kid_}, {"typ", "JWT"}};
    for (auto it = header_extra.begin(); it != header_extra.end(); ++it) {
      // The marker string takes a default member out altogether; a JSON null would leave it in the
      // header with a null value.
      if (it.value().is_string() && it.value() == "<absent>") {
        header.erase(it.key());
      } else {
        // Only the header changes: the signature below still uses `key_` with SHA-256, so a test
        // can make a token whose "alg" does not match its key.
        header[it.key()] = it.value();
      }
    }
    const std::string input = base64url_encode(dump_json(header)) + "." + base64url_encode(dump_json(claims));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_);
    size_t length = 0;
    // The call without a buffer gives the largest possible length. An ECDSA signature in DER may
    // come out shorter, hence the resize after the second call.
    EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(length, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(length);
    EVP_MD_CTX_free(md);
    if (alg_ == "ES256") sig = raw_ecdsa(sig);
    return input + "." + base64url_encode(sig);
  }

 private:
  // Big-endian without leading zeros, as a JWK wants its RSA numbers: the exponent 65537 becomes
  // the three bytes 1, 0, 1.
  static std::string bn(const BIGNUM* b) {
    std::string out(static_cast<size_t>(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  }
  // DER to the fixed-width r and s of a JWS.
  static std::string raw_ecdsa(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // Parsing moves `p` forward. The r and s read below still belong to `s`, so only `s` is freed.
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    std::string out(64, '\0');
    // Padding keeps both halves at 32 bytes: an r of 31 bytes gets a leading zero, and s still
    // starts at offset 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(s), reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(s), reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
    ECDSA_SIG_free(s);
    return out;
  }

  std::string alg_;
  std::string kid_;
  EVP_PKEY* key_ = nullptr;
};

// emplace keeps the first value of a repeated name.
inline std::map<std::string, std::string> form_pairs(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : parse_loopback_request(body)) out.emplace(k, v);
  return out;
}

// The identity provider and the account service, on one fake server.
class FakeServices {
 public:
  FakeServices()
      : rsa("RS256", "rsa-1"),
        ec("ES256", "ec-1"),
        web([this](const FakeRequest& r, FakeConnection& c) { route(r, c); }),
        hosts({web.host()}) {}

  std::string base() const { return web.url(""); }
  // The state pointed at this server, with a client id of the build's form.
  void point(AccountState& state) {
    state.identity_base = base();
    state.account_base = base();
  }

  // Claims of a good id token for `client_id` now.
  Json claims(const std::string& client_id, const std::string& nonce = "") const {
    // Falls back to the same address as `discovery`, so token and discovery document name one
    // issuer unless a test alters the claims.
    Json c{{"iss", issuer.empty() ? base() : issuer},
           {"aud", client_id},
           {"sub", "user-1"},
           {"exp", unix_now() + 600},
           {"iat", unix_now()},
           {"name", "Ada Lovelace"},
           {"email", "ada@example.com"}};
    if (!nonce.empty()) c["nonce"] = nonce;
    return c;
  }

  // Takes `m` itself, so calling it with `m` held would deadlock. A path that was never requested
  // counts as 0.
  size_t count(const std::string& path) {
    std::lock_guard lock(m);
    return counts[path];
  }

  TestKey rsa;
  TestKey ec;
  std::mutex m;
  std::string issuer;  // the discovery document's; base() when empty
  bool sign_with_ec = false;
  int token_delay_ms = 0;
  int account_tessarin_status = 200;
  int account_me_status = 200;
  int account_login_status = 200;
  std::string account_login_headers;  // extra header lines of a refused log-in
  std::string client_id = "fnl_desktopB7q2Kx9mWp4Lz3R";
  // Applies to the identity access token only; account sessions always say 3600, and the id token
  // has its own 600 seconds.
  int64_t expires_in = 3600;
  bool omit_refresh_token = false;  // a provider that grants no offline access
  bool iss_supported = false;       // the discovery says every answer carries "iss"
  std::string code_refusal;         // when set, the body of a 400 to every code exchange
  std::map<std::string, size_t> counts;
  std::map<std::string, std::string> codes;  // code -> "challenge nonce"
  std::set<std::string> live_refresh;        // identity refresh tokens that work
  std::set<std::string> live_account;        // account refresh tokens that work
  std::vector<std::string> revoked;
  std::vector<Json> account_bodies;
  int serial = 0;
  // Other services on the same server (the Drive): answers true when it answered.
  std::function<bool(const FakeRequest&, FakeConnection&)> more;

  // Declared after the state `route` uses, so that state exists before the server can call it.
  // `hosts` needs the server's host and follows.
  FakeWeb web;
  TestHosts hosts;

 private:
  // One serial serves all prefixes: a first code exchange gives "id-r1" and "id-a2", so no token
  // text repeats. Callers hold `m`.
  std::string next(const char* prefix) { return prefix + std::to_string(++serial); }

  Json discovery() {
    return Json{{"issuer", issuer.empty() ? base() : issuer},
                {"authorization_endpoint", base() + "/authorize?ui_locales=en-GB"},
                {"token_endpoint", base() + "/token"},
                {"jwks_uri", base() + "/jwks"},
                {"revocation_endpoint", base() + "/revoke"},
                {"authorization_response_iss_parameter_supported", iss_supported}};
  }

  Json session_answer() {
    const std::string refresh = next("acct-r");
    live_account.insert(refresh);
    return Json{{"access_token", next("acct-a")},
                {"refresh_token", refresh},
                {"expires_in", 3600},
                {"user", Json{{"id", "acc-1"}, {"email", "ada@example.com"}, {"name", ""}}}};
  }

  void route(const FakeRequest& r, FakeConnection& c) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    // Runs before the lock and the count: what it answers is not in `counts`, and it must guard
    // its own state.
    if (more && more(r, c)) return;
    std::unique_lock lock(m);
    ++counts[path];
    if (path == "/.well-known/openid-configuration") return c.answer(200, dump_json(discovery()));
    if (path == "/jwks") return c.answer(200, dump_json(Json{{"keys", Json::array({rsa.jwk(), ec.jwk()})}}));
    if (path == "/revoke") {
      // Recorded even when the token is unknown or already used; the answer is 200 either way.
      revoked.push_back(form_pairs(r.body)["token"]);
      live_refresh.erase(form_pairs(r.body)["token"]);
      return c.answer(200, "");
    }
    if (path == "/token") {
      auto form = form_pairs(r.body);
      // The lock is released while sleeping, so other requests are still served and counted during
      // the delay.
      if (token_delay_ms > 0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(token_delay_ms));
        lock.lock();
      }
      std::string nonce;
      if (form["grant_type"] == "authorization_code") {
        if (!code_refusal.empty()) return c.answer(400, code_refusal);
        auto it = codes.find(form["code"]);
        // With "abc n1" stored, the hashed verifier must equal "abc", and "n1" goes into the id
        // token. A failed check leaves the code usable; a successful exchange removes it.
        if (it == codes.end() || pkce_challenge(form["code_verifier"]) != it->second.substr(0, it->second.find(' '))) {
          return c.answer(400, R"({"error":"invalid_grant"})");
        }
        nonce = it->second.substr(it->second.find(' ') + 1);
        codes.erase(it);
      } else if (form["grant_type"] == "refresh_token") {
        // Rotating: each refresh token works once.
        if (live_refresh.erase(form["refresh_token"]) == 0) return c.answer(400, R"({"error":"invalid_grant"})");
      } else {
        return c.answer(400, R"({"error":"unsupported_grant_type"})");
      }
      const std::string refresh = next("id-r");
      live_refresh.insert(refresh);
      const TestKey& key = sign_with_ec ? ec : rsa;
      Json answer{{"access_token", next("id-a")},
                  {"token_type", "Bearer"},
                  {"refresh_token", refresh},
                  {"expires_in", expires_in},
                  {"id_token", key.sign(claims(form["client_id"], nonce))}};
      if (omit_refresh_token) answer.erase("refresh_token");
      return c.answer(200, dump_json(answer));
    }
    if (path.starts_with("/api/account/")) {
      // 13 is the length of "/api/account/", so "/api/account/login" leaves "login".
      const std::string leaf = path.substr(13);
      auto body = parse_json(r.body).value_or(Json(nullptr));
      // Kept for every leaf, with null for a body that is not JSON, so the last entry belongs to
      // the latest account request of any kind.
      account_bodies.push_back(body);
      if (leaf == "config") {
        return c.answer(200, dump_json(Json{{"direct", true}, {"tessarin", Json{{"clientIds", {client_id}}}}}));
      }
      if (leaf == "tessarin") {
        if (account_tessarin_status != 200) return c.answer(account_tessarin_status, R"({"error":"Not this time."})");
        return c.answer(200, dump_json(session_answer()));
      }
      if (leaf == "login" || leaf == "signup") {
        if (account_login_status != 200) {
          return c.answer(account_login_status, R"({"error":"no"})", account_login_headers);
        }
        return c.answer(200, dump_json(session_answer()));
      }
      if (leaf == "refresh") {
        // Erasing is also the check: a token that is unknown or was used before removes nothing
        // and gets the 401.
        if (live_account.erase(body.value("refreshToken", "")) == 0) return c.answer(401, R"({"error":"gone"})");
        return c.answer(200, dump_json(session_answer()));
      }
      if (leaf == "forgot" || leaf == "logout") return c.answer(200, "{}");
      if (leaf == "me") return c.answer(account_me_status, "");
    }
    // An unknown account leaf also ends here, after its body was recorded.
    c.answer(404, "");
  }
};

}  // namespace fennlow::test
