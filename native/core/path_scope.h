#pragma once
// Which files the page may make the native side read or write: files granted
// during this run (chosen, dropped, opened, downloaded, exported) and files
// under the program's own folders. Files that hold secrets or state are never
// admitted, wherever the request comes from.
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace fennlow {

namespace fs = std::filesystem;

// The first test of every page path: 1 to 4096 bytes, no NUL, absolute, no "..".
Result<fs::path> check_path_arg(std::string_view text);
// The operating system's final path of an existing file or folder.
Result<fs::path> canonicalize_clean(const fs::path& path);
// The canonical parent folder joined with the path's own last component.
Result<fs::path> canonicalize_parent(const fs::path& path);

class PathScope {
 public:
  // Folders whose state files must never reach the page: the data folder (where
  // the settings, account, relay and control files live) and the web view's storage.
  void set_private_folders(fs::path data_dir, fs::path webview_dir);
  // Appends a canonical root; everything under it is admitted.
  void add_root(const fs::path& canonical_root);
  std::vector<fs::path> roots() const;

  Result<fs::path> check_read_path(std::string_view text) const;
  Result<fs::path> check_write_path(std::string_view text) const;
  // What the shell's file URLs may serve: granted files and the cache folder,
  // never the data folder's own files.
  Result<fs::path> check_asset_path(std::string_view text) const;
  // The cache folder: the asset root, and like the data folder a folder whose
  // state files (a damaged database kept aside) are refused.
  void set_asset_root(const fs::path& canonical_cache_dir);
  bool under_scope_root(const fs::path& canonical) const;
  Result<fs::path> allow_read_path(const fs::path& path);
  Result<fs::path> allow_write_path(const fs::path& path);
  // Whether a canonical path names a file that holds secrets or state.
  bool is_private(const fs::path& canonical) const;

 private:
  // Which roots admit a file that was not granted: the scope's, or the asset root.
  enum class Roots { Scope, Assets };
  // An existing file that was granted, or lies under the given roots.
  Result<fs::path> check_existing(std::string_view text, Roots roots) const;

  // Each part has its own lock ("scope lock"); no operation holds two at once.
  mutable std::shared_mutex read_lock_;
  std::unordered_set<std::string> read_set_;
  mutable std::shared_mutex write_lock_;
  std::unordered_set<std::string> write_set_;
  mutable std::shared_mutex roots_lock_;
  std::vector<fs::path> roots_;
  fs::path data_dir_;
  fs::path webview_dir_;
  fs::path asset_root_;
};

// Whether `path` lies under `root`, component by component.
bool path_is_under(const fs::path& path, const fs::path& root);

}  // namespace fennlow
