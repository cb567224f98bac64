/*
 * Builds the closing ffmpeg arguments, ending with the output path.
 */
#include "media/sidecar.h"

namespace fennlow {

std::vector<std::string> single_picture_output(const std::filesystem::path& file) {
  return {"-update", "1", file.string()};
}

}  // namespace fennlow
