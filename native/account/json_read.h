#pragma once
// Reading the members of the services' JSON answers and our own files.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace fennlow {

// A string member, or nothing when it is absent or of another type.
inline std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number that fits a signed 64-bit value; nothing for fractions,
// exponents, text and numbers past the range.
inline std::optional<int64_t> int64_value(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  return std::nullopt;
}

}  // namespace fennlow
