#pragma once
// Each connected account's tokens, kept in the system credential store and
// never in a file; token answers; the code exchange and refresh (straight to
// X, through the maker's service for the others); and `fresh_access_token`,
// the one way a request gets a usable token: refreshed shortly before it
// expires, one refresh per account at a time, the account marked for a new
// connection when the network has withdrawn the grant.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "social/social_net.h"

namespace fennlow::social {

struct Credential {
  std::string access_token;
  std::optional<std::string> refresh_token;
  uint64_t expires_at = 0;  // Unix seconds; 0: unknown
  std::optional<std::string> user_token;
};

struct SocialTokenResponse {
  std::optional<int64_t> expires_in;
  std::string access_token;
  std::optional<std::string> refresh_token;
  Json raw;
};

inline constexpr int64_t kRefreshMargin = 60;
inline constexpr int64_t kInstagramEarlyRefresh = 604'800;
inline constexpr int64_t kLongestLifetime = 34'560'000;

// The stored form: compact JSON, members in a fixed order.
std::string write_credential_json(const Credential& c);
std::optional<Credential> parse_credential(std::string_view text);
Result<std::optional<Credential>> read_credential(const SocialNet& net, const std::string& key);
Status save_credential(const SocialNet& net, const std::string& key, const Credential& c);

std::optional<SocialTokenResponse> parse_token_response(const Json& value);
Credential credential_from_token_response(const SocialTokenResponse& r, int64_t now,
                                          const std::optional<std::string>& previous_refresh);

using Form = std::vector<std::pair<std::string, std::string>>;
// The body sent to the maker's service: the form without "client_id", as a
// JSON object with its members in byte order of their names.
std::string relay_token_body(const Form& form);
Result<SocialTokenResponse> request_relay_token(const Form& form, const SocialNet& net, const PlatformConfig& config);

// Whether a stored credential must be refreshed before use.
bool credential_due(const Credential& c, Platform platform, int64_t now);

Result<std::string> fresh_access_token(SocialNet& net, const std::string& key);

}  // namespace fennlow::social
