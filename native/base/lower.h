#pragma once
// Unicode lower-casing of UTF-8 text, the same whatever the user's locale.
#include <string>
#include <string_view>

namespace fennlow {

// Every character mapped to its lower-case form; bytes that are not valid
// UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace fennlow
