#pragma once
// Named text values: larger texts of the page that outlive a restart (the
// recovery copy, caches of thumbnails and of the font catalogue), each kept
// as one file "kv"/name + ".json" in the application data folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow {

inline constexpr size_t kKvMaxBytes = 16 * 1024 * 1024;

// The file of a value; `invalid` "That name isn't allowed." unless the name is
// 1 to 40 characters of a-z, 0-9 and "-".
Result<std::filesystem::path> kv_path(const std::filesystem::path& data_dir, std::string_view name);
// Stores the text byte for byte; the empty text clears the value.
Status kv_write(const std::filesystem::path& data_dir, std::string_view name, std::string_view text);
// The stored text, or nothing when no value was ever written.
Result<std::optional<std::string>> kv_read(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace fennlow
