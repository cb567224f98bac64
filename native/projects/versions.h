#pragma once
// Saved versions: every save leaves a dated copy of the project text in the
// application data folder, "versions"/project id/ms.fennlow, and only the 20
// newest copies of a project remain.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace fennlow {

inline constexpr size_t kKeptVersions = 20;

std::filesystem::path versions_folder(const std::filesystem::path& data_dir, std::string_view project_id);
// The save time in milliseconds since 1970, at least 13 digits with leading
// zeros, and ".fennlow": within 1970 to 2286 the byte order is the time order.
std::string version_file_name(int64_t unix_ms);

// Writes the copy of one save and prunes the folder to its 20 newest copies.
// `project_file` is the file the save has just written: when it lies in the
// versions folder itself (a version opened and saved again) it is never pruned.
Status write_saved_version(const std::filesystem::path& data_dir, std::string_view project_id, std::string_view text,
                           const std::filesystem::path& project_file);

// Paths of a project's copies as text, newest first; bad_project for an invalid id.
Result<std::vector<std::string>> list_versions(const std::filesystem::path& data_dir, std::string_view project_id);

}  // namespace fennlow
