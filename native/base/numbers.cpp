/*
 * Converts between numbers and text without consulting the user's locale. The integer readers
 * strip a sign and share parse_digits, which is given the largest magnitude allowed; decimals go
 * through from_chars and to_chars. A reader must use up its whole text or it answers nothing, so
 * callers trim white space first.
 */
#include "base/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace fennlow {

namespace {

// `max` must be at least 9, or max - d would wrap around.
std::optional<uint64_t> parse_digits(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot overflow. With a max of 4294967295 and 429496729
    // read so far, a 5 still fits, while for a 6 the bound drops to 429496728 and the text is
    // refused.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

// Matches ASCII bytes only, so trimming never cuts into a multi-byte UTF-8 character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no leading "+". A second sign keeps the first in place, so "+-1" fails
  // instead of reading as -1.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars would also take "nan(...)", which is no decimal number.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comes before the range check, so "1e999" goes on to become infinity but "1e999x" is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, as strtod says
    // in the "C" locale (the user's locale may not take "." for the point).
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(std::string(text).c_str(), nullptr, c_locale);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: 9223372036854775808 is allowed only after a "-".
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  auto magnitude = parse_digits(text, limit);
  if (!magnitude) return std::nullopt;
  // Negated while unsigned, because the magnitude of the smallest int64_t has no positive int64_t
  // form.
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The 32-bit limit is applied while reading, so the cast below loses nothing.
  auto v = parse_digits(text, std::numeric_limits<uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::string fixed_decimal(double v, int places) {
  char text[400];  // room for the largest double in full, and its places
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, places);
  if (ec != std::errc()) return std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
  // to_chars writes no terminating zero, hence the explicit end.
  return std::string(text, end);
}

std::string shortest_decimal(double v) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  if (ec != std::errc()) return "nan";
  return std::string(text, end);
}

// A separate overload because widening changes the answer: 0.1f gives "0.1" here but
// "0.10000000149011612" as a double.
std::string shortest_decimal(float v) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  if (ec != std::errc()) return "nan";
  return std::string(text, end);
}

}  // namespace fennlow
