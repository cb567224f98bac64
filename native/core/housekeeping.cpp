/*
 * Adds up and empties the cache folders, driven by one table that ties each size field to its
 * folder names. Clearing goes through the same table as measuring: it compares a folder with the
 * kept paths in canonical form, then skips it, removes what surrounds the kept paths, or deletes
 * and recreates it. File system calls here report through error codes, so one unreadable entry
 * does not stop the rest.
 */
#include "core/housekeeping.h"

#include <array>
#include <string_view>

#include "core/atomic_write.h"
#include "core/path_scope.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

struct Category {
  // A pointer to member, so that one loop can add to the right field: the sizes of "thumbs",
  // "library-thumbs" and "photos" all end up in `thumbnails`.
  uint64_t CacheSizes::*bytes;
  std::vector<std::string_view> folders;
};

const std::array<Category, 5>& categories() {
  static const std::array<Category, 5> table = {{
      {&CacheSizes::thumbnails, {"thumbs", "library-thumbs", "photos"}},
      {&CacheSizes::waveforms, {"waveforms"}},
      {&CacheSizes::proxies, {"proxies"}},
      {&CacheSizes::previews, {"stock-previews"}},
      {&CacheSizes::exports, {"export-tmp"}},
  }};
  return table;
}

// The status is that of the path itself, so a link to a folder answers false, as does a missing
// path.
bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Walks with a stack of folders, not recursion: a deep tree cannot exhaust the stack.
uint64_t folder_bytes(const fs::path& root) {
  if (!is_real_folder(root)) return 0;
  uint64_t total = 0;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    // An error ends the listing of this folder; those still on the stack are walked all the same.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      const fs::file_status st = it->symlink_status(sec);
      if (sec || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else {
        const uintmax_t size = it->file_size(sec);
        if (!sec) total += size;
      }
    }
  }
  return total;
}

// A path that cannot be resolved is still compared, by its spelling with "." and ".." folded.
fs::path canonical_or_self(const fs::path& p) {
  auto c = canonicalize_clean(p);
  return c.ok() ? c.value() : p.lexically_normal();
}

// Removes everything in `folder` but the kept paths and the folders on the way to them.
void remove_contents_except(const fs::path& folder, const std::vector<fs::path>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    bool kept = false, holds_kept = false;
    for (const auto& k : keep) {
      kept = kept || k == p;
      holds_kept = holds_kept || path_is_under(k, p);
    }
    if (kept) continue;
    std::error_code sec;
    // With "export-tmp/a/out.mp4" kept, "a" is entered and its other entries go, while a sibling
    // "b" is removed whole.
    if (holds_kept && is_real_folder(p)) {
      remove_contents_except(p, keep);
    } else {
      fs::remove_all(p, sec);
    }
  }
}

}  // namespace

Json cache_sizes_json(const CacheSizes& s) {
  Json j = Json::object();
  j["thumbnails"] = s.thumbnails;
  j["waveforms"] = s.waveforms;
  j["proxies"] = s.proxies;
  j["previews"] = s.previews;
  j["exports"] = s.exports;
  j["total"] = s.total();
  return j;
}

CacheSizes measure_cache(const fs::path& cache_dir) {
  CacheSizes sizes;
  for (const auto& category : categories()) {
    for (auto name : category.folders) sizes.*category.bytes += folder_bytes(cache_dir / name);
  }
  return sizes;
}

CacheSizes clear_cache(const fs::path& cache_dir, const std::vector<fs::path>& keep) {
  std::vector<fs::path> kept;
  for (const auto& k : keep) kept.push_back(canonical_or_self(k));
  for (const auto& category : categories()) {
    for (auto name : category.folders) {
      const fs::path folder = cache_dir / name;
      if (!is_real_folder(folder)) continue;
      const fs::path canonical = canonical_or_self(folder);
      bool whole = false, busy = false;
      for (const auto& k : kept) {
        whole = whole || path_is_under(canonical, k);
        busy = busy || path_is_under(k, canonical);
      }
      if (whole) continue;  // a job works in the whole folder
      if (busy) {
        // Must start from the canonical folder: the iterator builds its paths from it, and they
        // are compared with canonical kept paths.
        remove_contents_except(canonical, kept);
        continue;
      }
      std::error_code ec;
      fs::remove_all(folder, ec);
      (void)create_private_dirs(folder);
    }
  }
  // Measured afresh, so whatever was kept or could not be removed still counts.
  return measure_cache(cache_dir);
}

}  // namespace fennlow
