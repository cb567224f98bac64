/*
 * Draws bytes from the kernel with getrandom and shapes them into UUIDs and URL-friendly tokens,
 * and compares tokens. The generators all go through random_bytes, which either fills the whole
 * buffer or ends the program, so they have no failure to report.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace fennlow {

void random_bytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // May deliver fewer bytes than asked for, so the loop goes on with the rest.
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: nothing we make would be safe
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

std::string uuid_v4_hex() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  // Sets the version 4 in the high half of this byte (0xAB becomes 0x4B); the next line sets the
  // variant in the top two bits (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(32);
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string uuid_v4_text() {
  const std::string hex = uuid_v4_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// `n` counts random bytes, not characters: 32 bytes give 43 characters, the last one holding the
// four leftover bits.
std::string random_token(size_t n) {
  std::string raw(n, '\0');
  random_bytes(raw.data(), n);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  // The length of a token is not a secret; its bytes are.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differences without leaving early, so the time taken does not tell where the
  // first one is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace fennlow
