/*
 * Trades the stored refresh token for short-lived access tokens and keeps the session in three
 * places: the credential store, a user file and memory. A request for a token is answered from
 * memory while that copy is fresh; otherwise the stored token is loaded, posted to the service,
 * and the parsed answer replaces all three. The refresh lock is held across that whole exchange,
 * the cache lock only while the token in memory is read or written, and where both are needed the
 * refresh lock comes first.
 */
#include "account/session.h"

#include <strings.h>

#include <algorithm>

#include "account/identity.h"
#include "account/json_read.h"
#include "base/numbers.h"
#include "core/atomic_write.h"
#include "net/url.h"
#include "platform/credentials.h"

namespace fennlow {

namespace {

constexpr const char* kSessionEntry = "fennlow_session";
constexpr std::chrono::seconds kPostTimeout{20};
constexpr int64_t kSessionReuseMargin = 30;

// The 30 seconds held back leave the caller time to use the token. With an expiry at 1000 it is
// given out up to 969, and from 970 on a refresh is due.
std::optional<std::string> fresh_session_token(AccountState& state) {
  std::lock_guard lock(state.account_cache_lock);
  const auto& c = state.account_cache;
  if (c.token && c.expires_at - kSessionReuseMargin > unix_now()) return c.token;
  return std::nullopt;
}

std::string service_host(const AccountState& state) {
  auto parsed = net::parse_url(state.account_base);
  return parsed ? parsed->host : state.account_base;
}

// A 429: when to try again, from the answer's Retry-After in seconds, as a sentence.
std::string try_again_text(const std::vector<std::pair<std::string, std::string>>& headers) {
  // Header names compare without regard to case, and if the header is repeated the last one
  // counts. While this stays empty the sentence keeps its "in a few minutes".
  std::optional<uint64_t> seconds;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "retry-after") == 0) seconds = parse_u64(trim_space(value));
  }
  std::string when = "in a few minutes";
  if (seconds && *seconds <= 1) {
    when = "in 1 second";
  } else if (seconds && *seconds < 60) {
    when = "in " + std::to_string(*seconds) + " seconds";
  } else if (seconds && *seconds <= 60) {
    when = "in 1 minute";
  } else if (seconds && *seconds <= 120 * 60) {
    // Rounds up, so that nobody is told to come back too early: 61 seconds gives (61 + 59) / 60 =
    // 2 minutes, and 7200 gives 120.
    when = "in " + std::to_string((*seconds + 59) / 60) + " minutes";
  } else if (seconds) {
    when = "later";
  }
  return "Too many tries. Try again " + when + ".";
}

// A session refresh that found the token refused: the session is gone.
Result<AccountUser> refresh_locked(AccountState& state) {
  FEN_TRY(stored, load_account_session(state));
  if (!stored) return AppError::of(ErrorKind::SignedOut);
  auto answer = account_post(state, "refresh", Json{{"refreshToken", *stored}});
  if (!answer.ok()) {
    // Only a refused token ends the session. Offline, a 429 or another service error leaves it
    // stored for a later try.
    if (answer.error().kind == ErrorKind::SignedOut) delete_account_session(state);
    return answer.error();
  }
  auto session = parse_account_session(answer.value());
  if (!session) return data_not_understood();
  return store_account_session(state, *session);
}

}  // namespace

// The floor of 60 stays above the 30-second reuse margin, so even an answer of 0 or less gives a
// token that can be reused for a while. 10 becomes 60, 3600 stays, 200000 becomes 86400.
int64_t account_token_lifetime(int64_t expires_in) { return std::clamp<int64_t>(expires_in, 60, 86400); }

std::string account_api_url(const AccountState& state, const std::string& leaf) {
  return state.account_base + "/api/account/" + leaf;
}

Result<Json> account_post(AccountState& state, const std::string& leaf, const Json& body) {
  auto answer = service_request(account_api_url(state, leaf), "POST", dump_json(body),
                                {"content-type: application/json", "accept: application/json"}, kPostTimeout);
  if (!answer.ok()) return AppError::of(ErrorKind::Offline);
  // A body that isn't JSON becomes null instead of an error, so the status still decides. After a
  // 2xx status the session parser then refuses the null because it is no object.
  Json parsed = parse_json(answer->body).value_or(Json(nullptr));
  // On the "tessarin" leaf a 401 concerns the sign-in under way, not a stored session, so it falls
  // through to the SignIn error below.
  if (answer->status == 401 && leaf != "tessarin") return AppError::of(ErrorKind::SignedOut);
  if (answer->status >= 200 && answer->status <= 299) return parsed;
  if (answer->status == 429) return AppError::of(ErrorKind::SignIn, try_again_text(answer->headers));
  std::string text = service_host(state) + " could not sign you in just now. Try again in a minute.";
  // The service's own wording replaces the general sentence when it sends one, cut to 200 code
  // points.
  if (auto error = text_member(parsed, "error")) text = *error;
  return AppError::of(ErrorKind::SignIn, first_code_points(text, 200));
}

