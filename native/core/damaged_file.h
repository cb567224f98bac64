#pragma once
// A state file that could not be understood is never silently replaced: it is
// moved aside beside itself ("recent.damaged-<ms>.json") before the program
// writes a fresh one, so the user's data can still be recovered by hand.
#include <filesystem>

#include "base/result.h"

namespace fennlow {

// Renames `path` to its stem, ".damaged-", the current time in milliseconds
// and its extension, in the same folder. A file that is already gone is fine.
Status move_damaged_aside(const std::filesystem::path& path);

}  // namespace fennlow
