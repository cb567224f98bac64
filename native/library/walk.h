#pragma once
// The bounded depth-first walk of a library folder, shared by the scan and
// the watcher: which folders are entered, which files are media, and what
// the listing tells of each file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "library/item.h"

namespace fennlow {

// Paths compared component by component as byte strings: "/" sorts before
// every other byte, so "a/b" comes before "a b".
bool component_less(const std::string& a, const std::string& b);

struct WalkLimits {
  int depth = 16;
  size_t files = 200000;
  size_t folders = 100000;
};

struct WalkEntry {
  std::optional<int64_t> created;
  std::optional<int64_t> modified;
  std::string path;
  std::string folder;
  std::string name;
  uint64_t size = 0;
  bool cloud_only = false;
  ItemKind kind = ItemKind::Video;
};

// A folder waiting on the walk's stack. It is opened by name from its
// parent's descriptor, never by its path, so that a folder swapped for a link
// after it was listed cannot lead the walk anywhere else.
struct WalkFolder {
  std::string path;
  int depth = 0;
  std::shared_ptr<const UniqueFd> parent;  // none for the walk's own folder
};

struct LibraryWalker {
  std::string root;
  std::vector<WalkFolder> stack;          // the last is taken first
  std::shared_ptr<const UniqueFd> start;  // the walk's own folder, when opened by the caller
  WalkLimits limits;
  size_t folders_read = 0;
  size_t files_found = 0;
  bool incomplete = false;
};

// A walk of `root`; `start`, when given, is that folder already opened (by
// `open_folder_beneath`), else the root is opened by its path, which must
// not be a link.
LibraryWalker new_library_walker(std::string root, WalkLimits limits = {}, UniqueFd start = {});

// Opens `folder`, which lies below `root`, one component at a time from the
// root, each without following a link: a folder anywhere on the way that was
// swapped for a link fails the opening (ELOOP or ENOTDIR in errno) instead of
// leading outside. The root itself is opened by its path.
UniqueFd open_folder_beneath(const std::string& root, const std::string& folder);
// Opens the folder `name` in the folder `parent` without following a link.
UniqueFd open_subfolder(int parent, const char* name);

// The status of `path` below `root` without following a link anywhere below
// the root: its folder is opened with `open_folder_beneath`. `parent_cache`
// keeps the last folder opened, so that a sorted list of paths opens each
// folder once.
struct FolderCache {
  std::string path;
  UniqueFd fd;
};
bool read_status_beneath(const std::string& root, const std::string& path, struct statx& out,
                         FolderCache& parent_cache);

// Walks on until `out` has grown by at least `wanted` entries or the walk is
// over; a batch ends only between folders. Answers whether the walk is done.
bool walk_library_batch(LibraryWalker& walker, size_t wanted, std::vector<WalkEntry>& out);

// The entry of one file from its status (read without following links), or
// none: not a regular file, a name that is not UTF-8 or starts with "." or
// "~$", or not a media file.
std::optional<WalkEntry> walk_entry(const std::string& root, const std::string& path, const struct statx& status);

// The folder of `path` relative to `root`, "/"-separated; "" in the root or
// when the path does not lie under it.
std::string relative_folder(const std::string& root, const std::string& path);

LibraryItem item_from_entry(const std::string& source, WalkEntry entry);

// A file time as Unix milliseconds (truncated); none before 1970.
std::optional<int64_t> system_time_ms(const struct statx_timestamp& time);

// Whether `path` is `root` or lies below it, comparing whole components.
bool text_path_under(const std::string& path, const std::string& root);

// The status of a path without following links, with sizes and times.
bool read_status(const std::string& path, struct statx& out);

}  // namespace fennlow
