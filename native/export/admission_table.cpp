/*
 * Turns JSON text into a table of argument shapes and filter names, and looks shapes up by name
 * and place. Reading is all or nothing: a missing key, a wrong type, an unknown place or a bad
 * regular expression gives a fresh table instead of a partly filled one.
 */
#include "export/admission_table.h"

#include "base/json.h"

namespace fennlow {

// One name may have several shapes, so all matches are returned. The pointers lead into `shapes`
// and hold only while the table lives and that list is unchanged.
std::vector<const ArgShape*> AdmissionTable::find(std::string_view name, ArgPlace place) const {
  std::vector<const ArgShape*> out;
  for (const auto& s : shapes) {
    if (s.name == name && s.place == place) out.push_back(&s);
  }
  return out;
}

bool AdmissionTable::any_place(std::string_view name) const {
  for (const auto& s : shapes) {
    if (s.name == name) return true;
  }
  return false;
}

AdmissionTable read_admission_table(std::string_view json_text) {
  AdmissionTable table;
  const auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_object()) return table;
  try {
    const Json& j = *parsed;
    table.script_option = j.at("scriptOption").get<std::string>();
    for (const auto& o : j.at("options")) {
      ArgShape shape;
      shape.name = o.at("name").get<std::string>();
      const std::string where = o.at("where").get<std::string>();
      if (where == "global") {
        shape.place = ArgPlace::Global;
      } else if (where == "input") {
        shape.place = ArgPlace::Input;
      } else if (where == "output") {
        shape.place = ArgPlace::Output;
      } else {
        return AdmissionTable{};
      }
      if (o.contains("value")) {
        const std::string value = o.at("value").get<std::string>();
        if (value == "path") {
          shape.value = ArgShape::Value::Path;
        } else {
          shape.value = ArgShape::Value::Pattern;
          shape.pattern = value;
          shape.re = std::regex(value, std::regex::ECMAScript);
        }
      }
      table.shapes.push_back(std::move(shape));
    }
    for (const auto& f : j.at("filters")) table.filters.insert(f.get<std::string>());
  } catch (const std::exception&) {
    return AdmissionTable{};
  }
  // Set last, so it marks a table whose options and filters were all read.
  table.loaded = true;
  return table;
}

const AdmissionTable& admission_table() {
  // Built once, on the first call; a failed read is kept for the life of the process too.
  static const AdmissionTable table = read_admission_table(admission_table_text());
  return table;
}

}  // namespace fennlow
