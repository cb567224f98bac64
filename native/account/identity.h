#pragma once
// What every request to the identity service shares: the PKCE random texts,
// the address rule, the mapping of client failures, the JSON fetch, the
// provider's discovery document, the token request and the sign-in client id.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/account_state.h"
#include "base/result.h"
#include "ipc/runtime.h"
#include "net/download_client.h"
#include "net/loopback.h"

namespace fennlow {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The identity service's answer to a token request.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<int64_t> expires_in;
};

// https anywhere; http only on 127.0.0.1, localhost or [::1].
bool check_secure_url(std::string_view url);

// A failure of the HTTP client as an identity error: no connection, a time-out
// or a failed send is `offline`, anything else `server` "bad answer".
AppError map_request_error(const AppError& failure);

// One request to the maker's services through the outbound client, with a
// time limit for the whole of it. It follows no redirect.
Result<net::TextAnswer> service_request(const std::string& url, const std::string& method,
                                        std::optional<std::string> body, std::vector<std::string> headers,
                                        std::chrono::milliseconds timeout);

// GET of a JSON document from the identity service (20 s).
Result<Json> fetch_json(const std::string& url);
// The provider's discovery document, fetched once and then kept.
Result<Discovery> fetch_discovery(AccountState& state);
// A token request: "client_id" first, then the pairs in their order.
Result<TokenResponse> exchange_token(AccountState& state, const std::string& client_id, const FormPairs& pairs);
// Reads a token answer, or nothing when it does not have the expected shape.
std::optional<TokenResponse> read_token_response(const Json& body);

bool is_valid_client_id(std::string_view text, std::string_view prefix);
// The client id in use: the cache, else the file "client-id", else the build's.
std::string current_client_id(AccountState& state);
// Takes the client id of the account configuration when it is valid and new.
void identity_client_id(AccountState& state);
// Starts `identity_client_id` in the background (at start-up).
void start_identity_client_id(const std::shared_ptr<AccountState>& state, Runtime& runtime);
// Waits for the refresh started at start-up, or runs one (at most 5 s).
void await_identity_client_id(AccountState& state);

}  // namespace fennlow
