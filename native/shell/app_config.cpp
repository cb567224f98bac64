#include "shell/app_config.h"

#include "net/external_link.h"

// This build's release manifest and the key that verifies every update (a
// packaged build names its own; without a key the updater answers that it is
// not set up, so nothing unverified runs).
#ifndef FENNLOW_UPDATE_ENDPOINT
#define FENNLOW_UPDATE_ENDPOINT "https://releases.tolvdevelopers.com/fennlow/latest.json"
#endif
#ifndef FENNLOW_UPDATE_PUBKEY
#define FENNLOW_UPDATE_PUBKEY ""
#endif

namespace fennlow {

AppConfig make_app_config(bool test_build) {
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
  // Only a test build lets the environment replace them: anyone who can set a
  // variable for the program must not be able to choose what it installs.
  c.updater_endpoints = {FENNLOW_UPDATE_ENDPOINT};
  c.updater_pubkey = FENNLOW_UPDATE_PUBKEY;
  if (auto e = net::test_build_setting("FENNLOW_UPDATE_ENDPOINT", test_build)) c.updater_endpoints = {*e};
  if (auto k = net::test_build_setting("FENNLOW_UPDATE_PUBKEY", test_build)) c.updater_pubkey = *k;
  return c;
}

const AppConfig& app_config() {
  static const AppConfig config = make_app_config(net::test_hosts_supported());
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
