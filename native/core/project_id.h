#pragma once
// A project's id as the native side accepts it: it names files and folders
// (recent thumbnails, the Drive's project folders, downloaded media), so
// nothing but a short run of safe characters may pass.
#include <string_view>

#include "base/result.h"

namespace fennlow {

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_"; else bad_project.
Status check_project_id(std::string_view id);

}  // namespace fennlow
