/*
 * Stores a project's thumbnail under its id, replacing an earlier one. The id is checked first
 * because it becomes part of the file name.
 */
#include "projects/thumbs.h"

#include "core/atomic_write.h"
#include "projects/project_header.h"

namespace fennlow {

Result<std::filesystem::path> save_project_thumb(const std::filesystem::path& cache_dir, std::string_view project_id,
                                                 std::string_view jpeg) {
  FEN_CHECK(check_project_id(project_id));
  // The size test must come first, as it makes reading the two marker bytes valid.
  if (jpeg.size() < 2 || jpeg.size() > kThumbMaxBytes || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8) {
    return AppError::invalid("That isn't a JPEG.");
  }
  const auto path = cache_dir / "thumbs" / (std::string(project_id) + ".jpg");
  FEN_CHECK(write_file_atomic(path, jpeg));
  return path;
}

}  // namespace fennlow
