/*
 * Looks up a shipped file under "mcp/", working the folder out anew on each call, so a changed
 * override counts from the next lookup.
 */
#include "assistant/resources.h"

#include <mutex>
#include <system_error>

#include "core/program_dir.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {
std::mutex folder_lock;  // "resource lock"
std::optional<fs::path> folder_override;

std::optional<fs::path> resource_folder() {
  {
    std::lock_guard lock(folder_lock);
    if (folder_override) return folder_override;
  }
  auto folder = program_dir();
  if (!folder) return std::nullopt;
  return *folder / "resources";
}
}  // namespace

void set_resource_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(folder_lock);
  folder_override = std::move(folder);
}

std::optional<fs::path> mcp_resource_path(const std::string& name) {
  auto folder = resource_folder();
  if (!folder) return std::nullopt;
  const fs::path path = *folder / "mcp" / name;
  // With an error code passed in, a failed check doesn't throw: a missing file, a directory or an
  // unreadable folder gives none.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace fennlow
