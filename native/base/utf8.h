#pragma once
// The one UTF-8 decoder: well-formed sequences only (no overlong forms, no
// surrogates, nothing past U+10FFFF). Inline, because the project scanner
// runs it over every byte of a project's text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace fennlow {

// The code point that starts at s[i] and the length of its sequence, or
// {0, 0} when the bytes there are not a well-formed sequence.
inline std::pair<char32_t, size_t> utf8_decode(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return {0, 0};
  cp = (cp << 6) | (b(i + 1) & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

// The length of the well-formed sequence that starts at s[i], or 0.
inline size_t utf8_sequence_length(std::string_view s, size_t i) { return utf8_decode(s, i).second; }

// Appends the UTF-8 sequence of a code point (the caller passes a valid one).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace fennlow
