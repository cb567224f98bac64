/*
 * Writes bytes as hexadecimal text, and hashes bytes with OpenSSL before writing the digest the
 * same way.
 */
#include "base/hex.h"

#include <openssl/evp.h>

#include <array>

namespace fennlow {

std::string hex_string(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be signed: 0xFF would then be -1 and index outside the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return hex_string(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

}  // namespace fennlow
