#pragma once
// The name of a second copy of an exported file beside it, fitted to one
// network: "Trip (TikTok).mp4" beside "Trip.mp4", granted for writing.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/path_scope.h"

namespace fennlow {

// The suffix kept: letters and digits of any script, spaces and "-", at most
// 40 of them, without white space at either end.
std::string clean_sibling_suffix(std::string_view suffix);

Result<std::filesystem::path> make_sibling_path(PathScope& scope, std::string_view path, std::string_view suffix,
                                                std::string_view extension);

}  // namespace fennlow
