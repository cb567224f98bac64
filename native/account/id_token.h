#pragma once
// The check of every id token the identity provider hands out, before
// anything in it is believed: its key from the provider's key set, ES256 or
// RS256 only, the signature, the times, issuer, audience, nonce and subject.
#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.h"
#include "base/json.h"
#include "base/result.h"

namespace fennlow {

// The identity user, also the content of "account.json".
struct User {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> picture;
};

struct SplitJwt {
  Json header;
  Json claims;
  std::string signature;
  std::string signing_input;
};

std::optional<SplitJwt> split_jwt(std::string_view token);

// Checks the token for this client id, with the nonce of a sign-in (none for
// a refresh), and answers its user; each failure is `sign_in` with its text.
Result<User> verify_id_token(AccountState& state, std::string_view token, const std::optional<std::string>& nonce,
                             const std::string& client_id);

// Whether the signature over `input` is good for this key of a key set and
// this "alg"; false for every other key type, size or algorithm.
bool verify_jws_signature(const Json& key, const std::string& alg, std::string_view input, std::string_view signature);

}  // namespace fennlow
