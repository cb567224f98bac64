#pragma once
// The commands of the projects: saving, opening, versions, the recent list,
// thumbnails, new names, and project files that arrive from outside the page.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_project_commands(Dispatcher& dispatcher);

}  // namespace fennlow
