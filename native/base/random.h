#pragma once
// Randomness from the operating system's source, for tokens, names and ids.
#include <cstddef>
#include <string>

namespace fennlow {

void random_bytes(void* out, size_t n);
// A version-4 UUID as 32 lower-case hexadecimal digits, without hyphens.
std::string uuid_v4_hex();
// The same as lower-case hyphenated text (8-4-4-4-12), for names users may see.
std::string uuid_v4_text();
// n random bytes as unpadded base64url text.
std::string random_token(size_t n = 32);
// Constant-time comparison of two secrets.
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace fennlow
