/*
 * Renames an unreadable state file to a time-stamped name in its own folder, and recognises such
 * names again.
 */
#include "core/damaged_file.h"

#include <chrono>
#include <string>

namespace fennlow {

Status move_damaged_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::filesystem::path aside = path;
  aside.replace_filename(path.stem().string() + ".damaged-" + std::to_string(ms) + path.extension().string());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  // A file that has vanished counts as success, since nothing is left to preserve.
  if (ec && ec != std::errc::no_such_file_or_directory) return io_error_value(ec);
  return ok_status();
}

bool is_damaged_copy_name(std::string_view name) {
  constexpr std::string_view kMark = ".damaged";
  // A mark without a valid ending does not end the search: in "a.damaged-x.damaged-12.json" the
  // first has no digits after "-", the second has "12" followed by "." and matches.
  for (size_t at = name.find(kMark); at != std::string_view::npos; at = name.find(kMark, at + 1)) {
    const std::string_view rest = name.substr(at + kMark.size());
    if (rest.empty()) return true;
    if (rest.front() != '-') continue;
    size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end > 1 && (end == rest.size() || rest[end] == '.')) return true;
  }
  return false;
}

}  // namespace fennlow
