/*
 * Stores credentials as JSON in the secret store, exchanges codes and refresh tokens, and hands
 * out access tokens that are still good. fresh_access_token is the centre: it reads the
 * credential, asks credential_due whether it must be renewed, and if so renews it under a lock of
 * its own for each account. A renewed credential is saved before its token is returned. When
 * renewal fails because the user must sign in again, the account is marked in the stored list.
 */
#include "social/accounts/tokens.h"

#include <algorithm>

#include "base/numbers.h"
#include "social/errors.h"
#include "social/readers.h"

namespace fennlow::social {

namespace {

std::optional<std::string> nonempty_text(const Json& v) {
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// Accepts a JSON integer or the same written as text, since networks send lifetimes both ways.
// "3600" and "-5" get as far as parse_i64; "", "-" and "36.5" give nothing. An unsigned number
// above INT64_MAX is refused before it could wrap to a negative one.
std::optional<int64_t> integer_value(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    const size_t digits_from = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (t.size() == digits_from) return std::nullopt;
    for (size_t i = digits_from; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
    }
    return parse_i64(t);
  }
  return std::nullopt;
}

// Instagram has no separate refresh token: the current access token is sent to get its successor.
// It therefore works only while that token is still valid, which fresh_access_token checks first.
Result<Credential> instagram_refresh(const SocialNet& net, const Credential& current) {
  SocialRequest r;
  r.url = net.origins.instagram_graph + "/refresh_access_token" +
          query({{"grant_type", "ig_refresh_token"}, {"access_token", current.access_token}});
  FEN_TRY(answer, send_social_with_retry(net, r, nullptr, Resend::only_when_nothing_done));
  const Json body = parse_json_body(answer.body);
  if (answer.status < 200 || answer.status > 299) return platform_http_error(Platform::instagram, answer.status, body);
  auto parsed = parse_token_response(body);
  if (!parsed) return reconnect(Platform::instagram);
  return credential_from_token_response(*parsed, now_seconds(), std::nullopt);
}

// Creates an account's mutex on first use. The outer lock covers just the table, so renewing one
// account doesn't hold up another, and the shared pointer keeps the mutex alive for its holder.
std::shared_ptr<std::mutex> refresh_lock_of(SocialNet& net, const std::string& key) {
  std::lock_guard lock(net.refresh_locks_lock);
  auto& entry = net.refresh_locks[key];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

}  // namespace

std::string write_credential_json(const Credential& c) {
  Json j = Json::object();
  j["access_token"] = c.access_token;
  if (c.refresh_token) j["refresh_token"] = *c.refresh_token;
  j["expires_at"] = c.expires_at;
  if (c.user_token) j["user_token"] = *c.user_token;
  return dump_json(j);
}

// Only the access token is required. Other fields of the wrong type are ignored, so they keep
// their defaults rather than making the credential unreadable.
std::optional<Credential> parse_credential(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  Credential c;
  const Json& access = member(*j, "access_token");
  if (!access.is_string()) return std::nullopt;
  c.access_token = access.get<std::string>();
  if (member(*j, "refresh_token").is_string()) c.refresh_token = member(*j, "refresh_token").get<std::string>();
  if (member(*j, "user_token").is_string()) c.user_token = member(*j, "user_token").get<std::string>();
  if (auto e = count_of(member(*j, "expires_at"))) c.expires_at = *e;
  return c;
}

// Tells three cases apart: no stored secret is a success holding nothing, a stored text that can't
// be parsed is an error, and a failing store passes on its own error.
Result<std::optional<Credential>> read_credential(const SocialNet& net, const std::string& key) {
  FEN_TRY(text, net.secrets.get(key));
  if (!text) return std::optional<Credential>();
  auto c = parse_credential(*text);
  if (!c) return data_not_understood();
  return std::optional<Credential>(std::move(*c));
}

Status save_credential(const SocialNet& net, const std::string& key, const Credential& c) {
  return net.secrets.set(key, write_credential_json(c));
}

std::optional<SocialTokenResponse> parse_token_response(const Json& value) {
  // Some answers wrap the token fields in "data". The object that held them is kept as raw, where
  // discovery later looks for the account's id.
  const Json& o = member(value, "access_token").is_string() ? value : member(value, "data");
  auto access = nonempty_text(member(o, "access_token"));
  if (!access) return std::nullopt;
  SocialTokenResponse r;
  r.access_token = *access;
  r.refresh_token = nonempty_text(member(o, "refresh_token"));
  r.expires_in = integer_value(member(o, "expires_in"));
  r.raw = o;
  return r;
}

Credential credential_from_token_response(const SocialTokenResponse& r, int64_t now,
                                          const std::optional<std::string>& previous_refresh) {
  Credential c;
  c.access_token = r.access_token;
  // A refresh answer may leave out the refresh token when the old one stays in force, so the
  // previous one is kept.
  c.refresh_token = r.refresh_token ? r.refresh_token : previous_refresh;
  // A lifetime of 3600 at time 1000 gives an expiry of 4600. A missing, zero or negative lifetime
  // leaves the default, and the cap keeps a huge one from overflowing the sum.
  if (r.expires_in && *r.expires_in > 0)
    c.expires_at = static_cast<uint64_t>(now + std::min(*r.expires_in, kLongestLifetime));
  return c;
}

// Turns the form into the relay's JSON: client_id is dropped and the rest ordered by name. A code
// exchange thus gives code, code_verifier, grant_type, redirect_uri. If a name came twice, the
// later value would win.
std::string relay_token_body(const Form& form) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : form) {
    if (p.first != "client_id") pairs.push_back(p);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json j = Json::object();
  for (const auto& [k, v] : pairs) j[k] = v;
  return dump_json(j);
}

Result<SocialTokenResponse> request_relay_token(const Form& form, const SocialNet& net, const PlatformConfig& config) {
  SocialRequest r;
  r.method = "POST";
  r.headers = {"accept: application/json"};
  // A platform with its own token path is asked directly with a form; the others go through the
  // relay, which gets JSON.
  if (config.token_path) {
    r.url = net.api_origin(config.platform) + *config.token_path;
    r.headers.push_back("content-type: application/x-www-form-urlencoded");
    r.body = net::form_urlencode(form);
  } else {
    r.url = net.service_base + "/api/social/" + stored_name(config.platform) + "/token";
    r.headers.push_back("content-type: application/json");
    r.body = relay_token_body(form);
  }
  // A code is single-use and a refresh may rotate the refresh token: sent
  // again only when nothing was done with it.
  FEN_TRY(answer, send_social_with_retry(net, r, nullptr, Resend::only_when_nothing_done));
  const Json body = parse_json_body(answer.body);
  const Platform p = config.platform;
  if (answer.status < 200 || answer.status > 299) {
    // These refusals mean the grant itself is no longer accepted, so trying again can't help and
    // the user must sign in. Other failures keep their own error, which doesn't mark the account.
    if (answer.status == 400 && member(body, "error") == "invalid_grant") return reconnect(p);
    if (token_refused(answer.status, body)) return reconnect(p);
    if (answer.status == 503 && member(body, "error") == "not_set_up") {
      return AppError::of(ErrorKind::NotSetUp, display_name(p));
    }
    return platform_http_error(p, answer.status, body);
  }
  // Checked again for a 2xx status, because a refusal can also arrive in the body of an otherwise
  // successful answer.
  if (token_refused(answer.status, body)) return reconnect(p);
  auto parsed = parse_token_response(body);
  if (!parsed) return platform_error(std::string(display_name(p)) + " sent no token.");
  return std::move(*parsed);
}

// An expiry of 0 means none is known, and such a token is due only when it is empty. Otherwise it
// is due from kRefreshMargin before its expiry: with a margin of 60, one expiring at 1000 is due
// from 940. Instagram has a further, earlier threshold, because an expired token there can't be
// renewed.
bool credential_due(const Credential& c, Platform platform, int64_t now) {
  const auto exp = static_cast<int64_t>(std::min<uint64_t>(c.expires_at, INT64_MAX));
  if (c.access_token.empty()) return true;
  if (c.expires_at != 0 && now >= exp - kRefreshMargin) return true;
  return platform == Platform::instagram && c.expires_at != 0 && exp - now < kInstagramEarlyRefresh;
}

Result<std::string> fresh_access_token(SocialNet& net, const std::string& key) {
  FEN_TRY(account, find_social_account(net, key));
  const auto platform = platform_from_name(account.platform);
  if (!platform) return not_connected();
  const Platform p = *platform;
  FEN_TRY(first, read_credential(net, key));
  if (first && !credential_due(*first, p, now_seconds())) return first->access_token;

  const auto lock_entry = refresh_lock_of(net, key);
  std::lock_guard refresh(*lock_entry);
  // Read again under the lock: another caller may have renewed the token while this one waited.
  // Using the first copy would send a refresh token that may already have been replaced.
  FEN_TRY(stored_opt, read_credential(net, key));
  if (!stored_opt) return reconnect(p);
  const Credential stored = *stored_opt;
  const int64_t now = now_seconds();
  if (!credential_due(stored, p, now)) return stored.access_token;

  // The result stands when no renewal is possible: a Facebook account, one without a refresh
  // token, or an Instagram token already expired.
  Result<Credential> fresh = reconnect(p);
  if (p == Platform::instagram) {
    if (stored.expires_at == 0 || static_cast<uint64_t>(now) < stored.expires_at)
      fresh = instagram_refresh(net, stored);
  } else if (p != Platform::facebook && stored.refresh_token) {
    const auto config = platform_config(p);
    Form form{{"grant_type", "refresh_token"}, {"refresh_token", *stored.refresh_token}};
    std::optional<AppError> missing;
    if (config.token_path) {
      auto id = platform_client_id(config);
      if (id) {
        form.emplace_back("client_id", *id);
      } else {
        missing = AppError::of(ErrorKind::NotSetUp, display_name(p));
      }
    }
    if (missing) {
      fresh = *missing;
    } else {
      auto answer = request_relay_token(form, net, config);
      if (answer.ok()) {
        // The old refresh token and user token are carried over, as saving replaces the whole
        // stored credential.
        Credential c = credential_from_token_response(answer.value(), now, stored.refresh_token);
        c.user_token = stored.user_token;
        fresh = c;
      } else {
        fresh = answer.error();
      }
    }
  }
  if (fresh.ok()) {
    FEN_CHECK(save_credential(net, key, fresh.value()));
    return fresh.value().access_token;
  }
  const auto exp = static_cast<int64_t>(std::min<uint64_t>(stored.expires_at, INT64_MAX));
  // A failed renewal is no loss while the old token is still outside the margin. In practice this
  // is Instagram's early renewal; for the others, being due already means an empty token or one
  // inside the margin.
  if (!stored.access_token.empty() && (stored.expires_at == 0 || now < exp - kRefreshMargin)) {
    return stored.access_token;
  }
  // Only a refusal marks the account. A network failure is returned as it is, so being offline
  // doesn't ask the user to sign in again.
  if (fresh.error().kind == ErrorKind::Reconnect) {
    (void)change_social_accounts(net, [&](std::vector<Account>& list) {
      for (auto& a : list) {
        if (a.key == key) a.needs_reconnect = true;
      }
    });
    return reconnect(p);
  }
  return fresh.error();
}

}  // namespace fennlow::social
