#pragma once
// The recent list: the project files last saved or opened, newest first, kept
// in "recent.json" in the application data folder (at most 30 entries, no two
// with the same path or the same id).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "projects/project_header.h"

namespace fennlow {

inline constexpr size_t kRecentMax = 30;

struct RecentProject {
  std::string path;
  std::string id;
  std::string name;
  std::string modified;
  std::optional<std::string> thumb;
  bool cloud = false;
};

// {"path", "id", "name", "modified", "thumb" (only when there is one), "cloud"}
Json recent_json(const RecentProject& entry);
Json recent_list_json(const std::vector<RecentProject>& entries);

struct RecentList {
  std::vector<RecentProject> entries;
  // The file exists but could not be read or understood; it reads as empty.
  bool damaged = false;
};
RecentList read_recent(const std::filesystem::path& data_dir);

// The entry of a project file; "thumb" names the project's thumbnail when it exists.
RecentProject make_recent_entry(const std::filesystem::path& project, const ProjectHeader& header,
                                const std::filesystem::path& cache_dir);
// Puts the entry at the front, replacing entries of the same path or id.
Status update_recent(const std::filesystem::path& data_dir, const RecentProject& entry);
// Names a project's new thumbnail in its entry (the picture is written after the save that made
// the entry); a list without that project, or one that cannot be read, is left as it is.
Status note_recent_thumb(const std::filesystem::path& data_dir, std::string_view project_id,
                         const std::filesystem::path& thumb);
// Removes the entries of exactly this path text and answers the list left.
Result<std::vector<RecentProject>> forget_recent(const std::filesystem::path& data_dir, std::string_view path);

}  // namespace fennlow
