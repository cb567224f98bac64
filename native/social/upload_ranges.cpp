/*
 * Small helpers that turn ids and byte positions into the text that upload requests carry.
 */
#include "social/upload_ranges.h"

namespace fennlow::social {

std::optional<std::string> path_segment(std::string_view id) {
  // Dots are kept below, so these two would otherwise act as path steps.
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '~' || c == '.';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string page_id_from_key(std::string_view key) {
  // Cuts at the first colon: "facebook:12:3" gives "12:3".
  const auto colon = key.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(key.substr(colon + 1));
}

std::string content_range(uint64_t start, uint64_t end, uint64_t size) {
  // `end` is exclusive but the header's is inclusive: (0, 100, 250) gives "bytes 0-99/250".
  return "bytes " + std::to_string(start) + "-" + std::to_string(end == 0 ? 0 : end - 1) + "/" + std::to_string(size);
}

}  // namespace fennlow::social
