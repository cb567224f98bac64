#pragma once
// The page, embedded in the executable: lookups with the document fallbacks,
// content types, and the script hashes that extend the content-security policy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

// The decompressed bytes of an entry, or nothing for a missing key or an entry
// that does not decompress.
std::optional<std::string> asset_lookup(std::string_view key);
size_t asset_count();
std::vector<std::string> asset_keys();
// "'sha256-…'" of every script file, sorted.
std::vector<std::string> script_hashes();
std::vector<std::string> inline_script_hashes(std::string_view key);

// Content type by extension; fonts and other files by their first bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);

struct ServedAsset {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string content_type;
  // Set for documents: the policy with the page's script hashes.
  std::optional<std::string> csp;
};

// Answers a request path of the page's origin: the key, key + ".html",
// key + "/index.html", then "/index.html".
std::optional<ServedAsset> serve_asset(std::string_view request_path);

}  // namespace fennlow
