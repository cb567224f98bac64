/*
 * Parses the JSON list of permitted filters into a table for lookups by name. Reading is all or
 * nothing: a malformed entry gives an empty table with loaded false, never a partial one. The
 * shared table is built on first use and kept.
 */
#include "convert/filter_table.h"

#include "base/json.h"

namespace fennlow {

// The pointer leads into the table's own map, so it holds only as long as that table.
const ConvertFilterRule* ConvertFilterTable::find(std::string_view name) const {
  const auto it = filters.find(name);
  return it == filters.end() ? nullptr : &it->second;
}

ConvertFilterTable read_convert_filter_table(std::string_view json_text) {
  ConvertFilterTable table;
  const auto doc = parse_json(json_text);
  if (!doc || !doc->is_object()) return table;
  const Json* filters = doc->contains("filters") ? &(*doc)["filters"] : nullptr;
  const Json* sources = doc->contains("sources") ? &(*doc)["sources"] : nullptr;
  if (filters == nullptr || !filters->is_object() || sources == nullptr || !sources->is_array()) return table;
  // A missing key is fine and adds nothing; a value that is not an array of strings fails the
  // whole table.
  auto names = [](const Json& entry, const char* key, std::set<std::string, std::less<>>& out) {
    if (!entry.contains(key)) return true;
    const Json& list = entry[key];
    if (!list.is_array()) return false;
    for (const auto& n : list) {
      if (!n.is_string()) return false;
      out.insert(n.get<std::string>());
    }
    return true;
  };
  for (const auto& [name, entry] : filters->items()) {
    if (!entry.is_object()) return ConvertFilterTable{};
    ConvertFilterRule rule;
    if (entry.contains("positional")) {
      // Negative numbers and fractions such as -1 or 1.5 are refused before the conversion to
      // size_t.
      if (!entry["positional"].is_number_unsigned()) return ConvertFilterTable{};
      rule.positional = entry["positional"].get<size_t>();
    }
    if (!names(entry, "options", rule.options) || !names(entry, "files", rule.files)) return ConvertFilterTable{};
    // A file option is one of the filter's options.
    rule.options.insert(rule.files.begin(), rule.files.end());
    table.filters.emplace(name, std::move(rule));
  }
  for (const auto& s : *sources) {
    // Filters must be read first, because a source has to name one of them.
    if (!s.is_string() || table.find(s.get<std::string>()) == nullptr) return ConvertFilterTable{};
    table.sources.insert(s.get<std::string>());
  }
  // Set last, so each early return leaves it false.
  table.loaded = true;
  return table;
}

const ConvertFilterTable& convert_filter_table() {
  static const ConvertFilterTable table = read_convert_filter_table(convert_filter_table_text());
  return table;
}

}  // namespace fennlow
