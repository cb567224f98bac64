#pragma once
// The session with the maker's account service: its API under
// "/api/account/", the session answer and its user, where the session is kept
// (the "fennlow_session" entry, "fennlow-account.json", the token in memory),
// its refresh (one at a time, so a rotating token goes once) and the access
// token for authorised calls.
#include <optional>
#include <string>

#include "account/account_state.h"
#include "base/json.h"
#include "base/result.h"

namespace fennlow {

struct AccountUser {
  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> picture;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  AccountUser user;
};

std::string account_api_url(const AccountState& state, const std::string& leaf);
// POST of a JSON body to a leaf of the account API (20 s, no retry).
Result<Json> account_post(AccountState& state, const std::string& leaf, const Json& body);
std::optional<Session> parse_account_session(const Json& value);
std::optional<AccountUser> parse_account_user(const Json& value);
std::string account_user_text(const AccountUser& user);
Result<AccountUser> store_account_session(AccountState& state, const Session& session);
Result<std::optional<std::string>> load_account_session(AccountState& state);
void delete_account_session(AccountState& state);
Result<AccountUser> refresh_account_session(AccountState& state);
Result<std::string> account_access_token(AccountState& state);
// The lifetime of an account access token from its "expires_in".
int64_t account_token_lifetime(int64_t expires_in);

}  // namespace fennlow
