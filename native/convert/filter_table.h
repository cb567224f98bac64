#pragma once
// The filters a conversion's graphs may use: exactly what the page's converter
// compiler emits, with the options it gives each one. The table is the page's
// own file, embedded at build time, so the compiler's tests and this check
// read one list.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace fennlow {

struct ConvertFilterRule {
  size_t positional = 0;  // values without a name, only before the first named one
  std::set<std::string, std::less<>> options;
  std::set<std::string, std::less<>> files;  // options whose value must be a job file name
};

struct ConvertFilterTable {
  std::map<std::string, ConvertFilterRule, std::less<>> filters;
  std::set<std::string, std::less<>> sources;  // the filters a lavfi input may use
  // False when the embedded file could not be read: then no graph passes.
  bool loaded = false;

  const ConvertFilterRule* find(std::string_view name) const;
};

// The embedded table, read once.
const ConvertFilterTable& convert_filter_table();

// The embedded file's text (the build writes it into the program).
std::string_view convert_filter_table_text();

// Reads a table from its JSON text; loaded is false when the text is not one.
ConvertFilterTable read_convert_filter_table(std::string_view json_text);

}  // namespace fennlow
