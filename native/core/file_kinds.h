#pragma once
// Decides from names alone whether a file is media we handle and whether a
// scan of the user's folders passes over a file or folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fennlow {

enum class MediaKind { Video, Picture, Sound };

const char* media_kind_name(MediaKind kind);  // "video", "picture", "sound"
// The text after the last "." of the last component; none without a dot or
// when the only dot is the first character.
std::optional<std::string> extension_of(std::string_view name);
std::optional<MediaKind> media_kind_of_path(const std::filesystem::path& path);
// The content type of a media, picture or text file by its extension, if known.
std::optional<std::string> content_type_of_path(const std::filesystem::path& path);
bool is_skipped_entry(std::string_view folder_name);
bool is_skipped_file_name(std::string_view file_name);
bool path_has_skipped_part(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace fennlow
