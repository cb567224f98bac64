/*
 * Checks an id byte by byte against fixed ASCII ranges, so the locale plays no part and dots or
 * slashes fail.
 */
#include "core/project_id.h"

namespace fennlow {

Status check_project_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return AppError::of(ErrorKind::BadProject);
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return AppError::of(ErrorKind::BadProject);
  }
  return ok_status();
}

}  // namespace fennlow
