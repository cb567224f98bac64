/*
 * Takes an id token apart, checks it and turns its claims into a User. verify_id_token leads:
 * split_jwt decodes the three parts, the key with the token's "kid" is looked up in the key set
 * cached in AccountState, and verify_jws_signature builds an OpenSSL key from that JSON entry to
 * check the signature. The key set is fetched again when it doesn't hold the wanted key. Signature
 * and times are judged under jwks_lock; issuer, audience, nonce and subject follow after it is
 * released. No User is built until all of these have passed.
 */
#include "account/id_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "account/identity.h"
#include "account/json_read.h"
#include "base/base64.h"

namespace fennlow {

namespace {

// In bytes of the encoded token, tested before any decoding.
constexpr size_t kLongestToken = 16384;
// Seconds of clock difference allowed on either side, for "exp" as well as "nbf".
constexpr int64_t kLeeway = 60;
constexpr size_t kLongestField = 200;

AppError sign_in(const char* text) { return AppError::of(ErrorKind::SignIn, text); }

// The free function is a template argument, so the deleter holds no data and each pointer type
// below is tied to the one function that fits it.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using KeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;

// A missing member, one that isn't a string and bad base64url all give nullopt, so callers have
// one case to handle.
std::optional<std::string> b64_member(const Json& key, const char* name) {
  auto it = key.find(name);
  if (it == key.end() || !it->is_string()) return std::nullopt;
  return base64url_decode(it->get<std::string>());
}

// Reads the bytes as an unsigned big-endian number, as JWK stores them. The caller owns the
// result, which is null on failure.
BIGNUM* to_bn(const std::string& bytes) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr);
}

// Builds a public key from the collected parameters. Null stands for every failure, and the caller
// keeps ownership of `bld`.
KeyPtr key_from(const char* type, OSSL_PARAM_BLD* bld) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
  KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return KeyPtr(nullptr);
  }
  return KeyPtr(key);
}

KeyPtr rsa_key(const Json& jwk) {
  auto n = b64_member(jwk, "n");
  auto e = b64_member(jwk, "e");
  if (!n || !e || n->empty() || e->empty()) return KeyPtr(nullptr);
  // These two must live until key_from has run, since the builder refers to the numbers and makes
  // the parameters only there.
  BnPtr bn_n(to_bn(*n)), bn_e(to_bn(*e));
  BldPtr bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return KeyPtr(nullptr);
  }
  auto key = key_from("RSA", bld.get());
  if (!key) return key;
  const int bits = EVP_PKEY_get_bits(key.get());
  // Bounds the key from both sides: a short modulus is too weak, and a huge one would make each
  // check slow.
  if (bits < 2048 || bits > 8192) return KeyPtr(nullptr);
  return key;
}

KeyPtr ec_key(const Json& jwk) {
  auto x = b64_member(jwk, "x");
  auto y = b64_member(jwk, "y");
  // A P-256 coordinate is exactly 32 bytes; one with its leading zeros dropped is refused, not
  // padded.
  if (!x || !y || x->size() != 32 || y->size() != 32) return KeyPtr(nullptr);
  // The uncompressed point form: the byte 0x04, then x, then y, 65 bytes in all.
  std::string point = "\x04" + *x + *y;
  BldPtr bld(OSSL_PARAM_BLD_new());
  char group[] = "prime256v1";
  // A length of 0 lets OpenSSL measure the string itself. `group` and `point` are stored by
  // reference, so both must stay in scope until key_from has run.
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return KeyPtr(nullptr);
  }
  auto key = key_from("EC", bld.get());
  if (!key) return key;
  KeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Refuses coordinates that don't make a valid public key on the curve.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return KeyPtr(nullptr);
  return key;
}

