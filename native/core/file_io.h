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

// The whole of a text file as UTF-8 (bad sequences replaced, nothing else
// changed), refused with the message `too_big` over `limit` bytes. Opened
// without blocking, so a named pipe without a writer cannot hold the caller.
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit, const char* too_big);

}  // namespace fennlow
