/*
 * Works through UTF-8 text one character at a time to isolate names, test and trim white space,
 * and classify letters and digits. The loops step by the length that decode_utf8_at reports, which
 * is at least 1, so malformed bytes cannot stall them.
 */
#include "base/text.h"

#include "base/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace fennlow {

// The index must be below s.size(). A cut-off sequence comes out byte by byte: the two bytes E2 82
// alone give U+FFFD twice, each with length 1.
std::pair<char32_t, size_t> decode_utf8_at(std::string_view s, size_t i) {
  const auto [c, n] = utf8_decode(s, i);
  if (n == 0) return {0xFFFD, 1};
  return {c, n};
}

std::string isolate_name(std::string_view name) {
  static constexpr std::string_view kFirstStrongIsolate = "\u2068";
  static constexpr std::string_view kPopIsolate = "\u2069";
  std::string out(kFirstStrongIsolate);
  size_t open = 0;
  for (size_t i = 0; i < name.size();) {
    const auto [c, n] = decode_utf8_at(name, i);
    // The openers count towards the depth whatever their direction. A name made of U+2069, "a" and
    // U+2067 loses the stray pop, keeps the rest, and ends with two pops: one for its own open
    // isolate, one for the outer isolate.
    if (c >= 0x2066 && c <= 0x2068) {
      ++open;
    } else if (c == 0x2069) {
      if (open == 0) {
        i += n;
        continue;
      }
      --open;
    }
    // The original bytes are copied, not the decoded character, so malformed bytes pass through
    // unchanged.
    out.append(name.substr(i, n));
    i += n;
  }
  for (; open > 0; --open) out.append(kPopIsolate);
  out.append(kPopIsolate);
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_all_unicode_space(std::string_view text) {
  // Empty text answers true.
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
      // The end moves past each non-space character, so inner spaces stay: "  a b " gives start 2,
      // end 5 and the view "a b" into the caller's bytes.
      end = i + n;
    }
    i += n;
  }
  return seen ? text.substr(start, end - start) : std::string_view{};
}

bool is_unicode_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // The C library's Unicode tables, read through a locale of our own so that
  // the user's locale never changes the answer.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without that locale, characters past ASCII count as neither letter nor digit.
  if (unicode == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), unicode) != 0;
}

}  // namespace fennlow
