/*
 * Chooses processor or GPU painting from an environment variable and the names in the device
 * folder, without opening a device.
 */
#include "platform/gpu.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace fennlow {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets the error code, ends the loop and counts as no render
  // node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  }
  return false;
}

bool prefer_cpu_painting(const std::filesystem::path& dri) {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::strcmp(software, "0") != 0 &&
      std::strcmp(software, "false") != 0) {
    return true;
  }
  return !has_render_node(dri);
}

}  // namespace fennlow
