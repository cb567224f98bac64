#include "base/lower.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"

namespace fennlow {

namespace {

// The C.UTF-8 locale carries the Unicode case tables and nothing of the
// user's own settings; made once and kept for the run.
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

void append_utf8(std::string& out, char32_t c) {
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

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Most names are ASCII: those bytes need no table.
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    const auto [c, n] = decode_utf8_at(text, i);
    if (c == 0xFFFD && !(n == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) {
      out.append(text.substr(i, n));  // not valid UTF-8: kept
    } else {
      const locale_t loc = unicode_locale();
      const char32_t lowered =
          loc != static_cast<locale_t>(nullptr) ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
      append_utf8(out, lowered);
    }
    i += n;
  }
  return out;
}

}  // namespace fennlow
