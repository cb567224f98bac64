#pragma once
// Saving and opening project files. The page owns the document; the native
// side writes its text byte for byte, reads it back unchanged, and looks only
// at the header and at the media files that the project names.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/app_state.h"
#include "projects/project_header.h"
#include "projects/recent.h"

namespace fennlow {

inline constexpr uint64_t kProjectMaxBytes = 200ull * 1024 * 1024;

// A save writes only ".fennlow" files, and never into the program's data or
// cache folders (other than a projects folder that lies there).
Status check_save_target(const AppState& state, const std::filesystem::path& target);

// Saves the page's text to a path the page may write: the RecentProject as JSON.
Result<Json> save_project(AppState& state, std::string_view path, std::string_view text);
// {"path", "json", "missing"} of a project file the page may read.
Result<Json> open_project(AppState& state, std::string_view path);

// The ids of the project's media whose files cannot be read, in asset order.
// Media files outside the data folder are granted for reading on the way.
std::vector<std::string> check_project_assets(AppState& state, std::string_view text);

}  // namespace fennlow
