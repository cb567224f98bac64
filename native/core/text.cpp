/*
 * Decodes UTF-8 one character at a time and builds a whitespace test and trimming on it. A
 * malformed sequence yields U+FFFD and a step of one byte, so a scan of damaged text still reaches
 * its end.
 */
#include "core/text.h"

namespace fennlow {

std::pair<char32_t, size_t> decode_utf8_at(std::string_view s, size_t i) {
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
    return {0xFFFD, 1};
  }
  // The length is checked before the second byte is read. That byte's narrowed range refuses
  // overlong forms and values above U+10FFFF: in E0 80 80 the 80 is below A0, so only E0 is
  // consumed.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return {0xFFFD, 1};
  cp = (cp << 6) | (b(i + 1) & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_all_unicode_space(std::string_view text) {
  bool all = true;
  for_each_char(text, [&](char32_t c, std::string_view) { all = all && is_unicode_space(c); });
  return all;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const auto [c, n] = decode_utf8_at(text, i);
    if (!is_unicode_space(c)) {
      if (!seen) start = i, seen = true;
      // Moves past each character that is not a space, so inner spaces stay: " a b " ends with
      // start 1 and end 4, giving "a b".
      end = i + n;
    }
    i += n;
  }
  return seen ? text.substr(start, end - start) : std::string_view{};
}

}  // namespace fennlow
