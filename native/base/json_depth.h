#pragma once
// The one depth limit of every JSON reader (parse_json, parse_json_strict,
// scan_json): text nesting arrays and objects deeper than this is not JSON
// to us. Far beyond any text we write, and shallow enough that copying,
// writing or comparing a value (which recurse per level) never exhausts the
// stack.
#include <cstddef>

namespace fennlow {

inline constexpr size_t kMaxJsonDepth = 256;

}  // namespace fennlow
