/*
 * Turns ids and byte offsets into the text that upload requests carry in their paths and headers.
 */
#include "social/uploads/networks/ranges.h"

#include "social/readers.h"

namespace fennlow::social {

std::optional<std::string> checked_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  return path_segment(id);
}

// The cut is at the first colon, so an id with colons of its own stays whole: "a:urn:b:7" gives
// "urn:b:7".
std::string page_id_from_key(std::string_view key) {
  const auto colon = key.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(key.substr(colon + 1));
}

// The header's END is inclusive: [0, 8) of 20 gives "bytes 0-7/20". The test for 0 keeps the
// unsigned `end - 1` from wrapping.
std::string content_range(uint64_t start, uint64_t end, uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(end == 0 ? 0 : end - 1) + "/" + std::to_string(size);
}

}  // namespace fennlow::social
