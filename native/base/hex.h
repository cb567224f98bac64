#pragma once
#include <string>
#include <string_view>

namespace fennlow {

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_string(std::string_view bytes);

}  // namespace fennlow
