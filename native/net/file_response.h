#pragma once
// Serving a local file over HTTP with a single byte range.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "net/http_server.h"

namespace fennlow::net {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

enum class RangeKind { None, Single, Unsatisfiable };

struct RangeRequest {
  RangeKind kind = RangeKind::None;
  ByteRange range;
};

// Reads a Range header against a file size. Several ranges or text that is not
// a byte range are ignored (the whole file is sent), as HTTP allows.
RangeRequest parse_range(std::string_view header, uint64_t size);

// A response for a file: 200 whole, 206 for a range (at most `max_range`
// bytes of it), 416 when unsatisfiable, HEAD without a body.
Response file_response(const std::filesystem::path& path, const RequestHead& head, std::string_view content_type,
                       uint64_t max_range = 16 * 1024 * 1024, uint64_t max_whole = 64 * 1024 * 1024);

}  // namespace fennlow::net
