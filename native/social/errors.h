#pragma once
// What a network's refusal means to the user: one short sentence naming the
// network (with its own explanation when it gave one), and whether the
// account's grant is gone (reconnect).
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"
#include "base/result.h"
#include "social/platforms.h"

namespace fennlow::social {

// The parsed body, or null for bytes that are not JSON (an empty body too).
Json parse_json_body(std::string_view body);
bool token_refused(uint16_t status, const Json& body);
// The network's own explanation: control characters dropped, at most 160
// characters, trimmed, trailing full stops removed.
std::optional<std::string> error_body_text(const Json& body);
AppError platform_http_error(Platform platform, uint16_t status, const Json& body);
// TikTok reports errors inside successful answers too: the body on success.
Result<Json> tiktok_error_message(const Json& body, uint16_t status);

AppError reconnect(Platform platform);
AppError platform_error(std::string text);

}  // namespace fennlow::social
