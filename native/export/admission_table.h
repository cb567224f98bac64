#pragma once
// The argument shapes and filter names that an export job may hold: exactly
// what the page's export compiler emits. The table is the page's own file,
// embedded at build time, so the compiler's tests and this admission read one
// list.
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

// Where an option may stand: among the leading options, in an input's group
// (before its "-i"), or after the graph among the output's options.
enum class ArgPlace { Global, Input, Output };

struct ArgShape {
  std::string name;
  ArgPlace place = ArgPlace::Global;
  enum class Value { None, Path, Pattern } value = Value::None;
  std::string pattern;  // an anchored pattern, for Value::Pattern
  std::regex re;
};

struct AdmissionTable {
  std::vector<ArgShape> shapes;
  std::set<std::string, std::less<>> filters;
  std::string script_option;
  // Empty when the embedded file could not be read: then nothing is admitted.
  bool loaded = false;

  // The shapes of that option allowed at that place.
  std::vector<const ArgShape*> find(std::string_view name, ArgPlace place) const;
  bool any_place(std::string_view name) const;
  bool allows_filter(std::string_view name) const { return filters.count(name) != 0; }
};

// The embedded table, read once.
const AdmissionTable& admission_table();

// The embedded file's text (the build writes it into the program).
std::string_view admission_table_text();

// Reads a table from its JSON text; loaded is false when the text is not one.
AdmissionTable read_admission_table(std::string_view json_text);

}  // namespace fennlow
