/*
 * Lists a library folder depth first and turns its media files into entries for the index. A
 * LibraryWalker carries the state between calls: walk_library_batch takes folders off its stack,
 * opens them relative to descriptors already held, passes files through walk_entry and puts the
 * subfolders back on the stack. For single paths, read_status_beneath and open_folder_beneath go
 * down from the root in the same link-refusing way. item_from_entry then makes the index's item
 * from an entry.
 */
#include "library/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/json.h"
#include "core/file_kinds.h"

namespace fennlow {

bool component_less(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    // Compared as unsigned, so bytes of 0x80 and above sort after ASCII even where char is signed.
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

namespace {

// Only a request: a file system without creation times leaves STATX_BTIME out of stx_mask, which
// walk_entry checks before using the time.
constexpr unsigned kStatusMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

std::string join(const std::string& folder, const char* name) {
  std::string out;
  out.reserve(folder.size() + 1 + std::char_traits<char>::length(name));
  out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::optional<int64_t> system_time_ms(const struct statx_timestamp& time) {
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(time.tv_sec) * 1000 + static_cast<int64_t>(time.tv_nsec / 1000000);
}

// The byte after the root must be a slash, so "/lib" does not hold "/library". For the same reason
// `root` must come without a trailing slash; "/" alone ends in one and has its own case.
bool text_path_under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// With root "/m" and path "/m/a/b.jpg" the parent is "/m/a" and the cut starts at 3, which gives
// "a".
std::string relative_folder(const std::string& root, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (!text_path_under(parent, root) || parent.size() == root.size()) return {};
  const size_t start = root == "/" ? 1 : root.size() + 1;
  return lossy_utf8(std::string_view(parent).substr(start));
}

bool read_status(const std::string& path, struct statx& out) {
  return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, kStatusMask, &out) == 0;
}

UniqueFd open_subfolder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd open_folder_beneath(const std::string& root, const std::string& folder) {
  if (!text_path_under(folder, root)) {
    errno = EXDEV;
    return UniqueFd();
  }
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  size_t at = root == "/" ? 1 : root.size() + 1;
  // For root "/m" and folder "/m/a/b" this opens "a" at 3, then "b" at 5. A failed open ends the
  // loop with an empty descriptor; for the root itself the loop does not run.
  while (fd && at < folder.size()) {
    size_t end = folder.find('/', at);
    if (end == std::string::npos) end = folder.size();
    const std::string name = folder.substr(at, end - at);
    // "/m/../x" passes the text check above, yet ".." would climb out of the root.
    if (name.empty() || name == "." || name == "..") {
      errno = EINVAL;
      return UniqueFd();
    }
    fd = open_subfolder(fd.get(), name.c_str());
    at = end + 1;
  }
  return fd;
}

bool read_status_beneath(const std::string& root, const std::string& path, struct statx& out,
                         FolderCache& parent_cache) {
  if (!text_path_under(path, root)) return false;
  if (path.size() == root.size()) return read_status(path, out);
  const auto slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  // Keyed by the parent's path alone, so one cache must serve one root. A failed opening leaves no
  // descriptor and is tried again at the next call.
  if (parent_cache.path != parent || !parent_cache.fd) {
    parent_cache.path = parent;
    parent_cache.fd = open_folder_beneath(root, parent);
  }
  if (!parent_cache.fd) return false;
  return ::statx(parent_cache.fd.get(), path.c_str() + slash + 1, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, kStatusMask,
                 &out) == 0;
}

LibraryWalker new_library_walker(std::string root, WalkLimits limits, UniqueFd start) {
  LibraryWalker w;
  w.stack.push_back(WalkFolder{root, 0, nullptr});
  if (start) w.start = std::make_shared<const UniqueFd>(std::move(start));
  w.root = std::move(root);
  w.limits = limits;
  return w;
}

std::optional<WalkEntry> walk_entry(const std::string& root, const std::string& path, const struct statx& status) {
  if (!S_ISREG(status.stx_mode)) return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name that is not UTF-8 could not be found again from its id.
  if (name.empty() || !is_valid_utf8(name) || is_skipped_file_name(name)) return std::nullopt;
  const auto kind = item_kind_of_path(name);
  if (!kind) return std::nullopt;
  WalkEntry e;
  e.path = path;
  // Relative to the walk's own root; apply_change_set, which starts walks further down, works it
  // out again from the source's root.
  e.folder = relative_folder(root, path);
  e.name = name;
  e.kind = *kind;
  if (status.stx_mask & STATX_BTIME) e.created = system_time_ms(status.stx_btime);
  if (status.stx_mask & STATX_MTIME) e.modified = system_time_ms(status.stx_mtime);
  e.size = status.stx_size;
  // No cloud client of this system marks placeholders in a way we can read.
  e.cloud_only = false;
  return e;
}

bool walk_library_batch(LibraryWalker& w, size_t wanted, std::vector<WalkEntry>& out) {
  const size_t start = out.size();
  while (!w.stack.empty()) {
    WalkFolder next = std::move(w.stack.back());
    w.stack.pop_back();
    const std::string& folder = next.path;
    const int depth = next.depth;
    // Counted before the test, so exactly `limits.folders` folders are read; taking one more ends
    // the walk as incomplete.
    if (++w.folders_read > w.limits.folders) {
      w.incomplete = true;
      w.stack.clear();
      return true;
    }
    UniqueFd self;
    if (next.parent) {
      const auto slash = folder.rfind('/');
      self = open_subfolder(next.parent->get(), folder.c_str() + slash + 1);
    } else if (w.start) {
      self = UniqueFd(::dup(w.start->get()));
    } else {
      self = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // The last subfolder to let go closes the parent's descriptor, so descriptors do not pile up
    // over a long walk.
    next.parent.reset();
    // The listing reads through a descriptor of its own; `self` stays open
    // for the folders below, which are opened from it.
    const int fd = self.get();
    const int list_fd = self ? ::dup(fd) : -1;
    DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (dir == nullptr) {
      // fdopendir owns the descriptor once it succeeds, and closedir closes it; only after a
      // failure is it closed here.
      if (list_fd >= 0) ::close(list_fd);
      w.incomplete = true;
      continue;
    }
    std::vector<std::string> subfolders;
    bool stopped = false;
    while (const dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = d->d_type;
      struct statx st {};
      bool have_status = false;
      // Some file systems give no type in the listing. The status read here is kept, so a file is
      // not asked about twice.
      if (type == DT_UNKNOWN) {
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, kStatusMask, &st) != 0) continue;
        have_status = true;
        type = S_ISDIR(st.stx_mode)   ? DT_DIR
               : S_ISLNK(st.stx_mode) ? DT_LNK
               : S_ISREG(st.stx_mode) ? DT_REG
                                      : DT_UNKNOWN;
      }
      if (type == DT_LNK) continue;  // links are never followed, to files or folders
      if (type == DT_DIR) {
        // A folder at the depth limit is still listed, but its subfolders are left out without
        // marking the walk incomplete.
        const std::string_view n(name);
        if (depth < w.limits.depth && is_valid_utf8(n) && !is_skipped_entry(n))
          subfolders.push_back(join(folder, name));
        continue;
      }
      if (!item_kind_of_path(name)) continue;
      // Tested only when another media name turns up, so a library with exactly `limits.files`
      // files still counts as complete.
      if (w.files_found >= w.limits.files) {
        w.incomplete = true;
        w.stack.clear();
        stopped = true;
        break;
      }
      // A file that vanished since the listing is passed over.
      if (!have_status && ::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, kStatusMask, &st) != 0) continue;
      if (auto entry = walk_entry(w.root, join(folder, name), st)) {
        ++w.files_found;
        out.push_back(std::move(*entry));
      }
    }
    ::closedir(dir);
    if (stopped) return true;
    std::sort(subfolders.begin(), subfolders.end(), component_less);
    if (!subfolders.empty()) {
      auto parent = std::make_shared<const UniqueFd>(std::move(self));
      // Pushed in reverse because the stack gives back its last: of "a" and "b", "a" is read
      // first, with everything below it before "b".
      for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
        w.stack.push_back(WalkFolder{std::move(*it), depth + 1, parent});
      }
    }
    // A whole folder is finished first, so a batch may exceed `wanted`.
    if (out.size() - start >= wanted) return w.stack.empty();
  }
  return true;
}

LibraryItem item_from_entry(const std::string& source, WalkEntry entry) {
  LibraryItem item;
  // Names and folders below the root are checked UTF-8 already; only an odd root needs mending.
  item.id = is_valid_utf8(entry.path) ? std::move(entry.path) : lossy_utf8(entry.path);
  item.source = source;
  item.name = std::move(entry.name);
  item.folder = std::move(entry.folder);
  item.created = entry.created;
  item.modified = entry.modified;
  item.cloud_only = entry.cloud_only;
  item.kind = entry.kind;
  item.size = entry.size;
  fill_item_keys(item);
  return item;
}

}  // namespace fennlow
