/*
 * Keeps the list as one JSON file that is read whole, changed in memory and written whole. The
 * changing functions take the same lock first and hold it until the write is done. Reading never
 * fails outright: an unreadable list comes back empty with its damaged mark, and that mark travels
 * with the list to the write, which then sets the old file aside.
 */
#include "projects/recent.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// "recent lock": held across the read, the change and the write of
// "recent.json", so that overlapping saves and opens lose no entry.
std::mutex& recent_lock() {
  static std::mutex lock;
  return lock;
}

fs::path recent_path(const fs::path& data_dir) { return data_dir / "recent.json"; }

// The first four members must be strings, and one missing refuses the entry. "thumb" and "cloud"
// may be absent, and a null "thumb" counts as absent, but another type in either refuses the entry
// too.
std::optional<RecentProject> entry_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  RecentProject e;
  for (auto [key, out] : {std::pair{"path", &e.path}, {"id", &e.id}, {"name", &e.name}, {"modified", &e.modified}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  if (auto it = j.find("thumb"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.thumb = it->get<std::string>();
  }
  if (auto it = j.find("cloud"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    e.cloud = it->get<bool>();
  }
  return e;
}

// Writes the list whole. A file that could not be understood is first moved
// aside beside it, so that nothing the user had is silently replaced.
Status write_recent(const fs::path& data_dir, const RecentList& list) {
  const fs::path path = recent_path(data_dir);
  // If the move fails, the write is not reached and the old file stays in place.
  if (list.damaged) FEN_CHECK(move_damaged_aside(path));
  return write_file_atomic(path, dump_json(recent_list_json(list.entries), 2));
}

}  // namespace

Json recent_json(const RecentProject& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["id"] = e.id;
  j["name"] = e.name;
  j["modified"] = e.modified;
  if (e.thumb) j["thumb"] = *e.thumb;
  j["cloud"] = e.cloud;
  return j;
}

Json recent_list_json(const std::vector<RecentProject>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(recent_json(e));
  return list;
}

RecentList read_recent(const fs::path& data_dir) {
  RecentList list;
  auto text = read_file(recent_path(data_dir));
  if (!text.ok()) {
    // No file yet is the normal first run: an empty list, not a damaged one.
    list.damaged = text.error().kind != ErrorKind::NotFound;
    return list;
  }
  auto value = parse_json_strict(text.value());
  if (value && value->is_array()) {
    for (const auto& item : *value) {
      auto entry = entry_from_json(item);
      if (!entry) {
        list.entries.clear();
        break;
      }
      list.entries.push_back(std::move(*entry));
    }
    // A refused entry has emptied the list, so the sizes differ; an empty array gives 0 and 0 and
    // is a good list.
    if (list.entries.size() == value->size()) return list;
  }
  // One entry that breaks the rules costs the whole list.
  list.entries.clear();
  list.damaged = true;
  return list;
}

RecentProject make_recent_entry(const fs::path& project, const ProjectHeader& header, const fs::path& cache_dir) {
  RecentProject e{path_text(project), header.id, header.name, header.modified, std::nullopt, header.cloud};
  const fs::path thumb = cache_dir / "thumbs" / (header.id + ".jpg");
  std::error_code ec;
  if (fs::is_regular_file(thumb, ec)) e.thumb = path_text(thumb);
  return e;
}

Status update_recent(const fs::path& data_dir, const RecentProject& entry) {
  std::lock_guard lock(recent_lock());
  RecentList list = read_recent(data_dir);
  // Both tests are needed: a project saved under a new path matches by id, another project saved
  // over the same path matches by path. One save can therefore remove two entries.
  std::erase_if(list.entries, [&](const RecentProject& e) { return e.path == entry.path || e.id == entry.id; });
  list.entries.insert(list.entries.begin(), entry);
  // With 30 entries and no match the insert makes 31, and the last, oldest one is dropped.
  if (list.entries.size() > kRecentMax) list.entries.resize(kRecentMax);
  return write_recent(data_dir, list);
}

Status note_recent_thumb(const fs::path& data_dir, std::string_view project_id, const fs::path& thumb) {
  std::lock_guard lock(recent_lock());
  RecentList list = read_recent(data_dir);
  if (list.damaged) return ok_status();
  const std::string named = path_text(thumb);
  bool changed = false;
  for (auto& e : list.entries) {
    // An entry that already names this picture is skipped, so a repeated thumbnail does not
    // rewrite the file.
    if (e.id != project_id || e.thumb == named) continue;
    e.thumb = named;
    changed = true;
  }
  return changed ? write_recent(data_dir, list) : ok_status();
}

Result<std::vector<RecentProject>> forget_recent(const fs::path& data_dir, std::string_view path) {
  std::lock_guard lock(recent_lock());
  RecentList list = read_recent(data_dir);
  std::erase_if(list.entries, [&](const RecentProject& e) { return e.path == path; });
  FEN_CHECK(write_recent(data_dir, list));
  // The entries are a member of a local, which a plain return would copy, hence the move.
  return std::move(list.entries);
}

}  // namespace fennlow