// The id and email must be strings. Name and picture may be absent or null, but another type
// refuses the whole user; a missing name becomes empty text, a missing picture stays unset.
std::optional<AccountUser> parse_account_user(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto email = value.find("email");
  if (id == value.end() || !id->is_string() || email == value.end() || !email->is_string()) return std::nullopt;
  AccountUser user{id->get<std::string>(), email->get<std::string>(), "", std::nullopt};
  if (auto name = value.find("name"); name != value.end() && !name->is_null()) {
    if (!name->is_string()) return std::nullopt;
    user.name = name->get<std::string>();
  }
  if (auto picture = value.find("picture"); picture != value.end() && !picture->is_null()) {
    if (!picture->is_string()) return std::nullopt;
    user.picture = picture->get<std::string>();
  }
  return user;
}

std::optional<Session> parse_account_session(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto access = value.find("access_token");
  auto refresh = value.find("refresh_token");
  auto expires = value.find("expires_in");
  auto user = value.find("user");
  if (access == value.end() || !access->is_string() || refresh == value.end() || !refresh->is_string() ||
      expires == value.end() || user == value.end()) {
    return std::nullopt;
  }
  Session s;
  // 3600 is taken, while 3600.5 or the text "3600" refuses the whole session.
  const auto expires_in = int64_value(*expires);
  if (!expires_in) return std::nullopt;
  s.expires_in = *expires_in;
  auto account_user = parse_account_user(*user);
  if (!account_user) return std::nullopt;
  s.access_token = access->get<std::string>();
  s.refresh_token = refresh->get<std::string>();
  s.user = std::move(*account_user);
  return s;
}

std::string account_user_text(const AccountUser& user) {
  Json out{{"id", user.id}, {"email", user.email}, {"name", user.name}};
  if (user.picture) out["picture"] = *user.picture;
  return dump_json(out);
}

// Memory is changed last, so a failed write returns with the earlier cached token still in place.
// If only the file fails, the new refresh token has already been kept.
Result<AccountUser> store_account_session(AccountState& state, const Session& session) {
  FEN_CHECK(credential_set(state.credential_service, kSessionEntry, session.refresh_token));
  FEN_CHECK(write_file_atomic(state.data_dir / "fennlow-account.json", account_user_text(session.user)));
  std::lock_guard lock(state.account_cache_lock);
  state.account_cache.token = session.access_token;
  state.account_cache.expires_at = unix_now() + account_token_lifetime(session.expires_in);
  return session.user;
}

Result<std::optional<std::string>> load_account_session(AccountState& state) {
  return credential_get(state.credential_service, kSessionEntry);
}

void delete_account_session(AccountState& state) {
  credential_delete(state.credential_service, kSessionEntry);
  std::error_code ignored;
  std::filesystem::remove(state.data_dir / "fennlow-account.json", ignored);
  std::lock_guard lock(state.account_cache_lock);
  state.account_cache = AccessToken{};
}

// Goes to the service even when the cached token is still fresh, unlike account_access_token.
Result<AccountUser> refresh_account_session(AccountState& state) {
  std::lock_guard refresh(state.account_refresh_lock);
  return refresh_locked(state);
}

Result<std::string> account_access_token(AccountState& state) {
  if (auto token = fresh_session_token(state)) return *token;
  {
    // Callers that found the token stale together share one refresh.
    std::lock_guard refresh(state.account_refresh_lock);
    if (auto token = fresh_session_token(state)) return *token;
    FEN_CHECK(refresh_locked(state));
  }
  std::lock_guard lock(state.account_cache_lock);
  // A sign-out doesn't take the refresh lock, so it can empty the cache between the refresh and
  // this read.
  if (!state.account_cache.token) return AppError::of(ErrorKind::SignedOut);
  return *state.account_cache.token;
}

}  // namespace fennlow
