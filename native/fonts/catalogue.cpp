/*
 * Turns an address of the font catalogue into a file on disk. The address is split into a package
 * and a file segment, the cache path is built from those two alone, and a lock for that path is
 * held while the cache is checked, the file downloaded and its first bytes examined. A file
 * already in the cache is answered without a download or a second look at its bytes.
 */
#include "fonts/catalogue.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/file_io.h"
#include "fonts/font_file.h"
#include "fonts/registry.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

bool ends_with_font_extension(std::string_view url) {
  return url.ends_with(".woff2") || url.ends_with(".woff") || url.ends_with(".ttf");
}

// One lock per destination, taken while that file is looked at and fetched.
std::shared_ptr<std::mutex> destination_lock(const fs::path& destination) {
  static std::mutex map_lock;  // "catalogue fetch lock"
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard guard(map_lock);
  // The table holds weak pointers, so a mutex lives only as long as some caller holds it; a new or
  // expired slot gives null here and gets a fresh mutex.
  auto& slot = locks[destination.native()];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  // Forget the locks nobody holds any more.
  for (auto it = locks.begin(); it != locks.end();) {
    // The slot just handed out survives this sweep, because `lock` still owns its mutex.
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  }
  return lock;
}

bool is_cached_file(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link at this path does not count as cached, and
  // neither does a missing file.
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

}  // namespace

bool is_safe_name_segment(std::string_view text) {
  if (text.empty() || text.size() > 120 || text.front() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::optional<CatalogueAddress> parse_catalogue_address(std::string_view url, std::string_view prefix) {
  // Every string starts with an empty prefix, so an empty one has to be refused separately.
  if (prefix.empty() || !url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  if (!rest.starts_with("fonts/")) return std::nullopt;
  // Drops the 6 characters of "fonts/": "fonts/abc@1/latin-400-normal.woff2" leaves package
  // "abc@1" and file "latin-400-normal.woff2".
  rest.remove_prefix(6);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view package = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  if (file.find('/') != std::string_view::npos) return std::nullopt;
  if (!is_safe_name_segment(package) || !is_safe_name_segment(file) || !ends_with_font_extension(url)) {
    return std::nullopt;
  }
  return CatalogueAddress{std::string(package), std::string(file)};
}

fs::path catalogue_cache_dir(const fs::path& data_dir) { return data_dir / "fonts" / "fontsource"; }

Result<fs::path> fontsource_fetch_file(const fs::path& data_dir, std::string_view prefix, const std::string& url,
                                       const FontDownloads& downloads) {
  auto address = parse_catalogue_address(url, prefix);
  if (!address) return AppError::invalid(kNotACatalogueFont);
  const fs::path destination = catalogue_cache_dir(data_dir) / address->package / address->file;
  // Declared before the guard so that the mutex is still alive when the guard unlocks it.
  auto lock = destination_lock(destination);
  std::lock_guard guard(*lock);
  if (is_cached_file(destination)) return destination;
  if (!downloads.download) return AppError::of(ErrorKind::Network);
  FEN_CHECK(downloads.download(url, destination, kMaxFontBytes));
  auto bytes = read_file(destination);
  if (!bytes.ok()) return bytes.error();
  // The download already bears its final name, so a file that is no font must be deleted, or the
  // next call would answer it from the cache.
  if (!sniff_font_format(bytes.value())) {
    std::error_code ec;
    fs::remove(destination, ec);
    return AppError::invalid(kNotAFont);
  }
  return destination;
}

}  // namespace fennlow
