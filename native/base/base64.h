#pragma once
// Base64url without padding: how file paths travel in URLs. Plain padded base64
// for data: URLs, whose readers know no other alphabet.
#include <optional>
#include <string>
#include <string_view>

namespace fennlow {

std::string base64url_encode(std::string_view bytes);
// Nothing for text with characters outside the alphabet, padding, or a bad length.
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace fennlow
