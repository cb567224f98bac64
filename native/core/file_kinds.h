#pragma once
// Decides from names alone what a file is: its media kind, the content type
// it is served with, the lists that name it, and whether a scan of the user's
// folders passes over it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

enum class MediaKind { Video, Picture, Sound };

// The places that name extensions of their own; each keeps its own members
// (and, for dialogs, their order: the table's).
enum FileList : uint32_t {
  kMediaDialogList = 1u << 0,      // the open dialogs' "Media" filter (its sound part: "Audio")
  kAssistantImportList = 1u << 1,  // what an assistant may import
  kMediaRouteList = 1u << 2,       // typed by the media route; anything else is a byte stream
  kPageAssetList = 1u << 3,        // the embedded page's files, typed by name
};

struct FileType {
  std::string_view extension;     // lower case
  std::optional<MediaKind> kind;  // none: not media we place on a timeline
  std::string_view content_type;  // empty where nothing serves it
  uint32_t lists;                 // FileList bits
};

// Every extension we know, once.
std::span<const FileType> file_types();
// The entry of a lower-case extension, if any.
const FileType* file_type(std::string_view extension);
// The extensions of one list in table order, only those of `kind` when given.
std::vector<std::string> file_list(FileList list, std::optional<MediaKind> kind = std::nullopt);

// The text after the last "." of the last component; none without a dot or
// when the only dot is the first character.
std::optional<std::string> extension_of(std::string_view name);
std::optional<MediaKind> media_kind_of_path(const std::filesystem::path& path);
bool is_skipped_entry(std::string_view folder_name);
bool is_skipped_file_name(std::string_view file_name);
bool path_has_skipped_part(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace fennlow
