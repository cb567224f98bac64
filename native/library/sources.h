#pragma once
// The folders the library browses: the user's well-known folders, the
// cloud-synced folders found under the home folder, and the folders the user
// added by hand, kept in "library-folders.json" in the data folder. The list
// is worked out afresh every time it is asked for.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace fennlow {

enum class LibrarySourceKind {
  Photos,
  Icloud,
  Videos,
  Pictures,
  Music,
  Downloads,
  Desktop,
  Documents,
  Onedrive,
  Dropbox,
  GoogleDrive,
  Folder,
};

const char* library_source_kind_name(LibrarySourceKind kind);

struct LibrarySource {
  std::string id;
  std::string name;
  std::optional<std::filesystem::path> path;
  bool removable = false;
  LibrarySourceKind kind = LibrarySourceKind::Folder;
};

struct CustomFolder {
  std::string id;
  std::string name;
  std::string path;
};

inline constexpr const char* kLibraryFoldersFile = "library-folders.json";

// Every source, in list order; folders that cannot be found or read are left out.
std::vector<LibrarySource> known_library_folders(const std::filesystem::path& data_dir);
// A missing, unreadable or malformed file reads as an empty list.
std::vector<CustomFolder> read_custom_folders(const std::filesystem::path& data_dir);
Status write_custom_folders(const std::filesystem::path& data_dir, const std::vector<CustomFolder>& folders);

// Appends under the list's rules: a path already listed is dropped, and an id
// already listed gets "-" and a number.
void push_library_source(std::vector<LibrarySource>& list, LibrarySource source);

// The source that now covers a chosen (canonical) folder: a listed source
// that holds it, or a new custom folder written to the file.
Result<LibrarySource> add_custom_folder(const std::filesystem::path& data_dir, const std::filesystem::path& chosen);
// Removes every custom folder with this id; the file is rewritten even when
// nothing was removed.
Status remove_custom_folder(const std::filesystem::path& data_dir, const std::string& id);

// {"id", "kind", "name", "path" (when there is one), "removable"}
Json library_source_json(const LibrarySource& source);

}  // namespace fennlow
