/*
 * Wraps nlohmann/json so that bad input comes back as nothing or as replacement characters instead
 * of an exception, and adds the UTF-8 helpers that go with it. Both parsers count brackets before
 * the library builds a value, so text nested too deeply costs no more than that pass. The text
 * helpers step by utf8_sequence_length, where 0 marks an invalid byte.
 */
#include "base/json.h"
#include "base/json_depth.h"

#include <set>
#include <vector>

#include "base/utf8.h"

namespace fennlow {

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Brackets inside strings aside; a cheap pass before building values.
bool nesting_within_limit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> parse_json(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  // With exceptions turned off, a failed parse yields a discarded value.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_strict(std::string_view text) {
  // The library itself skips a leading byte-order mark, so it has to be refused here.
  if (text.starts_with("\xEF\xBB\xBF") || !nesting_within_limit(text)) return std::nullopt;
  std::vector<std::set<std::string>> keys;  // one set per open object
  bool repeated = false;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end: keys.pop_back(); break;
      case Json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), check, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte lets a valid character right after the bad one survive.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string first_code_points(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t taken = 0; end < text.size() && taken < count; ++taken) {
    const size_t n = utf8_sequence_length(text, end);
    end += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, end));
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace fennlow
