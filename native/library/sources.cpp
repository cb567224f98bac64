/*
 * Works out the list of folders the library can browse and keeps the ones added by hand in a JSON
 * file. known_library_folders builds the list from the home folder, the user-dirs settings and
 * Dropbox's own record, then appends the custom folders. Built-in entries go through
 * push_library_source, which settles duplicate paths and ids. Adding and removing each read the
 * file, change the list and write it whole under one process-wide lock. A damaged file reads as
 * empty, but its damaged flag travels with the list so that the next write moves the file aside
 * first.
 */
#include "library/sources.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/random.h"
#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "core/path_scope.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// "library folders lock": held across the read, the change and the write of
// "library-folders.json", so that two changes never lose one another.
std::mutex& folders_lock() {
  // A function-local static is built on first use, even when threads race for it. The mutex is not
  // recursive: add_custom_folder calls known_library_folders while holding it, so the reading
  // functions must not take it.
  static std::mutex lock;
  return lock;
}

// Only an absolute HOME counts; unset, empty or relative gives none, and the source list then
// holds custom folders alone.
std::optional<fs::path> home_folder() {
  const char* v = std::getenv("HOME");
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links; false for what cannot be examined
}

// Compared component by component; a trailing "/" makes no other folder.
fs::path normal_folder(const fs::path& p) {
  // Purely textual, links are not followed: "/a/./b/" becomes "/a/b/", whose empty file name is
  // then cut off to give "/a/b". The root "/" has no relative part and stays as it is.
  fs::path n = p.lexically_normal();
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

bool same_path(const fs::path& a, const fs::path& b) { return normal_folder(a) == normal_folder(b); }

LibrarySource new_library_source(std::string id, LibrarySourceKind kind, std::string name, fs::path folder) {
  LibrarySource s;
  s.id = std::move(id);
  s.kind = kind;
  s.name = std::move(name);
  s.path = std::move(folder);
  s.removable = false;
  return s;
}

struct WellKnown {
  const char* id;
  LibrarySourceKind kind;
  const char* name;
  const char* xdg;    // the user-dirs key
  const char* usual;  // the folder under home when user-dirs names none
};

// The order here is the list order, and it decides ties: when two keys name the same folder, only
// the earlier entry is listed.
constexpr WellKnown kWellKnown[] = {
    {"videos", LibrarySourceKind::Videos, "Videos", "VIDEOS", "Videos"},
    {"pictures", LibrarySourceKind::Pictures, "Pictures", "PICTURES", "Pictures"},
    {"music", LibrarySourceKind::Music, "Music", "MUSIC", "Music"},
    {"downloads", LibrarySourceKind::Downloads, "Downloads", "DOWNLOAD", "Downloads"},
    {"desktop", LibrarySourceKind::Desktop, "Desktop", "DESKTOP", "Desktop"},
    {"documents", LibrarySourceKind::Documents, "Documents", "DOCUMENTS", "Documents"},
};

// Dropbox writes where its folders are into ~/.dropbox/info.json.
std::vector<fs::path> dropbox_info_folders(const fs::path& home) {
  // Every failure just yields fewer folders, since the file is only a hint. The paths are returned
  // unchecked; the caller tests whether they exist.
  std::vector<fs::path> out;
  auto text = read_file(home / ".dropbox" / "info.json", 1 << 20);
  if (!text.ok()) return out;
  auto json = parse_json(text.value());
  if (!json || !json->is_object()) return out;
  for (const char* account : {"personal", "business"}) {
    auto a = json->find(account);
    if (a == json->end() || !a->is_object()) continue;
    auto p = a->find("path");
    if (p == a->end() || !p->is_string()) continue;
    out.emplace_back(p->get<std::string>());
  }
  return out;
}

struct CustomList {
  std::vector<CustomFolder> folders;
  bool damaged = false;  // the file exists but could not be read or understood
};

CustomList read_custom_list(const fs::path& data_dir) {
  CustomList list;
  auto text = read_file(data_dir / kLibraryFoldersFile, 16 << 20);
  if (!text.ok()) {
    // A missing file is the normal state before the first folder is added. Any other read error
    // marks the list damaged, so a later write does not take it for empty.
    list.damaged = text.error().kind != ErrorKind::NotFound;
    return list;
  }
  auto json = parse_json_strict(text.value());
  if (!json || !json->is_array()) {
    list.damaged = true;
    return list;
  }
  for (const auto& e : *json) {
    // Gives none for an entry that is no object, a missing key or a value that is no string, so
    // the one check below covers all three.
    auto text_member = [&](const char* key) -> std::optional<std::string> {
      if (!e.is_object()) return std::nullopt;
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto id = text_member("id");
    auto name = text_member("name");
    auto path = text_member("path");
    // One bad entry condemns the whole list. Keeping the good ones would let the next change write
    // them back and lose the bad entry for good.
    if (!id || !name || !path) {
      list.folders.clear();
      list.damaged = true;
      return list;
    }
    list.folders.push_back(CustomFolder{*id, *name, *path});
  }
  return list;
}

// Writes the list whole. A file that could not be understood is first moved
// aside beside it, so that nothing the user had is silently replaced.
Status write_custom_list(const fs::path& data_dir, const CustomList& list) {
  const fs::path path = data_dir / kLibraryFoldersFile;
  if (list.damaged) FEN_CHECK(move_damaged_aside(path));
  return write_custom_folders(data_dir, list.folders);
}

LibrarySource custom_source(const CustomFolder& f) {
  LibrarySource s;
  s.id = f.id;
  s.name = f.name;
  s.path = fs::path(f.path);
  s.removable = true;
  s.kind = LibrarySourceKind::Folder;
  return s;
}

}  // namespace

const char* library_source_kind_name(LibrarySourceKind kind) {
  switch (kind) {
    case LibrarySourceKind::Photos: return "photos";
    case LibrarySourceKind::Icloud: return "icloud";
    case LibrarySourceKind::Videos: return "videos";
    case LibrarySourceKind::Pictures: return "pictures";
    case LibrarySourceKind::Music: return "music";
    case LibrarySourceKind::Downloads: return "downloads";
    case LibrarySourceKind::Desktop: return "desktop";
    case LibrarySourceKind::Documents: return "documents";
    case LibrarySourceKind::Onedrive: return "onedrive";
    case LibrarySourceKind::Dropbox: return "dropbox";
    case LibrarySourceKind::GoogleDrive: return "googleDrive";
    case LibrarySourceKind::Folder: return "folder";
  }
  return "folder";
}

// The path is checked before the id, so the same folder found twice vanishes instead of getting a
// numbered id. A source without a path is compared by id alone.
void push_library_source(std::vector<LibrarySource>& list, LibrarySource source) {
  if (source.path) {
    const std::string text = path_text(*source.path);
    for (const auto& s : list) {
      if (s.path && path_text(*s.path) == text) return;
    }
  }
  const bool taken = std::any_of(list.begin(), list.end(), [&](const LibrarySource& s) { return s.id == source.id; });
  if (taken) {
    // Counts the ids that start with this one, numbered ones included: with "dropbox" and
    // "dropbox-2" listed, n is 2 and the new id becomes "dropbox-3".
    const auto n =
        std::count_if(list.begin(), list.end(), [&](const LibrarySource& s) { return s.id.rfind(source.id, 0) == 0; });
    source.id += "-" + std::to_string(n + 1);
  }
  list.push_back(std::move(source));
}

std::vector<LibrarySource> known_library_folders(const fs::path& data_dir) {
  std::vector<LibrarySource> list;
  if (auto home = home_folder()) {
    if (is_dir(*home / "iCloudDrive")) {
      push_library_source(
          list, new_library_source("icloud", LibrarySourceKind::Icloud, "iCloud Drive", *home / "iCloudDrive"));
    }
    for (const auto& w : kWellKnown) {
      std::optional<fs::path> folder = xdg_user_dir(w.xdg);
      if (!folder) folder = *home / w.usual;
      // By the user-dirs convention, a key that points at the home folder itself is switched off;
      // listing it would index the whole home folder.
      if (!is_dir(*folder) || same_path(*folder, *home)) continue;
      push_library_source(list, new_library_source(w.id, w.kind, w.name, *folder));
    }
    if (is_dir(*home / "OneDrive")) {
      push_library_source(list,
                          new_library_source("onedrive", LibrarySourceKind::Onedrive, "OneDrive", *home / "OneDrive"));
    }
    // Both accounts and the usual folder are tried. With "/home/u/Dropbox" and "/home/u/Work"
    // recorded, they become "dropbox" and "dropbox-2", and the usual "/home/u/Dropbox" is dropped
    // as a repeated path.
    std::vector<fs::path> dropbox = dropbox_info_folders(*home);
    dropbox.push_back(*home / "Dropbox");
    for (const auto& folder : dropbox) {
      if (is_dir(folder)) {
        push_library_source(list, new_library_source("dropbox", LibrarySourceKind::Dropbox, "Dropbox", folder));
      }
    }
    for (const char* name : {"Google Drive", "GoogleDrive"}) {
      if (is_dir(*home / name)) {
        push_library_source(
            list, new_library_source("googleDrive", LibrarySourceKind::GoogleDrive, "Google Drive", *home / name));
      }
    }
  }
  // Appended directly, because remove_custom_folder finds a folder by the id in the file and a
  // renumbered id would not match. Their existence is not tested either, so a folder on an
  // unplugged drive stays listed.
  for (const auto& f : read_custom_folders(data_dir)) list.push_back(custom_source(f));
  return list;
}

std::vector<CustomFolder> read_custom_folders(const fs::path& data_dir) { return read_custom_list(data_dir).folders; }

// Takes no lock itself; add_custom_folder and remove_custom_folder reach it with folders_lock
// held.
Status write_custom_folders(const fs::path& data_dir, const std::vector<CustomFolder>& folders) {
  Json list = Json::array();
  for (const auto& f : folders) list.push_back(Json{{"id", f.id}, {"name", f.name}, {"path", f.path}});
  return write_file_atomic(data_dir / kLibraryFoldersFile, dump_json(list, 2));
}

Result<LibrarySource> add_custom_folder(const fs::path& data_dir, const fs::path& chosen) {
  std::lock_guard lock(folders_lock());
  // A folder that a listed source already holds is that source. Listed folders
  // are compared as written and in their canonical form, so that a user
  // folder reached through a link still counts.
  for (const auto& s : known_library_folders(data_dir)) {
    if (!s.path) continue;
    // Choosing "/home/u/Videos/Trips" while "/home/u/Videos" is listed answers the "videos" source
    // and leaves the file untouched.
    if (path_is_under(chosen, *s.path)) return s;
    if (auto canonical = canonicalize_clean(*s.path); canonical.ok() && path_is_under(chosen, canonical.value())) {
      return s;
    }
  }
  // Read again because the list above mixes in built-in sources and does not carry the damaged
  // flag. The lock keeps both reads consistent with each other.
  CustomList list = read_custom_list(data_dir);
  CustomFolder folder;
  folder.id = "folder-" + uuid_v4_hex();
  const fs::path last = chosen.filename();
  // The root "/" has no last component, so it needs a stand-by name.
  folder.name = last.empty() ? "Folder" : path_text(last);
  folder.path = path_text(chosen);
  list.folders.push_back(folder);
  FEN_CHECK(write_custom_list(data_dir, list));
  return custom_source(folder);
}

// Only the entry in the file goes; the folder on disk is not touched. An unknown id is no error.
Status remove_custom_folder(const fs::path& data_dir, const std::string& id) {
  std::lock_guard lock(folders_lock());
  CustomList list = read_custom_list(data_dir);
  std::erase_if(list.folders, [&](const CustomFolder& f) { return f.id == id; });
  return write_custom_list(data_dir, list);
}

Json library_source_json(const LibrarySource& source) {
  Json j = Json::object();
  j["id"] = source.id;
  j["kind"] = library_source_kind_name(source.kind);
  j["name"] = source.name;
  if (source.path) j["path"] = path_text(*source.path);
  j["removable"] = source.removable;
  return j;
}

}  // namespace fennlow
