/*
 * Finds the executable's folder through the /proc/self/exe link, which Linux points at the running
 * binary.
 */
#include "core/program_dir.h"

#include <system_error>

namespace fennlow {

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace fennlow
