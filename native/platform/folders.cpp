/*
 * Works out where data, caches and projects live from the XDG variables, user-dirs.dirs and the
 * home folder, and creates private folders. The lookups only build paths; nothing is created until
 * create_private_dirs is called. Environment values are read afresh on each call.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fennlow {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails this test too, so it counts as unset.
  if (v == nullptr || v[0] != '/') return std::nullopt;  // relative values are ignored by the standard
  return fs::path(v);
}

Result<fs::path> base_dir(const char* env, const char* fallback_under_home) {
  if (auto p = env_path(env)) return *p;
  if (auto home = env_path("HOME")) return *home / fallback_under_home;
  return AppError::io("the home folder is unknown");
}

}  // namespace

Result<fs::path> app_data_dir() {
  FEN_TRY(base, base_dir("XDG_DATA_HOME", ".local/share"));
  return base / kAppIdentifier;
}

Result<fs::path> app_cache_dir() {
  FEN_TRY(base, base_dir("XDG_CACHE_HOME", ".cache"));
  return base / kAppIdentifier;
}

// A sibling of the data folder, not a child: the suffix is joined to the identifier before the
// path is, so clearing one leaves the other alone.
Result<fs::path> webview_data_dir() {
  FEN_TRY(base, base_dir("XDG_DATA_HOME", ".local/share"));
  return base / (std::string(kAppIdentifier) + ".webview");
}

Result<fs::path> webview_cache_dir() {
  FEN_TRY(base, base_dir("XDG_CACHE_HOME", ".cache"));
  return base / (std::string(kAppIdentifier) + ".webview");
}

std::optional<fs::path> xdg_user_dir(const char* which) {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  fs::path config = env_path("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  // For "VIDEOS" the key is "XDG_VIDEOS_DIR=". It must start the line, so comments and indented
  // lines are passed over.
  const std::string key = std::string("XDG_") + which + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The first line with the key decides: a malformed value ends the search rather than moving on
    // to later lines.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    fs::path result;
    if (value.rfind("$HOME", 0) == 0) {
      // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Videos" becomes
      // "/home/u/Videos". Strings are joined because the / operator would let the absolute
      // "/Videos" replace home.
      result = home->native() + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      result = value;
    } else {
      return std::nullopt;
    }
    // A user folder set to the home folder itself means "not set".
    if (result.lexically_normal() == home->lexically_normal()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

namespace {

// The user folder from user-dirs.dirs, else the usual folder under home when it exists.
std::optional<fs::path> user_folder(const char* which, const char* usual_name) {
  // A configured folder is returned even if it doesn't exist yet; only the usual name under home
  // is checked on disk.
  if (auto p = xdg_user_dir(which)) return p;
  if (auto home = env_path("HOME")) {
    std::error_code ec;
    if (fs::is_directory(*home / usual_name, ec)) return *home / usual_name;
  }
  return std::nullopt;
}

}  // namespace

fs::path projects_dir_for(const fs::path& data_dir) {
  if (auto videos = user_folder("VIDEOS", "Videos")) return *videos / "Fennlow";
  if (auto documents = user_folder("DOCUMENTS", "Documents")) return *documents / "Fennlow";
  return data_dir / "Fennlow";
}

std::optional<fs::path> documents_dir() { return user_folder("DOCUMENTS", "Documents"); }

std::optional<fs::path> runtime_dir() { return env_path("XDG_RUNTIME_DIR"); }

// Parents are made first, by recursion that stops at the first existing folder. Folders already
// there keep their mode.
Status create_private_dirs(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return ok_status();
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    FEN_CHECK(create_private_dirs(folder.parent_path()));
  }
  // EEXIST is accepted because another process may create the folder between the check and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return io_error_from_errno(errno);
  return ok_status();
}

}  // namespace fennlow
