#pragma once
// Whole-file reads.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace fennlow {

// The whole content of a file. With a limit, a file larger than `max_bytes`
// is refused (as `too_big`) from its size before any of it is read.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace fennlow
