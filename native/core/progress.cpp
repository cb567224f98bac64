/*
 * Turns ffmpeg's key=value progress output into samples. The reader joins raw chunks into lines
 * and hands each to a callback; parse_progress collects the values of successive lines in one
 * struct and returns it when the "progress" line closes a block.
 */
#include "core/progress.h"

#include <vector>

#include "base/json.h"
#include "base/numbers.h"

namespace fennlow {

// Values not restated in a block keep what an earlier one set, so the caller must pass the same
// struct each time.
std::optional<FfmpegProgress> parse_progress(FfmpegProgress& progress, std::string_view line) {
  line = trim_space(line);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = trim_space(line.substr(eq + 1));

  // Both keys carry microseconds, whatever the name of the second says.
  if (key == "out_time_us" || key == "out_time_ms") {
    // A negative time counts as 0; 1500000 gives 1.5 seconds.
    if (auto us = parse_i64(value)) progress.out_time = static_cast<double>(*us < 0 ? 0 : *us) / 1e6;
  } else if (key == "out_time") {
    std::vector<double> parts;
    size_t from = 0;
    while (parts.size() < 3 && from <= value.size()) {
      const size_t colon = value.find(':', from);
      const std::string_view part = value.substr(from, colon == std::string_view::npos ? colon : colon - from);
      auto v = parse_decimal(part);
      if (!v || *v < 0) return std::nullopt;
      parts.push_back(*v);
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // "00:01:02.50" gives 0 + 60 + 2.5 = 62.5 seconds; fewer than three parts change nothing.
    if (parts.size() == 3) progress.out_time = parts[0] * 3600 + parts[1] * 60 + parts[2];
  } else if (key == "speed") {
    std::string_view v = value;
    while (!v.empty() && v.back() == 'x') v.remove_suffix(1);
    if (auto speed = parse_decimal(trim_space(v))) progress.speed = *speed;
  } else if (key == "progress") {
    progress.end = value == "end";
    return progress;
  }
  return std::nullopt;
}

// Returns false only for text that is not UTF-8; an overlong line is dropped without failing.
bool ProgressLineReader::emit(const LineFn& on_line) {
  const bool text = is_valid_utf8(line_);
  if (text && !overlong_) on_line(line_);
  line_.clear();
  overlong_ = false;
  return text;
}

bool ProgressLineReader::feed(std::string_view bytes, const LineFn& on_line) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!overlong_) {
      if (line_.size() + piece.size() > kBufferSize) {
        // The rest of this line is skipped up to its newline, which bounds the memory held.
        overlong_ = true;
        line_.clear();
      } else {
        line_.append(piece);
      }
    }
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    if (!emit(on_line)) return false;
  }
  return true;
}

// Delivers a last line that ended without a newline.
bool ProgressLineReader::finish(const LineFn& on_line) {
  if (line_.empty() && !overlong_) return true;
  return emit(on_line);
}

}  // namespace fennlow
