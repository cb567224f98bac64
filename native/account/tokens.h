#pragma once
// The identity session: the refresh token in the credential store, the access
// token in memory, "account.json" naming the user, the refresh that hands the
// Drive a valid access token (one at a time, so a rotating refresh token is
// used once), and the revocation at sign-out.
#include <optional>
#include <string>

#include "account/id_token.h"
#include "account/identity.h"

namespace fennlow {

Result<std::optional<std::string>> read_refresh_token(AccountState& state);
// Keeps the answer's refresh token (when it carries one) and its access token.
Status store_refresh_token(AccountState& state, const TokenResponse& tokens);
void delete_refresh_token(AccountState& state);
// The lifetime of an identity access token from its "expires_in".
int64_t identity_token_lifetime(const std::optional<int64_t>& expires_in);

// A valid identity access token, refreshed when needed.
Result<std::string> refresh_session(AccountState& state);
// Ends the identity session; never fails.
void revoke_session(AccountState& state);
// Asks the provider to revoke one refresh token, stored or not; never fails.
void revoke_refresh_token(AccountState& state, const std::string& token);
// The identity user when a refresh token is stored and "account.json" reads.
Result<std::optional<User>> load_session_file(AccountState& state);

// "account.json" as compact JSON, and back.
std::string user_file_text(const User& user);
std::optional<User> read_user_file(const std::string& text);

}  // namespace fennlow
