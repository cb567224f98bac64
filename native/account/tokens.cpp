/*
 * Supplies the identity access token from memory while it lasts, and otherwise exchanges the
 * stored refresh token for a new one. One lock lets a single exchange run at a time, and a second
 * guards the token in memory. An ID token that comes with the answer is checked before anything is
 * stored. Sign-out revokes the refresh token at the provider first and then clears the local
 * copies.
 */
#include "account/tokens.h"

#include "account/json_read.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "platform/credentials.h"

namespace fennlow {

namespace {

constexpr const char* kRefreshEntry = "refresh_token";
constexpr int64_t kReuseMargin = 30;
constexpr std::chrono::seconds kRevokeTimeout{5};

std::optional<std::string> fresh_token(AccountState& state) {
  std::lock_guard lock(state.tokens_lock);
  const auto& t = state.identity_tokens;
  if (t.token && unix_now() < t.expires_at - kReuseMargin) return t.token;
  return std::nullopt;
}

}  // namespace

// An answer without a lifetime counts as 300 seconds. The floor of 30 equals the reuse margin, so
// a token stored with it serves the caller that fetched it but isn't reused from memory.
int64_t identity_token_lifetime(const std::optional<int64_t>& expires_in) {
  if (!expires_in) return 300;
  return std::clamp<int64_t>(*expires_in, 30, 86400);
}

Result<std::optional<std::string>> read_refresh_token(AccountState& state) {
  return credential_get(state.credential_service, kRefreshEntry);
}

Status store_refresh_token(AccountState& state, const TokenResponse& tokens) {
  // Without a new refresh token the stored one stays in use. A failed write returns before the
  // token in memory changes.
  if (tokens.refresh_token) FEN_CHECK(credential_set(state.credential_service, kRefreshEntry, *tokens.refresh_token));
  std::lock_guard lock(state.tokens_lock);
  state.identity_tokens.token = tokens.access_token;
  state.identity_tokens.expires_at = unix_now() + identity_token_lifetime(tokens.expires_in);
  return ok_status();
}

void delete_refresh_token(AccountState& state) { credential_delete(state.credential_service, kRefreshEntry); }

Result<std::string> refresh_session(AccountState& state) {
  if (auto token = fresh_token(state)) return *token;
  std::lock_guard refresh(state.refresh_lock);
  // A task that refreshed while this one waited has left a good token.
  if (auto token = fresh_token(state)) return *token;
  FEN_TRY(stored, read_refresh_token(state));
  if (!stored) return AppError::of(ErrorKind::SignedOut);
  // Read once, so the exchange and the ID token check use the same id even if the state takes a
  // new one in between.
  const std::string client_id = current_client_id(state);
  auto tokens = exchange_token(state, client_id, {{"grant_type", "refresh_token"}, {"refresh_token", *stored}});
  if (!tokens.ok()) {
    // Only a refusal drops the stored token; after a failure such as being offline it can be tried
    // again.
    if (tokens.error().kind == ErrorKind::SignedOut) delete_refresh_token(state);
    return tokens.error();
  }
  // A refresh sends no nonce, so there is none to compare here.
  if (tokens->id_token) FEN_CHECK(verify_id_token(state, *tokens->id_token, std::nullopt, client_id));
  FEN_CHECK(store_refresh_token(state, tokens.value()));
  return tokens->access_token;
}

// Does nothing when discovery fails or names no revocation endpoint, and the outcome of the
// request is dropped.
void revoke_refresh_token(AccountState& state, const std::string& token) {
  auto discovery = fetch_discovery(state);
  if (discovery.ok() && discovery->revocation_endpoint) {
    const std::string form = net::form_urlencode(
        {{"client_id", current_client_id(state)}, {"token", token}, {"token_type_hint", "refresh_token"}});
    (void)service_request(*discovery->revocation_endpoint, "POST", form,
                          {"content-type: application/x-www-form-urlencoded"}, kRevokeTimeout);
  }
}

void revoke_session(AccountState& state) {
  // The token has to be read before it is deleted, as the revocation sends it. The local copies go
  // whatever the provider answers.
  auto stored = read_refresh_token(state);
  if (stored.ok() && stored.value()) revoke_refresh_token(state, *stored.value());
  delete_refresh_token(state);
  {
    std::lock_guard lock(state.tokens_lock);
    state.identity_tokens = AccessToken{};
  }
  std::error_code ignored;
  std::filesystem::remove(state.data_dir / "account.json", ignored);
}

std::string user_file_text(const User& user) {
  Json out{{"sub", user.sub}};
  if (user.name) out["name"] = *user.name;
  if (user.email) out["email"] = *user.email;
  if (user.picture) out["picture"] = *user.picture;
  return dump_json(out);
}

// Only "sub" is required. A name, email or picture of the wrong type is left unset and doesn't
// spoil the rest.
std::optional<User> read_user_file(const std::string& text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto sub = json->find("sub");
  if (sub == json->end() || !sub->is_string()) return std::nullopt;
  User user;
  user.sub = sub->get<std::string>();
  user.name = text_member(*json, "name");
  user.email = text_member(*json, "email");
  user.picture = text_member(*json, "picture");
  return user;
}

Result<std::optional<User>> load_session_file(AccountState& state) {
  // The file first: without a session there is nothing to unlock the keyring for.
  auto text = read_file(state.data_dir / "account.json", 64 * 1024);
  // An unreadable file means no user, not an error, whereas a failure of the credential store
  // below is passed on.
  if (!text.ok()) return std::optional<User>();
  FEN_TRY(stored, read_refresh_token(state));
  if (!stored) return std::optional<User>();
  return read_user_file(text.value());
}

}  // namespace fennlow
