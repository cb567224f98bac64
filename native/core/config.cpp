/*
 * Resolves the addresses of outside services from environment variables, falling back to the
 * compiled-in ones. Each public function builds one function-local static on its first call and
 * returns a reference to it, so a variable changed after that call has no effect and callers need
 * not copy the result. The link services are fixed and read no variable.
 */
#include "core/config.h"

#include <cstdlib>

namespace fennlow {

namespace {

constexpr const char* kDefaultSiteUrl = "https://fennlow.tolvdevelopers.com";
constexpr const char* kDefaultIdentityUrl = "https://id.tessarin.tolvdevelopers.com";
constexpr const char* kDefaultFontsourceApi = "https://api.fontsource.org/v1/";
constexpr const char* kDefaultReleaseApi = "https://api.github.com/repos/tolvdevelopers/fennlow/releases/latest";
constexpr const char* kDefaultFontFilesUrl = "https://cdn.jsdelivr.net";

// A variable that is set but empty counts as unset and gives the fallback. The result is copied
// into a string at once, since a later change to the environment may overwrite what getenv points
// at.
std::string setting(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

const ServiceConfig& service_config() {
  // Filled by position, so the entries must keep the order of the members in config.h. The font
  // catalogue's address is not stripped because it has to end with "/"; a replacement must bring
  // its own.
  static const ServiceConfig config{
      without_trailing_slashes(setting("FENNLOW_SITE_URL", kDefaultSiteUrl)),
      without_trailing_slashes(setting("FENNLOW_IDENTITY_URL", kDefaultIdentityUrl)),
      setting("FENNLOW_FONTSOURCE_API", kDefaultFontsourceApi),
      without_trailing_slashes(setting("FENNLOW_RELEASE_API", kDefaultReleaseApi)),
      without_trailing_slashes(setting("FENNLOW_FONT_FILES_URL", kDefaultFontFilesUrl)),
  };
  return config;
}

const LinkServices& link_services() {
  static const LinkServices services{
      {"youtube.com", "youtu.be", "instagram.com", "x.com", "twitter.com", "facebook.com", "fb.watch", "tiktok.com",
       "soundcloud.com", "spotify.com", "vimeo.com", "threads.net"},
      "dropbox.com",
      "drive.google.com",
      "https://drive.google.com",
  };
  return services;
}

const SocialServices& social_services() {
  // "X_API" reads FENNLOW_SOCIAL_X_API. The joined name is a temporary that lives until the whole
  // return expression is done, so its c_str() outlasts the lookup.
  auto host = [](const char* name, const char* fallback) {
    return without_trailing_slashes(setting((std::string("FENNLOW_SOCIAL_") + name).c_str(), fallback));
  };
  // Also by position. The upload suffix lists at the end of the struct get no entry here and keep
  // their defaults from the header.
  static const SocialServices services{
      host("GOOGLE_API", "https://www.googleapis.com"),
      host("YOUTUBE_ANALYTICS", "https://youtubeanalytics.googleapis.com"),
      host("GOOGLE_REVOKE", "https://oauth2.googleapis.com/revoke"),
      host("GOOGLE_ACCOUNTS", "https://accounts.google.com"),
      host("TIKTOK_API", "https://open.tiktokapis.com"),
      host("TIKTOK_WEB", "https://www.tiktok.com"),
      host("INSTAGRAM_GRAPH", "https://graph.instagram.com/v23.0"),
      host("INSTAGRAM_WEB", "https://www.instagram.com"),
      host("FACEBOOK_GRAPH", "https://graph.facebook.com/v23.0"),
      host("FACEBOOK_VIDEO", "https://graph-video.facebook.com/v23.0"),
      host("FACEBOOK_WEB", "https://www.facebook.com"),
      host("X_API", "https://api.x.com"),
      host("X_WEB", "https://x.com"),
      host("LINKEDIN_API", "https://api.linkedin.com"),
      host("LINKEDIN_WEB", "https://www.linkedin.com"),
      host("FACEBOOK_UPLOAD", "https://rupload.facebook.com"),
  };
  return services;
}

}  // namespace fennlow
