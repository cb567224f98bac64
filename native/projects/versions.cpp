/*
 * Keeps a project's history as files whose names carry the save time, so sorting names is enough
 * to order them and no index is needed. A save writes its copy first and prunes afterwards, so a
 * failed pruning still leaves the new copy. Listing reads the same folder and changes nothing.
 */
#include "projects/versions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/json.h"
#include "core/atomic_write.h"
#include "core/file_kinds.h"
#include "platform/folders.h"
#include "projects/project_header.h"

namespace fennlow {

namespace fs = std::filesystem;

fs::path versions_folder(const fs::path& data_dir, std::string_view project_id) {
  return data_dir / "versions" / std::string(project_id);
}

std::string version_file_name(int64_t unix_ms) {
  char digits[32];
  // Time 5 becomes "0000000000005"; a negative time is written as zero.
  std::snprintf(digits, sizeof digits, "%013lld", static_cast<long long>(std::max<int64_t>(unix_ms, 0)));
  return std::string(digits) + ".fennlow";
}

Status write_saved_version(const fs::path& data_dir, std::string_view project_id, std::string_view text,
                           const fs::path& project_file) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  FEN_CHECK(check_project_id(project_id));
  const fs::path folder = versions_folder(data_dir, project_id);
  FEN_CHECK(create_private_dirs(folder));
  FEN_CHECK(write_file_atomic(folder / version_file_name(ms), text));

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return io_error_value(ec);
  std::vector<fs::path> copies;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (extension_of(p.filename().native()) != "fennlow") continue;
    std::error_code same;
    // When the comparison itself fails it answers false, and the file counts as a copy.
    if (fs::equivalent(p, project_file, same)) continue;  // the project itself, not a copy
    copies.push_back(p);
  }
  if (copies.size() <= kKeptVersions) return ok_status();
  std::stable_sort(copies.begin(), copies.end());
  // The sort put the oldest first: with 23 copies, indexes 0, 1 and 2 are removed and 20 stay.
  for (size_t i = 0; i + kKeptVersions < copies.size(); ++i) {
    std::error_code rm;
    fs::remove(copies[i], rm);  // a copy that stays is pruned by a later save
  }
  return ok_status();
}

Result<std::vector<std::string>> list_versions(const fs::path& data_dir, std::string_view project_id) {
  FEN_CHECK(check_project_id(project_id));
  std::vector<std::string> paths;
  std::error_code ec;
  // A folder that cannot be opened, such as that of a project never saved, gives an empty list and
  // not an error.
  for (fs::directory_iterator it(versions_folder(data_dir, project_id), ec), end; !ec && it != end; it.increment(ec)) {
    std::string text = path_text(it->path());
    if (text.ends_with(".fennlow")) paths.push_back(std::move(text));
  }
  std::sort(paths.begin(), paths.end(), std::greater<>());
  return paths;
}

}  // namespace fennlow
