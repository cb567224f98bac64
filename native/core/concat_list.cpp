#include "core/concat_list.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "core/file_io.h"
#include "core/filter_graph.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// A name in an ffconcat list, quoted as the list reader unquotes it.
std::string quoted_list_name(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Whether every quote the list reader would open is closed again.
bool quotes_closed(std::string_view text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && !quoted) {
      ++i;
    } else if (text[i] == '\'') {
      quoted = !quoted;
    }
  }
  return !quoted;
}

}  // namespace

bool has_url_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

Result<std::string> check_concat_list(std::string_view text, const ListReadCheck& check_read,
                                      std::vector<fs::path>& inputs,
                                      const std::function<bool(std::string_view)>& own_name, const AppError& refusal) {
  std::string out;
  bool first = true;
  while (!text.empty() || first) {
    // ffmpeg's list reader ends a line at a carriage return as at a line feed.
    const size_t nl = text.find_first_of("\r\n");
    const std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const bool at_start = first;
    first = false;
    const std::string_view line = trim_space(raw);
    if (line.empty()) {
      if (text.empty()) break;
      continue;
    }
    if (at_start && line == "ffconcat version 1.0") {
      out += "ffconcat version 1.0\n";
      continue;
    }
    const size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trim_space(line.substr(space + 1));
    if (keyword == "file") {
      // Read as the list reader reads it: quotes and escapes resolved.
      std::string_view cursor = rest;
      const std::string name = ffmpeg_token(cursor, " \t\r");
      if (!trim_space(cursor).empty() || name.empty() || !quotes_closed(rest)) return refusal;
      if (own_name && own_name(name)) {
        out += "file " + quoted_list_name(name) + "\n";
        continue;
      }
      if (has_url_scheme(name)) return refusal;
      FEN_TRY(path, check_read(name));
      // A line break in the real name (a folder's own, or where a link leads)
      // would end the line we write and start one nobody checked.
      if (path.native().find_first_of("\r\n") != std::string::npos) return refusal;
      FEN_CHECK(require_regular_file(path));
      if (is_list_of_files(path)) return refusal;
      inputs.push_back(path);
      out += "file " + quoted_list_name(path.string()) + "\n";
    } else if (keyword == "duration" || keyword == "inpoint" || keyword == "outpoint") {
      const auto v = parse_decimal(rest);
      if (!v || !std::isfinite(*v)) return refusal;
      out += std::string(keyword) + " " + shortest_decimal(*v) + "\n";
    } else {
      return refusal;
    }
  }
  return out;
}

}  // namespace fennlow
