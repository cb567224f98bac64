#pragma once
// A single HTTP byte range ("bytes=a-b", "bytes=a-", "bytes=-n") against a
// file's size, for the shell's local-file URLs.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fennlow {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeDecision {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;  // for Partial
};

// No header, or one that is not a single byte range, serves the whole file;
// a range that starts past the end cannot be satisfied (416).
RangeDecision decide_byte_range(std::optional<std::string_view> header, uint64_t size);

}  // namespace fennlow
