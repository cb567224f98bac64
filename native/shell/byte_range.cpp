/*
 * Turns a Range header and a file size into a whole, partial or unsatisfiable answer, with
 * number() telling absent or malformed bounds from usable ones.
 */
#include "shell/byte_range.h"

#include <charconv>

namespace fennlow {

namespace {

std::optional<uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit, so "12x" is caught by the end check and overflow by
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeDecision decide_byte_range(std::optional<std::string_view> header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header || !header->starts_with(kUnit)) return {};
  const std::string_view spec = header->substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view first_text = spec.substr(0, dash);
  const auto first = number(first_text);
  const auto last = number(spec.substr(dash + 1));
  if (!first_text.empty() && !first) return {};
  if (!first) {
    // A suffix: the last n bytes.
    if (!last || *last == 0) return {RangeKind::Unsatisfiable, {}};
    if (size == 0) return {RangeKind::Unsatisfiable, {}};
    // Asking for the last 500 of 200 bytes gives 0-199.
    const uint64_t n = *last < size ? *last : size;
    return {RangeKind::Partial, {size - n, size - 1}};
  }
  if (dash + 1 < spec.size() && !last) return {};
  if (last && *last < *first) return {};
  // Also catches size 0, so size - 1 below cannot wrap.
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  // With size 100, "90-200" ends at 99.
  const uint64_t end = (last && *last < size) ? *last : size - 1;
  return {RangeKind::Partial, {*first, end}};
}

}  // namespace fennlow
