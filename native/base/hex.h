#pragma once
#include <string>
#include <string_view>

namespace fennlow {

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_string(std::string_view bytes);
// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace fennlow
