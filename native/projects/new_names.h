#pragma once
// Names for new project files: made from the project's name in the projects
// folder, free of characters that file systems refuse and of direction
// controls, within the file system's name length, never taking a name that is
// already used.
#include <filesystem>
#include <string_view>

namespace fennlow {

// The first free path of base + ".fennlow", then base + " 2.fennlow", " 3" and
// so on. Nothing is created or reserved.
std::filesystem::path unique_project_path(const std::filesystem::path& folder, std::string_view name);

// A path chosen in a save dialog, with the extension made exactly "fennlow".
std::filesystem::path with_project_extension(std::filesystem::path chosen);

}  // namespace fennlow
