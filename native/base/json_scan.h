#pragma once
// A strict JSON check that builds nothing: fast enough to run over a project
// text of many megabytes on every save, where parsing it into values would
// cost more than writing it to disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

// One member of the top-level object: its key (escapes resolved) and the
// exact text of its value.
struct JsonMember {
  std::string key;
  std::string_view value;
};

// Checks that `text` is exactly one JSON value (RFC 8259: UTF-8 without a
// byte-order mark, strings with valid escapes and surrogate pairs, nothing
// but white space after the value). Answers the members of the top-level
// object in text order (none when the value is not an object), or nothing
// when the text is not JSON.
std::optional<std::vector<JsonMember>> scan_json(std::string_view text);

}  // namespace fennlow
