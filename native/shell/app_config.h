#pragma once
// The fixed description of the application: identity, the one window, the
// page's content-security policy and the updater's settings. Compiled in.
#include <map>
#include <string>
#include <vector>

namespace fennlow {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Fennlow";
  std::string url = "index.html";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 680;
  bool center = true;
  bool visible = false;
  bool resizable = true;
  bool decorations = true;
  bool zoom_hotkeys = false;
  bool devtools = false;
  bool drag_drop = true;
};

struct AppConfig {
  std::string product_name = "Fennlow";
  std::string version = "1.4.0";
  std::string identifier = "com.tolvdevelopers.fennlow";
  std::string package_name = "fennlow";
  std::string description = "Fennlow video editor";
  WindowConfig window;
  // Directive → sources; applied to every document of the page.
  std::map<std::string, std::vector<std::string>> csp;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
};

// Our own schemes for the shell's command channel and its local-file protocol,
// each with the http origin form that some web views use for custom schemes.
inline constexpr const char* kIpcScheme = "fennlow-ipc";
inline constexpr const char* kIpcHttpOrigin = "http://fennlow-ipc.localhost";
inline constexpr const char* kAssetScheme = "fennlow-asset";
inline constexpr const char* kAssetHttpOrigin = "http://fennlow-asset.localhost";

const AppConfig& app_config();
// The description as a build makes it; only a test build (one that honours
// FENNLOW_TEST_HOSTS) takes the updater's settings from the environment.
AppConfig make_app_config(bool test_build);
// The content-security policy of a document, with the page's script hashes
// and the document's inline-script hashes added to script-src.
std::string csp_header(const std::vector<std::string>& extra_script_sources);

}  // namespace fennlow
