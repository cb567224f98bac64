#pragma once
// The user's folders on a freedesktop system.
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace fennlow {

inline constexpr const char* kAppIdentifier = "com.tolvdevelopers.fennlow";

// $XDG_DATA_HOME (else ~/.local/share) joined with the application identifier.
Result<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME (else ~/.cache) joined with the application identifier.
Result<std::filesystem::path> app_cache_dir();
// An XDG user folder ("VIDEOS", "DOCUMENTS") from user-dirs.dirs, when the user has one.
std::optional<std::filesystem::path> xdg_user_dir(const char* which);
// Videos/Fennlow, else Documents/Fennlow, else the data folder's Fennlow.
std::filesystem::path projects_dir_for(const std::filesystem::path& data_dir);
// The user's Documents folder (the XDG user folder, else ~/Documents when it exists).
std::optional<std::filesystem::path> documents_dir();
// The web view's own storage (local storage, its caches), beside the data and
// cache folders and never under a scope root: $XDG_DATA_HOME and
// $XDG_CACHE_HOME joined with the identifier followed by ".webview".
Result<std::filesystem::path> webview_data_dir();
Result<std::filesystem::path> webview_cache_dir();
// Creates a folder and its missing parents with mode 0700.
Status create_private_dirs(const std::filesystem::path& folder);
// $XDG_RUNTIME_DIR, when set.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace fennlow
