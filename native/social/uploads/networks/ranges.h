#pragma once
// What every network protocol shares when it turns a network's answer into
// the next request: an id placed in an address path stays one segment, and
// a byte range the network names is bounded and moves forward.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennlow::social {

// The largest range or part a network may ask for in one request.
inline constexpr uint64_t kLargestNetworkRange = 64ull * 1024 * 1024;

// An id from a network's answer as one path segment (`path_segment`), so
// "/", "?" or "#" never change the address. None for an id that is empty,
// "." or "..": an upload step needs the id itself, not its encoding.
std::optional<std::string> checked_path_segment(std::string_view id);

// The account's id at its network: the text after the key's first ":", or
// empty (a Facebook Page id, an Instagram user id, a LinkedIn author URN).
std::string page_id_from_key(std::string_view key);

// "bytes START-END/SIZE" of a range [start, end), END being 0 for an empty range.
std::string content_range(uint64_t start, uint64_t end, uint64_t size);

}  // namespace fennlow::social
