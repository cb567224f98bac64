#pragma once
// The six networks and what differs between them at sign-in: one read-only
// table of `PlatformConfig`, in the order the page lists them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennlow::social {

enum class Platform : uint8_t { youtube = 0, tiktok, instagram, facebook, x, linkedin };

inline constexpr Platform kPlatforms[] = {Platform::youtube,  Platform::tiktok, Platform::instagram,
                                          Platform::facebook, Platform::x,      Platform::linkedin};

// "youtube", "tiktok", ... as files, events and the page write it.
const char* stored_name(Platform p);
// "YouTube", "TikTok", ... as every message names it.
const char* display_name(Platform p);
// The platform of an exact stored name; no trimming, no case folding.
std::optional<Platform> platform_from_name(std::string_view name);

struct PlatformConfig {
  std::optional<std::string> client_id;
  std::optional<std::string> token_path;  // X only: token requests go straight to X
  const char* client_id_variable;
  std::string authorize_url;
  const char* client_id_param;
  std::vector<std::string> scopes;
  const char* scope_separator;
  std::string issuer;  // YouTube only; the others answer through the maker's callback
  std::vector<std::pair<std::string, std::string>> authorize_extras;
  Platform platform;
  bool pkce;
  bool relay_callback;
};

// The record of a platform (hosts from the social services' configuration).
PlatformConfig platform_config(Platform p);
// The build's client id; none when the build supplies none or a blank one.
std::optional<std::string> platform_client_id(const PlatformConfig& config);

// The authorisation address: the endpoint and its query in the fixed order.
std::string authorize_address(const PlatformConfig& config, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& state,
                              const std::optional<std::string>& challenge);

}  // namespace fennlow::social
