#include "shell/app_config.h"

#include <cstdlib>

namespace fennlow {

namespace {

AppConfig build_config() {
  AppConfig c;
  const std::string ipc = std::string(kIpcScheme) + ":";
  const std::string asset = std::string(kAssetScheme) + ":";
  c.csp = {
      {"base-uri", {"'none'"}},
      {"connect-src", {"'self'", ipc, kIpcHttpOrigin, asset, kAssetHttpOrigin, "http://127.0.0.1:*"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", asset, kAssetHttpOrigin, "http://127.0.0.1:*", "blob:", "data:"}},
      {"media-src", {"'self'", asset, kAssetHttpOrigin, "http://127.0.0.1:*", "blob:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  // The release manifest and its verifying key are configuration; a build may
  // name its own with FENNLOW_UPDATE_ENDPOINT and FENNLOW_UPDATE_PUBKEY. With
  // no key the updater answers that it is not set up: nothing unverified runs.
  c.updater_endpoints = {"https://releases.tolvdevelopers.com/fennlow/latest.json"};
  if (const char* e = std::getenv("FENNLOW_UPDATE_ENDPOINT")) c.updater_endpoints = {e};
  if (const char* k = std::getenv("FENNLOW_UPDATE_PUBKEY")) c.updater_pubkey = k;
  return c;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = build_config();
  return config;
}

std::string csp_header(const std::vector<std::string>& extra_script_sources) {
  std::string out;
  for (const auto& [directive, sources] : app_config().csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& s : sources) out += " " + s;
    if (directive == "script-src") {
      for (const auto& s : extra_script_sources) out += " " + s;
    }
  }
  return out;
}

}  // namespace fennlow
