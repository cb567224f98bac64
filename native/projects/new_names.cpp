#include "projects/new_names.h"

#include <string>

#include "base/json.h"
#include "base/text.h"
#include "core/output_naming.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

std::string base_name(std::string_view name) {
  std::string replaced;
  for_each_char(name, [&](char32_t c, std::string_view bytes) {
    if (is_direction_control(c)) return;
    if (is_refused_in_file_name(c)) {
      replaced += '-';
    } else {
      replaced += bytes;
    }
  });
  std::string_view base = trim_unicode_space(replaced);
  // Dots at either end; white space that this uncovers stays.
  while (!base.empty() && base.front() == '.') base.remove_prefix(1);
  while (!base.empty() && base.back() == '.') base.remove_suffix(1);
  if (base.empty()) return "Untitled";
  // Room for " 2" and the extension within the file system's name length.
  return first_bytes_of_chars(first_code_points(base, 80), kMaxStemBytes);
}

// Anything at the path takes the name, a link that leads nowhere too.
bool taken(const fs::path& p) {
  std::error_code ec;
  const auto type = fs::symlink_status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

fs::path unique_project_path(const fs::path& folder, std::string_view name) {
  const std::string base = base_name(name);
  fs::path candidate = folder / (base + ".fennlow");
  for (unsigned long n = 2; taken(candidate); ++n) candidate = folder / (base + " " + std::to_string(n) + ".fennlow");
  return candidate;
}

fs::path with_project_extension(fs::path chosen) {
  if (chosen.extension() != ".fennlow") chosen.replace_extension("fennlow");
  return chosen;
}

}  // namespace fennlow
