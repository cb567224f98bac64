/*
 * Serves the page's files from compressed data built into the program. A request path is turned
 * into a few candidate keys, the first that unpacks is taken, and its content type is worked out
 * from the key or, failing that, from the bytes. HTML documents also get a security policy
 * carrying the script hashes. The key index is built on first use and shared by later lookups.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstring>
#include <unordered_map>

#include "base/lower.h"
#include "core/file_kinds.h"
#include "shell/app_config.h"
#include "shell/assets_data.h"

namespace fennlow {

namespace ad = assets_data;

namespace {

// The map is never deleted, so it stays usable while other statics are destroyed at exit.
const std::unordered_map<std::string_view, const ad::AssetEntry*>& index() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, const ad::AssetEntry*>();
    for (size_t i = 0; i < ad::kEntryCount; ++i) m->emplace(ad::kEntries[i].key, &ad::kEntries[i]);
    return m;
  }();
  return *map;
}

std::string_view extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its slash
  // at 5, so no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

std::optional<std::string> asset_lookup(std::string_view key) {
  const auto& m = index();
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  const ad::AssetEntry& e = *it->second;
  std::string out(e.size, '\0');
  // Goes in as the room available and comes out as the bytes written; an entry that unpacks to
  // another size is treated as not found.
  size_t decoded = e.size;
  if (BrotliDecoderDecompress(e.compressed_size, ad::blob() + e.offset, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != e.size) {
    return std::nullopt;
  }
  return out;
}

size_t asset_count() { return ad::kEntryCount; }

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (size_t i = 0; i < ad::kEntryCount; ++i) keys.emplace_back(ad::kEntries[i].key);
  return keys;
}

std::vector<std::string> script_hashes() {
  return std::vector<std::string>(ad::kScriptHashes, ad::kScriptHashes + ad::kScriptHashCount);
}

std::vector<std::string> inline_script_hashes(std::string_view key) {
  for (size_t i = 0; i < ad::kInlineScriptsCount; ++i) {
    if (key == ad::kInlineScripts[i].key) {
      return std::vector<std::string>(ad::kInlineScripts[i].hashes.begin(), ad::kInlineScripts[i].hashes.end());
    }
  }
  return {};
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  const FileType* type = file_type(ascii_lower(extension(key)));
  if (type != nullptr && (type->lists & kPageAssetList)) return std::string(type->content_type);
  auto starts = [&](std::string_view sig) { return bytes.substr(0, sig.size()) == sig; };
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  // The length is given because the signature starts with a zero byte: read as a C string it would
  // be empty and match everything.
  if (starts(std::string_view("\x00\x01\x00\x00", 4)) || starts("OTTO")) return "font/ttf";
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  std::string key(request_path.substr(0, request_path.find_first_of("?#")));
  if (key.empty() || key[0] != '/') key = "/" + key;
  std::string base = key;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  // "docs/?x=1" becomes "/docs/" and tries "/docs/", "/docs.html", "/docs/index.html" and
  // "/index.html". The last makes an unknown path answer with the main page.
  for (const std::string& candidate : {key, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto bytes = asset_lookup(candidate);
    if (!bytes) continue;
    ServedAsset a{candidate, std::move(*bytes), {}, std::nullopt};
    a.content_type = content_type_for(candidate, a.bytes);
    if (a.content_type == "text/html") {
      auto sources = script_hashes();
      // Inline hashes are looked up by the candidate found, not the path asked for, so a fallback
      // page gets its own.
      for (auto& h : inline_script_hashes(candidate)) sources.push_back(std::move(h));
      a.csp = csp_header(sources);
    }
    return a;
  }
  return std::nullopt;
}

}  // namespace fennlow
