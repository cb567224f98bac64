#include "core/config.h"

#include <cstdlib>

namespace fennlow {

namespace {

constexpr const char* kDefaultSiteUrl = "https://fennlow.tolvdevelopers.com";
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
      without_trailing_slashes(setting("FENNLOW_FONT_FILES_URL", kDefaultFontFilesUrl)),
  };
  return config;
}

}  // namespace fennlow
