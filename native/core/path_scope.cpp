/*
 * Decides whether a path given as text may be used, by reducing it to canonical form and comparing
 * that with stored grants and root folders. A check runs the text test, then canonicalization,
 * then the private-name test, and only then looks at grants and roots, so neither a grant nor a
 * root can admit a private file. The allow functions store the same canonical strings that the
 * checks later look up. Folders and roots have to be set before the checks that depend on them,
 * since an unset folder matches nothing.
 */
#include "core/path_scope.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "core/damaged_file.h"

namespace fennlow {

namespace {

// State files that hold credentials, tokens or settings; the page has its own
// commands for what it may know of them. Copies of damaged state files are
// private too, whichever file they were.
constexpr std::array<std::string_view, 9> kPrivateNames = {
    "control.json",  "relay.json", "fennlow-account.json", "account.json", "accounts.json", "uploads.json",
    "settings.json", "device-id",  "posts.json",
};

// Compares the whole file name, so "my-settings.json" is not private. For ".relay.json.3f.tmp" the
// ten characters of "relay.json" start at index 1 and the dot is found at index 11.
bool is_private_name(std::string_view name) {
  if (is_damaged_copy_name(name)) return true;
  for (auto n : kPrivateNames) {
    if (name == n) return true;
    // The atomic writer's temporary files of those: "." + name + "." + hex + ".tmp".
    if (name.size() > n.size() + 2 && name[0] == '.' && name.substr(1, n.size()) == n && name[n.size() + 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<fs::path> check_path_arg(std::string_view text) {
  if (text.empty() || text.size() > 4096) return AppError::path_not_allowed();
  // The C calls further on stop at a NUL, so they would see a shorter path than the one tested
  // here.
  if (text.find('\0') != std::string_view::npos) return AppError::path_not_allowed();
  if (text.front() != '/') return AppError::path_not_allowed();
  fs::path p{std::string(text)};
  for (const auto& part : p) {
    // Only a whole ".." component is refused; a name such as "a..b" passes.
    if (part == "..") return AppError::path_not_allowed();
  }
  return p;
}

// Resolves symbolic links, so every component must exist; otherwise the errno of realpath becomes
// the error.
Result<fs::path> canonicalize_clean(const fs::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return io_error_from_errno(errno);
  return fs::path(buf);
}

// Lets a file that does not exist yet be named, as only its folder is resolved: with /a/link
// pointing to /b, "/a/link/new.mp4" becomes "/b/new.mp4".
Result<fs::path> canonicalize_parent(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !path.has_parent_path() || path.parent_path() == path) {
    return AppError::path_not_allowed();
  }
  FEN_TRY(parent, canonicalize_clean(path.parent_path()));
  return parent / name;
}

// Comparing components keeps "/data/ab" out of "/data/a", which a plain prefix test would let in.
// A path equal to the root counts as under it. An empty root would match everything, so callers
// test optional folders for emptiness first.
bool path_is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

void PathScope::set_private_folders(fs::path data_dir, fs::path webview_dir) {
  std::unique_lock lock(roots_lock_);
  data_dir_ = std::move(data_dir);
  webview_dir_ = std::move(webview_dir);
}

void PathScope::add_root(const fs::path& canonical_root) {
  std::unique_lock lock(roots_lock_);
  roots_.push_back(canonical_root);
}

std::vector<fs::path> PathScope::roots() const {
  std::shared_lock lock(roots_lock_);
  return roots_;
}

// Takes roots_lock_ itself, so it must not be called with that lock held: one thread may not lock
// a shared_mutex twice.
bool PathScope::is_private(const fs::path& canonical) const {
  std::shared_lock lock(roots_lock_);
  // Everything in this folder is private, whatever its name, while the folders below are judged by
  // file name.
  if (!webview_dir_.empty() && path_is_under(canonical, webview_dir_)) return true;
  // The program's own folders: the data folder and the cache folder (the asset root).
  for (const fs::path* own : {&data_dir_, &asset_root_}) {
    if (!own->empty() && path_is_under(canonical, *own)) return is_private_name(canonical.filename().native());
  }
  return false;
}

bool PathScope::under_scope_root(const fs::path& canonical) const {
  std::shared_lock lock(roots_lock_);
  for (const auto& root : roots_) {
    if (path_is_under(canonical, root)) return true;
  }
  return false;
}

Result<fs::path> PathScope::check_existing(std::string_view text, Roots roots) const {
  FEN_TRY(arg, check_path_arg(text));
  auto canonical = canonicalize_clean(arg);
  if (!canonical.ok()) {
    // Only a missing file is told apart; other failures to resolve give the same answer as a
    // refusal.
    if (canonical.error().kind == ErrorKind::NotFound) return AppError::not_found();
    return AppError::path_not_allowed();
  }
  const fs::path& c = canonical.value();
  if (is_private(c)) return AppError::path_not_allowed();
  {
    std::shared_lock lock(read_lock_);
    if (read_set_.count(c.native())) return c;
  }
  {
    std::shared_lock lock(write_lock_);
    // A write grant also admits reading, so an exported file can be opened again without a second
    // grant.
    if (write_set_.count(c.native())) return c;
  }
  if (roots == Roots::Scope && under_scope_root(c)) return c;
  if (roots == Roots::Assets) {
    std::shared_lock lock(roots_lock_);
    if (!asset_root_.empty() && path_is_under(c, asset_root_)) return c;
  }
  return AppError::path_not_allowed();
}

Result<fs::path> PathScope::check_read_path(std::string_view text) const { return check_existing(text, Roots::Scope); }

// Read grants do not count here. A missing parent folder is reported as not allowed, not as not
// found.
Result<fs::path> PathScope::check_write_path(std::string_view text) const {
  FEN_TRY(arg, check_path_arg(text));
  auto target = canonicalize_parent(arg);
  if (!target.ok()) return AppError::path_not_allowed();
  const fs::path& t = target.value();
  if (is_private(t)) return AppError::path_not_allowed();
  {
    std::shared_lock lock(write_lock_);
    if (write_set_.count(t.native())) return t;
  }
  if (under_scope_root(t)) return t;
  return AppError::path_not_allowed();
}

void PathScope::set_asset_root(const fs::path& canonical_cache_dir) {
  std::unique_lock lock(roots_lock_);
  asset_root_ = canonical_cache_dir;
}

Result<fs::path> PathScope::check_asset_path(std::string_view text) const {
  return check_existing(text, Roots::Assets);
}

Result<fs::path> PathScope::allow_read_path(const fs::path& path) {
  FEN_TRY(canonical, canonicalize_clean(path));
  struct stat st {};
  // Folders, devices and sockets get no read grant.
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AppError::not_found();
  if (is_private(canonical)) return AppError::path_not_allowed();
  std::unique_lock lock(read_lock_);
  read_set_.insert(canonical.native());
  return canonical;
}

Result<fs::path> PathScope::allow_write_path(const fs::path& path) {
  // The target may not exist yet, so the grant is keyed by resolved parent plus name, just as
  // check_write_path builds it.
  FEN_TRY(target, canonicalize_parent(path));
  if (is_private(target)) return AppError::path_not_allowed();
  std::unique_lock lock(write_lock_);
  write_set_.insert(target.native());
  return target;
}

}  // namespace fennlow
