#include "base/lower.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"
#include "base/utf8.h"

namespace fennlow {

namespace {

// The C.UTF-8 locale carries the Unicode case tables and nothing of the
// user's own settings; made once and kept for the run.
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace fennlow
