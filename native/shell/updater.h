#pragma once
// The self-update: a release manifest ("latest.json") names the newest
// version and, per platform, the package's address and its minisign
// signature. A found update is downloaded and kept only once its signature
// verifies with the configured key. Installing is not offered on Linux.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace fennlow {

inline constexpr const char* kUpdatePlatform = "linux-x86_64";

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;       // release notes
  std::string url;        // the package
  std::string signature;  // the minisign signature file (its base64 text)

  Json to_json() const;  // what the page sees: {version, currentVersion, date, body}
};

// Whether `candidate` is a newer semantic version than `current` ("v" prefix allowed).
bool is_newer_version(std::string_view candidate, std::string_view current);
// The update for our platform in a manifest, when it is newer than `current`.
Result<std::optional<UpdateInfo>> update_from_manifest(const Json& manifest, const std::string& current);
// Links the updater follows: https, or plain http to this computer (test servers).
bool update_url_allowed(std::string_view url);

class Updater {
 public:
  Updater(std::vector<std::string> endpoints, std::string public_key, std::string current_version,
          std::filesystem::path download_dir);

  // Asks the endpoints in turn; nothing when no newer release is published.
  Result<std::optional<UpdateInfo>> check();
  // Downloads the update found by the last check and verifies its signature;
  // answers the verified file.
  Result<std::filesystem::path> download();
  Status install();

 private:
  std::vector<std::string> endpoints_;
  std::string public_key_;
  std::string current_version_;
  std::filesystem::path download_dir_;
  std::mutex m_;  // guards the two below; never held across a transfer
  std::optional<UpdateInfo> found_;
  std::optional<std::filesystem::path> downloaded_;
};

}  // namespace fennlow
