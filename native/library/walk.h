#pragma once
// The bounded depth-first walk of a library folder, shared by the scan and
// the watcher: which folders are entered, which files are media, and what
// the listing tells of each file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

struct LibraryWalker {
  std::string root;
  std::vector<std::pair<std::string, int>> stack;  // (folder, depth); the last is taken first
  WalkLimits limits;
  size_t folders_read = 0;
  size_t files_found = 0;
  bool incomplete = false;
};

LibraryWalker new_library_walker(std::string root, WalkLimits limits = {});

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
