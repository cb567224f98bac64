#pragma once
// A state file that could not be understood is never silently replaced: it is
// moved aside beside itself ("recent.damaged-<ms>.json") before the program
// writes a fresh one, so the user's data can still be recovered by hand.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace fennlow {

// Renames `path` to its stem, ".damaged-", the current time in milliseconds
// and its extension, in the same folder. A file that is already gone is fine.
Status move_damaged_aside(const std::filesystem::path& path);

// Whether a file name is one that moving a damaged file aside gives:
// "<stem>.damaged-<ms><extension>", or "<name>.damaged" for a file kept aside
// only once (the library's database). Such a copy holds what the file held, so
// it is as private as the file itself.
bool is_damaged_copy_name(std::string_view name);

}  // namespace fennlow
