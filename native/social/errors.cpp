/*
 * Turns a network's HTTP status and JSON body into the sentence the user reads, or into a request
 * to connect again. token_refused is asked before an error is worded, so a lost grant is not shown
 * as an ordinary refusal. error_body_text supplies the network's own words without a closing full
 * stop, and the callers put their own around them. TikTok's answers enter through
 * tiktok_error_message, which falls back on platform_http_error when it finds nothing more exact.
 */
#include "social/errors.h"

#include "base/text.h"
#include "social/readers.h"

namespace fennlow::social {

namespace {

struct TikTokCode {
  const char* code;
  const char* sentence;
};

constexpr TikTokCode kTikTokCodes[] = {
    {"rate_limit_exceeded", "TikTok asked Fennlow to slow down. Try again in a few minutes."},
    {"reached_active_user_cap", "Fennlow has reached TikTok's daily limit for apps under review. Try again tomorrow."},
    {"spam_risk_too_many_posts", "TikTok says this account has posted too much today. Try again tomorrow."},
    {"privacy_level_option_mismatch", "That privacy choice isn't open to this account. Choose another."},
    {"spam_risk_user_banned_from_posting", "TikTok isn't letting this account post right now."},
    {"unaudited_client_can_only_post_to_private_accounts",
     "Until TikTok approves Fennlow, it can only post to private accounts. Make the account private in TikTok, or "
     "send it as a draft."},
};

bool has_visible_text(const Json& v) { return v.is_string() && !is_all_unicode_space(v.get_ref<const std::string&>()); }

}  // namespace

AppError reconnect(Platform platform) { return AppError::of(ErrorKind::Reconnect, display_name(platform)); }
AppError platform_error(std::string text) { return AppError::of(ErrorKind::Platform, std::move(text)); }

Json parse_json_body(std::string_view body) {
  auto parsed = parse_json(body);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

bool token_refused(uint16_t status, const Json& body) {
  if (status == 401) return true;
  // The code may be a number or a string, so each comparison tests the type first.
  const Json& code = member(member(body, "error"), "code");
  if (code.is_number_integer() && code == 190) return true;
  if (code.is_string()) {
    const auto& c = code.get_ref<const std::string&>();
    if (c == "access_token_invalid" || c == "access_token_expired" || c == "scope_not_authorized") return true;
  }
  // Here "error" is itself the string, the form an OAuth token endpoint answers with, not an
  // object holding a code.
  return member(body, "error") == "invalid_grant";
}

std::optional<std::string> error_body_text(const Json& body) {
  const Json& error = member(body, "error");
  const Json& errors = member(body, "errors");
  const Json& first = errors.is_array() && !errors.empty() ? member(errors[0], "message") : member(nullptr, "");
  // The first candidate with visible text wins, so the order ranks them: {"error":
  // "invalid_request", "error_description": "Bad code"} gives "Bad code". `error` itself counts
  // only when it is a string.
  const Json* candidates[] = {&member(error, "error_user_msg"),
                              &member(error, "message"),
                              &member(body, "error_description"),
                              &error,
                              &member(body, "message"),
                              &member(body, "detail"),
                              &first,
                              &member(body, "title")};
  for (const Json* c : candidates) {
    if (!has_visible_text(*c)) continue;
    std::string copy;
    size_t copied = 0;
    for_each_char(c->get_ref<const std::string&>(), [&](char32_t ch, std::string_view bytes) {
      // Counts characters, not bytes, and dropped control characters use up none of the 160.
      if (copied >= 160) return;
      if (ch < 32 || (ch >= 127 && ch <= 159)) return;
      copy.append(bytes);
      ++copied;
    });
    // Callers add their own full stop, so "Try later..." leaves here as "Try later".
    std::string out(trim_unicode_space(copy));
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
  }
  return std::nullopt;
}

AppError platform_http_error(Platform platform, uint16_t status, const Json& body) {
  const std::string n = display_name(platform);
  if (token_refused(status, body)) return reconnect(platform);
  const auto t = error_body_text(body);
  if (status == 403) return platform_error(t ? n + " didn't allow that: " + *t + "." : n + " didn't allow that.");
  if (status == 429) return platform_error(n + " asked Fennlow to slow down. Try again in a few minutes.");
  if (t) return platform_error(n + " said: " + *t + ".");
  return platform_error(n + " didn't accept that (" + std::to_string(status) + ").");
}

Result<Json> tiktok_error_message(const Json& body, uint16_t status) {
  const Json& code = member(member(body, "error"), "code");
  // A missing code counts as "ok", so success then rests on the status alone.
  const std::string c = code.is_string() ? code.get<std::string>() : "ok";
  if (status >= 200 && status <= 299 && c == "ok") return body;
  if (token_refused(status, body)) return reconnect(Platform::tiktok);
  // Reached with status 200 too: "rate_limit_exceeded" there gives the slow-down sentence, not
  // TikTok's own text.
  for (const auto& known : kTikTokCodes) {
    if (c == known.code) return platform_error(known.sentence);
  }
  if (auto t = error_body_text(body)) return platform_error("TikTok said: " + *t + ".");
  return platform_http_error(Platform::tiktok, status, body);
}

}  // namespace fennlow::social
