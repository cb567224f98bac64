#pragma once
// Handing files and links to the desktop: the default program of a file or
// link (GIO), and showing a file in its folder through the file manager's
// FileManager1 D-Bus interface, falling back to opening the folder. Never a
// command line built from a path.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace fennlow {

// Opens a link in the user's browser (or its scheme's default handler).
Status desktop_open_uri(const std::string& uri);
// Opens a folder, or a file with its default program.
Status desktop_open_path(const std::filesystem::path& path);
// Asks the file manager to show the file selected; when no file manager
// answers, opens the folder that holds it. Returns at once.
Status desktop_reveal_path(const std::filesystem::path& path);

}  // namespace fennlow
