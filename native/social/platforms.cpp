/*
 * Builds the sign-in settings of the six networks and the address that opens a sign-in. kNames
 * holds the fixed strings, make_table joins them with the hosts from social_services and the
 * client ids, and platform_config hands out a copy of one row. That row then goes to
 * authorize_address with a client id, a redirect address and a state. Test builds can take the
 * client ids from the environment and rebuild the table on each call; other builds make it once.
 */
#include "social/platforms.h"

#include <cstdlib>

#include "core/config.h"
#include "net/download_client.h"

namespace fennlow::social {

namespace {

struct Names {
  const char* stored;
  const char* display;
  const char* variable;
  const char* build_value;
};

#ifndef FENNLOW_GOOGLE_CLIENT_ID
#define FENNLOW_GOOGLE_CLIENT_ID ""
#endif
#ifndef FENNLOW_TIKTOK_CLIENT_KEY
#define FENNLOW_TIKTOK_CLIENT_KEY ""
#endif
#ifndef FENNLOW_INSTAGRAM_APP_ID
#define FENNLOW_INSTAGRAM_APP_ID ""
#endif
#ifndef FENNLOW_FACEBOOK_APP_ID
#define FENNLOW_FACEBOOK_APP_ID ""
#endif
#ifndef FENNLOW_X_CLIENT_ID
#define FENNLOW_X_CLIENT_ID ""
#endif
#ifndef FENNLOW_LINKEDIN_CLIENT_ID
#define FENNLOW_LINKEDIN_CLIENT_ID ""
#endif

// Rows follow the numbers of Platform, because names() uses the enumerator as the index;
// make_table also picks rows by literal index. A new platform therefore needs its row in the same
// place as its enumerator: Platform::x is 4, so kNames[4] must be X's.
constexpr Names kNames[] = {
    {"youtube", "YouTube", "FENNLOW_GOOGLE_CLIENT_ID", FENNLOW_GOOGLE_CLIENT_ID},
    {"tiktok", "TikTok", "FENNLOW_TIKTOK_CLIENT_KEY", FENNLOW_TIKTOK_CLIENT_KEY},
    {"instagram", "Instagram", "FENNLOW_INSTAGRAM_APP_ID", FENNLOW_INSTAGRAM_APP_ID},
    {"facebook", "Facebook", "FENNLOW_FACEBOOK_APP_ID", FENNLOW_FACEBOOK_APP_ID},
    {"x", "X", "FENNLOW_X_CLIENT_ID", FENNLOW_X_CLIENT_ID},
    {"linkedin", "LinkedIn", "FENNLOW_LINKEDIN_CLIENT_ID", FENNLOW_LINKEDIN_CLIENT_ID},
};

const Names& names(Platform p) { return kNames[static_cast<size_t>(p)]; }

std::optional<std::string> build_client_id(Platform p) {
  std::string value = names(p).build_value;
#ifdef FENNLOW_ALLOW_TEST_CLIENT_IDS
  // Test builds take the same setting from the environment, so the host tests
  // can connect to their fake networks.
  if (const char* v = std::getenv(names(p).variable); v != nullptr) value = v;
#endif
  // Blank means spaces, tabs and line ends only. Any other value is returned as it stands, with
  // surrounding blanks kept.
  if (value.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return value;
}

// Each row is filled by position, so its values must keep the order in which PlatformConfig
// declares its fields. The last two are pkce and then relay_callback; both are bool, so a swap
// would still compile.
std::vector<PlatformConfig> make_table() {
  const auto& s = social_services();
  // Google names these scopes by full address, so the prefix is joined to each: "youtube.upload"
  // ends as google_api + "/auth/youtube.upload".
  const std::string google_scope = s.google_api + "/auth/";
  std::vector<PlatformConfig> table;
  // Google gives a refresh token only for offline access, and asking for consent again makes it
  // give one on a repeated sign-in too.
  table.push_back(
      {build_client_id(Platform::youtube),
       std::nullopt,
       kNames[0].variable,
       s.google_accounts + "/o/oauth2/v2/auth",
       "client_id",
       {google_scope + "youtube.upload", google_scope + "youtube.force-ssl", google_scope + "yt-analytics.readonly"},
       " ",
       s.google_accounts,
       {{"access_type", "offline"}, {"prompt", "consent"}, {"include_granted_scopes", "true"}},
       Platform::youtube,
       true,
       false});
  table.push_back({build_client_id(Platform::tiktok),
                   std::nullopt,
                   kNames[1].variable,
                   s.tiktok_web + "/v2/auth/authorize/",
                   "client_key",
                   {"user.info.basic", "video.upload", "video.publish", "video.list"},
                   ",",
                   "",
                   {},
                   Platform::tiktok,
                   false,
                   true});
  table.push_back(
      {build_client_id(Platform::instagram),
       std::nullopt,
       kNames[2].variable,
       s.instagram_web + "/oauth/authorize",
       "client_id",
       {"instagram_business_basic", "instagram_business_content_publish", "instagram_business_manage_insights"},
       ",",
       "",
       {{"enable_fb_login", "0"}, {"force_authentication", "1"}},
       Platform::instagram,
       false,
       true});
  table.push_back({build_client_id(Platform::facebook),
                   std::nullopt,
                   kNames[3].variable,
                   s.facebook_web + "/v23.0/dialog/oauth",
                   "client_id",
                   {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "read_insights", "publish_video",
                    "business_management"},
                   ",",
                   "",
                   {},
                   Platform::facebook,
                   false,
                   true});
  // X grants a refresh token only when "offline.access" is among the scopes.
  table.push_back({build_client_id(Platform::x),
                   std::string("/2/oauth2/token"),
                   kNames[4].variable,
                   s.x_web + "/i/oauth2/authorize",
                   "client_id",
                   {"tweet.read", "tweet.write", "users.read", "media.write", "offline.access"},
                   " ",
                   "",
                   {},
                   Platform::x,
                   true,
                   true});
  table.push_back({build_client_id(Platform::linkedin),
                   std::nullopt,
                   kNames[5].variable,
                   s.linkedin_web + "/oauth/v2/authorization",
                   "client_id",
                   {"openid", "profile", "w_member_social"},
                   " ",
                   "",
                   {},
                   Platform::linkedin,
                   false,
                   true});
  return table;
}

}  // namespace

const char* stored_name(Platform p) { return names(p).stored; }
const char* display_name(Platform p) { return names(p).display; }

std::optional<Platform> platform_from_name(std::string_view name) {
  for (Platform p : kPlatforms) {
    if (name == stored_name(p)) return p;
  }
  return std::nullopt;
}

PlatformConfig platform_config(Platform p) {
#ifdef FENNLOW_ALLOW_TEST_CLIENT_IDS
  // Made afresh in test builds: a test sets or clears client ids.
  const std::vector<PlatformConfig> table = make_table();
#else
  // Made on the first call and kept, so the hosts and client ids are fixed from then on.
  static const std::vector<PlatformConfig> table = make_table();
#endif
  // Found by the platform field, so the order of make_table's rows does not matter here.
  for (const auto& c : table) {
    if (c.platform == p) return c;
  }
  std::abort();  // every platform has a config
}

std::optional<std::string> platform_client_id(const PlatformConfig& config) { return config.client_id; }

std::string authorize_address(const PlatformConfig& config, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& state,
                              const std::optional<std::string>& challenge) {
  // The separator goes between scopes only: "openid" and "profile" with " " give "openid profile".
  std::string scope;
  for (const auto& s : config.scopes) {
    if (!scope.empty()) scope += config.scope_separator;
    scope += s;
  }
  std::vector<std::pair<std::string, std::string>> pairs{{config.client_id_param, client_id},
                                                         {"response_type", "code"},
                                                         {"redirect_uri", redirect_uri},
                                                         {"scope", scope},
                                                         {"state", state}};
  // A challenge is dropped for a platform without PKCE. "S256" tells the network that it is the
  // SHA-256 hash of the verifier, so the caller must pass the hash, not the verifier itself.
  if (config.pkce && challenge) {
    pairs.emplace_back("code_challenge", *challenge);
    pairs.emplace_back("code_challenge_method", "S256");
  }
  for (const auto& extra : config.authorize_extras) pairs.push_back(extra);
  return config.authorize_url + "?" + net::form_urlencode(pairs);
}

}  // namespace fennlow::social
