#pragma once
// Case mapping of text, the same whatever the user's locale.
#include <string>
#include <string_view>

namespace fennlow {

// Every character mapped to its lower-case form; bytes that are not valid
// UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// Only A-Z and a-z change: for names machines compare (extensions, schemes, header names).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace fennlow
