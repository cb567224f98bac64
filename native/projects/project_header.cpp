/*
 * Reads a project text in two depths: the whole text is scanned once for its top-level members,
 * then only the few members the header needs are parsed by themselves. Each value stays a view
 * until a helper turns it into a string or a flag. A missing member reads as an empty view, which
 * the helpers treat like one of the wrong type.
 */
#include "projects/project_header.h"

#include <unordered_map>

#include "base/json.h"
#include "base/json_scan.h"

namespace fennlow {

namespace {

AppError bad_project() { return AppError::of(ErrorKind::BadProject); }

// A member's value as a string, when it is one.
std::optional<std::string> string_value(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  auto parsed = parse_json(value);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

// Takes digits only, so "12" passes while "-1", "1.0" and "1e3" do not. Nothing is converted, so a
// long number cannot overflow.
bool is_plain_integer(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool cloud_enabled(std::string_view value) {
  if (value.empty() || value.front() != '{') return false;
  auto parsed = parse_json(value);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("enabled");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Result<ProjectHeader> check_project_json(std::string_view text) {
  auto members = scan_json(text);
  if (!members) return bad_project();
  // A key given twice counts with its last value, as in a parsed object.
  std::unordered_map<std::string_view, std::string_view> top;
  for (const auto& m : *members) top[m.key] = m.value;
  const auto member = [&](std::string_view key) {
    auto it = top.find(key);
    return it == top.end() ? std::string_view{} : it->second;
  };

  ProjectHeader header;
  header.id = string_value(member("id")).value_or("");
  FEN_CHECK(check_project_id(header.id));
  if (!is_plain_integer(member("version"))) return bad_project();
  if (!member("tracks").starts_with('[')) return bad_project();
  auto name = string_value(member("name"));
  // An empty name stays empty; only a missing or non-string one becomes "Untitled".
  header.name = name ? first_code_points(*name, 120) : "Untitled";
  header.modified = string_value(member("modified")).value_or("");
  header.cloud = cloud_enabled(member("cloud"));
  return header;
}

}  // namespace fennlow