// The DER form OpenSSL verifies, from the fixed-width r and s of a JWS.
std::optional<std::string> ecdsa_der(std::string_view raw) {
  // 32 bytes of r followed by 32 bytes of s; any other length can't be an ES256 signature.
  if (raw.size() != 64) return std::nullopt;
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then they belong to this
  // function, so the failure branch frees them; BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // A null `der` makes OpenSSL allocate the buffer, which is copied and then freed here. The
  // length varies, because DER drops leading zeros.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The algorithm follows from the key's type, not from the token, so a token can't have an RSA key
// used as an EC one. An empty string means the key is unusable.
std::string key_algorithm(const Json& key) {
  auto kty = key.find("kty");
  if (kty == key.end() || !kty->is_string()) return "";
  if (*kty == "RSA") return "RS256";
  auto crv = key.find("crv");
  if (*kty == "EC" && crv != key.end() && crv->is_string() && *crv == "P-256") return "ES256";
  return "";
}

std::optional<std::string> string_kid(const Json& object) { return text_member(object, "kid"); }

// The first key whose string "kid" is the token's; a token without one finds none.
const Json* find_key(const std::optional<Json>& set, const std::optional<std::string>& kid) {
  // The pointer returned below leads into `set`, so it is good only while jwks_lock is held and
  // the set isn't replaced.
  if (!set || !set->is_object() || !kid) return nullptr;
  auto keys = set->find("keys");
  if (keys == set->end() || !keys->is_array()) return nullptr;
  for (const auto& key : *keys) {
    if (key.is_object() && string_kid(key) == kid) return &key;
  }
  return nullptr;
}

// The cached set holds a key for this kid (a kid-less token: a kid-less key).
bool cache_knows(const std::optional<Json>& set, const std::optional<std::string>& kid) {
  if (!set || !set->is_object()) return false;
  auto keys = set->find("keys");
  if (keys == set->end() || !keys->is_array()) return false;
  for (const auto& key : *keys) {
    // Compares optionals, so two missing kids are equal. This only decides whether to fetch again;
    // find_key still refuses a token without a kid.
    if (key.is_object() && string_kid(key) == kid) return true;
  }
  return false;
}

std::optional<int64_t> integer_claim(const Json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end()) return std::nullopt;
  return int64_value(*it);
}

std::optional<std::string> short_text(const Json& claims, const char* name) {
  auto text = text_member(claims, name);
  if (!text) return std::nullopt;
  // A longer text is cut to 200 code points and doesn't fail the sign-in.
  return first_code_points(*text, kLongestField);
}

}  // namespace

std::optional<SplitJwt> split_jwt(std::string_view token) {
  if (token.size() > kLongestToken) return std::nullopt;
  const size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = token.find('.', a + 1);
  // Exactly two dots are allowed. For "aa.bb.cc" a is 2 and b is 5, and the signing input is
  // "aa.bb", still encoded, because the signature covers the encoded text.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  auto header = base64url_decode(token.substr(0, a));
  auto claims = base64url_decode(token.substr(a + 1, b - a - 1));
  auto signature = base64url_decode(token.substr(b + 1));
  if (!header || !claims || !signature) return std::nullopt;
  auto header_json = parse_json(*header);
  auto claims_json = parse_json(*claims);
  if (!header_json || !claims_json) return std::nullopt;
  return SplitJwt{std::move(*header_json), std::move(*claims_json), std::move(*signature),
                  std::string(token.substr(0, b))};
}

