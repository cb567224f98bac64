#pragma once
// Project thumbnails: one small JPEG per project id for the recent-list card,
// kept in the cache folder as "thumbs"/id + ".jpg".
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace fennlow {

inline constexpr size_t kThumbMaxBytes = 2 * 1024 * 1024;

// Checks the id (from the "x-project" header) and the bytes, then writes the file.
Result<std::filesystem::path> save_project_thumb(const std::filesystem::path& cache_dir, std::string_view project_id,
                                                 std::string_view jpeg);

}  // namespace fennlow
