#pragma once
// The setup step: decides the folders, builds and registers the shared states,
// starts the background tasks and opens project files named on the command line.
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "core/result.h"

namespace fennlow {

Result<std::shared_ptr<AppState>> app_setup(CommandContext ctx, const std::vector<std::string>& args);

// Shows the window after 3 s when the page has not shown it by then.
void show_main_window_later(CommandContext ctx, std::shared_ptr<ShellWindow> window);

}  // namespace fennlow
