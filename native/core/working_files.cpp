/*
 * Keeps a JSON list of paths, each with the id of the process that noted it, so that leftovers of
 * dead processes can be removed later. Every change loads the whole list, edits it in memory and
 * writes it back, all under one mutex, so that threads of this process do not lose each other's
 * entries.
 */
#include "core/working_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "core/output_naming.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxRecordBytes = 4 * 1024 * 1024;

// Held across every load, change and save of the record ("working files lock").
std::mutex& record_lock() {
  static std::mutex m;
  return m;
}

struct Entry {
  std::string path;  // the path's bytes
  long pid = 0;
};

// The record's entries; `damaged` when a file is there that is not one.
std::vector<Entry> load(const fs::path& record, bool& damaged) {
  damaged = false;
  std::vector<Entry> out;
  auto text = read_text_file(record, kMaxRecordBytes, "too big");
  if (!text.ok()) {
    // A missing record is the ordinary first run and counts as empty, not damaged.
    damaged = text.error().kind != ErrorKind::NotFound;
    return out;
  }
  const auto json = parse_json(text.value());
  if (!json || !json->is_object() || !json->contains("working") || !(*json)["working"].is_array()) {
    damaged = true;
    return out;
  }
  for (const auto& e : (*json)["working"]) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("pid") ||
        !e["pid"].is_number_integer()) {
      // One malformed entry is passed over without giving up the rest; the next save drops it.
      continue;
    }
    auto bytes = base64url_decode(e["path"].get<std::string>());
    if (bytes) out.push_back(Entry{std::move(*bytes), e["pid"].get<long>()});
  }
  return out;
}

void save(const fs::path& record, const std::vector<Entry>& entries) {
  Json list = Json::array();
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, hence base64url.
  for (const auto& e : entries) list.push_back(Json{{"path", base64url_encode(e.path)}, {"pid", e.pid}});
  (void)write_file_atomic(record, dump_json(Json{{"working", list}}));
}

bool process_running(long pid) {
  // To kill(), zero and negative ids mean process groups, not one process.
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, but may
  // not be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

fs::path working_files_record(const fs::path& data_dir) { return data_dir / "working-files.json"; }

void note_working_path(const fs::path& record, const fs::path& working) {
  std::lock_guard lock(record_lock());
  bool damaged = false;
  auto entries = load(record, damaged);
  // Moved away first, since the save below writes to the same path.
  if (damaged) (void)move_damaged_aside(record);
  entries.push_back(Entry{working.string(), static_cast<long>(::getpid())});
  save(record, entries);
}

void forget_working_path(const fs::path& record, const fs::path& working) {
  std::lock_guard lock(record_lock());
  bool damaged = false;
  auto entries = load(record, damaged);
  if (damaged) return;
  // Both must match, so another process's entry for the same path stays.
  std::erase_if(entries, [&](const Entry& e) { return e.path == working.string() && e.pid == ::getpid(); });
  save(record, entries);
}

void sweep_working_paths(const fs::path& record) {
  std::lock_guard lock(record_lock());
  bool damaged = false;
  auto entries = load(record, damaged);
  if (damaged) {
    (void)move_damaged_aside(record);
    return;
  }
  if (entries.empty()) return;
  std::vector<Entry> kept;
  for (auto& e : entries) {
    if (process_running(e.pid)) {
      kept.push_back(std::move(e));
      continue;
    }
    const fs::path path(e.path);
    // The path comes from a file on disk, so it is checked again before anything is deleted; one
    // that fails loses its entry but not its file.
    if (!path.is_absolute() || !is_job_part_name(path.filename().string())) continue;
    struct stat st;
    // lstat does not follow a symbolic link, so a link is neither directory nor regular file here
    // and is left in place.
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      fs::remove_all(path, ec);
    } else if (S_ISREG(st.st_mode)) {
      fs::remove(path, ec);
    }
  }
  save(record, kept);
}

}  // namespace fennlow
