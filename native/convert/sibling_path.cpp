/*
 * Builds the path of a copy beside an exported file from that file's checked path, a filtered
 * suffix and a plain extension, and answers it only once the scope has granted it for writing.
 */
#include "convert/sibling_path.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNameRefused = "That file name isn't allowed.";

bool valid_utf8(std::string_view text) {
  bool valid = true;
  for (size_t i = 0; i < text.size();) {
    const auto [c, n] = decode_utf8_at(text, i);
    // Broken bytes also decode to U+FFFD, so only the character's own three bytes pass as real.
    if (c == 0xFFFD && text.substr(i, n) != "\xEF\xBF\xBD") valid = false;
    i += n;
  }
  return valid;
}

}  // namespace

std::string clean_sibling_suffix(std::string_view suffix) {
  std::string kept;
  size_t count = 0;
  // Counts kept code points, not bytes; dropped ones use up none of the 40.
  for (size_t i = 0; i < suffix.size() && count < 40;) {
    const auto [c, n] = decode_utf8_at(suffix, i);
    const bool valid = !(c == 0xFFFD && suffix.substr(i, n) != "\xEF\xBF\xBD");
    if (valid && (c == ' ' || c == '-' || is_unicode_letter_or_digit(c))) {
      kept.append(suffix.substr(i, n));
      ++count;
    }
    i += n;
  }
  return std::string(trim_unicode_space(kept));
}

Result<fs::path> make_sibling_path(PathScope& scope, std::string_view path, std::string_view suffix,
                                   std::string_view extension) {
  FEN_TRY(target, scope.check_write_path(path));
  const std::string cleaned = clean_sibling_suffix(suffix);
  // ASCII letters and digits alone, so the extension can add no dot or separator to the path.
  const bool ext_ok =
      !extension.empty() && extension.size() <= 5 && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  if (cleaned.empty() || !ext_ok) return AppError::invalid(kNameRefused);
  // The last component without its last extension; a name that is only an
  // extension (".mp4") has none.
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  // "Trip.final.mp4" gives "Trip.final"; ".mp4" gives an empty stem, replaced below.
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (stem.empty() || !valid_utf8(stem)) stem = "Video";
  const fs::path sibling = target.parent_path() / (stem + " (" + cleaned + ")." + std::string(extension));
  // The earlier check covered the target, not this new name.
  FEN_TRY(granted, scope.allow_write_path(sibling));
  return granted;
}

}  // namespace fennlow
