#pragma once
// The credits of the stock media an export used, saved as a text file beside
// the exported video: Holiday.mp4 gets "Holiday credits.txt".
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/path_scope.h"
#include "ipc/dispatcher.h"

namespace fennlow {

inline constexpr size_t kCreditsMaxBytes = 256 * 1024;

// Checks the text and the output (granted for writing, an existing file),
// writes the text unchanged beside it and grants the credits file for reading.
Result<std::filesystem::path> write_export_credits(PathScope& scope, std::string_view output, std::string_view text);

// The page command: {output, text}; answers the credits file's path.
Reply write_export_credits_command(Call& call);

}  // namespace fennlow