bool verify_jws_signature(const Json& key, const std::string& alg, std::string_view input, std::string_view signature) {
  if (!key.is_object() || key_algorithm(key) != alg) return false;
  // If both names are empty the comparison above lets them through, but then no key is built here
  // and the answer is false.
  KeyPtr pkey = alg == "ES256" ? ec_key(key) : alg == "RS256" ? rsa_key(key) : KeyPtr(nullptr);
  if (!pkey) return false;
  std::string sig(signature);
  if (alg == "ES256") {
    auto der = ecdsa_der(signature);
    if (!der) return false;
    sig = std::move(*der);
  }
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  // Only 1 means a good signature; 0 and negative values are both failures.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

Result<User> verify_id_token(AccountState& state, std::string_view token, const std::optional<std::string>& nonce,
                             const std::string& client_id) {
  auto parts = split_jwt(token);
  if (!parts || !parts->header.is_object() || !parts->claims.is_object()) return sign_in("the answer was garbled");
  const Json& header = parts->header;
  const Json& claims = parts->claims;
  const auto kid = string_kid(header);

  bool expired = false;
  bool unsigned_ = false;
  {
    // Held during the fetches too, so checks that run at once don't each load the key set.
    // fetch_discovery takes discovery_lock inside, so no code may take the two locks in the
    // opposite order.
    std::lock_guard lock(state.jwks_lock);
    if (!cache_knows(state.jwks, kid)) {
      FEN_TRY(discovery, fetch_discovery(state));
      FEN_TRY(set, fetch_json(discovery.jwks_uri));
      // Reached only when both fetches worked; after a failure the old set stays. An unknown kid
      // is normal when the provider has changed its keys.
      state.jwks = std::move(set);
    }
    const int64_t now = unix_now();
    auto alg = header.find("alg");
    const bool alg_ok = alg != header.end() && alg->is_string() && (*alg == "ES256" || *alg == "RS256");
    bool forbidden = false;
    // "crit" names extensions a reader must understand, and the other three let a token bring or
    // point to its own key. One of them with a value other than null fails the token.
    for (const char* name : {"crit", "jku", "jwk", "x5u"}) {
      auto it = header.find(name);
      forbidden = forbidden || (it != header.end() && !it->is_null());
    }
    const Json* key = find_key(state.jwks, kid);
    const bool signed_ok = alg_ok && !forbidden && key != nullptr &&
                           verify_jws_signature(*key, alg->get<std::string>(), parts->signing_input, parts->signature);
    auto exp = integer_claim(claims, "exp");
    // A missing or unreadable "exp" counts as expired. With exp 1000 the token is good up to 1060
    // and expired at 1061. The comparison with INT64_MAX keeps the addition from overflowing.
    expired = !exp || (*exp > INT64_MAX - kLeeway ? false : *exp + kLeeway < now);
    auto nbf = integer_claim(claims, "nbf");
    // With nbf 1000 the token is accepted from 940 on. A missing "nbf" sets no limit.
    const bool early = nbf && *nbf > INT64_MIN + kLeeway && *nbf - kLeeway > now;
    unsigned_ = !signed_ok || early;
  }
  // Expiry is reported first, so a token that is both expired and badly signed gets this text.
  if (expired) return sign_in("the answer had expired");
  if (unsigned_) return sign_in("the answer wasn't signed by Tessarin");

  // The issuer is the one the provider's own document names, to the byte.
  FEN_TRY(discovery, fetch_discovery(state));
  auto iss = claims.find("iss");
  // fetch_discovery ignores trailing slashes only when it compares with its own base. Here a
  // document that names "X/" needs a token that says "X/" too.
  if (iss == claims.end() || !iss->is_string() || *iss != discovery.issuer) {
    return sign_in("the answer came from someone else");
  }
  bool audience = false;
  // "aud" may be one string or a list that must contain our client id; any other type leaves
  // `audience` false.
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) audience = *aud == client_id;
    if (aud->is_array()) {
      for (const auto& a : *aud) audience = audience || (a.is_string() && a == client_id);
    }
  }
  // An "azp" naming another client overrules a matching "aud"; a missing one changes nothing.
  if (auto azp = claims.find("azp"); azp != claims.end() && azp->is_string() && *azp != client_id) audience = false;
  if (!audience) return sign_in("the answer was for another app");
  if (nonce) {
    auto n = claims.find("nonce");
    if (n == claims.end() || !n->is_string() || *n != *nonce)
      return sign_in("the answer doesn't belong to this sign-in");
  }
  auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string() || sub->get<std::string>().empty()) {
    return sign_in("no account came back");
  }
  User user;
  user.sub = sub->get<std::string>();
  user.name = short_text(claims, "name");
  user.email = short_text(claims, "email");
  user.picture = short_text(claims, "picture");
  // A picture that isn't https is dropped, and the sign-in goes on without it.
  if (user.picture && !user.picture->starts_with("https://")) user.picture.reset();
  return user;
}

}  // namespace fennlow
