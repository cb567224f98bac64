#include "core/config.h"

#include <cstdlib>

namespace fennlow {

namespace {

constexpr const char* kDefaultSiteUrl = "https://fennlow.tolvdevelopers.com";
constexpr const char* kDefaultIdentityUrl = "https://id.tessarin.tolvdevelopers.com";
constexpr const char* kDefaultFontsourceApi = "https://api.fontsource.org/v1/";
constexpr const char* kDefaultReleaseApi = "https://api.github.com/repos/tolvdevelopers/fennlow/releases/latest";
constexpr const char* kDefaultFontFilesUrl = "https://cdn.jsdelivr.net";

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

}  // namespace fennlow
