#pragma once
// The setup step: decides the folders, builds and registers the shared states,
// starts the background tasks and opens project files named on the command line.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "ipc/dispatcher.h"
#include "shell/shell.h"

namespace fennlow {

// Also connects the shell's second launches and file drops to the projects.
Result<std::shared_ptr<AppState>> app_setup(Shell& shell, CommandContext ctx, const std::vector<std::string>& args);

// Shows the window after 3 s when the page has not shown it by then.
void show_main_window_later(Shell& shell, Runtime& runtime, std::shared_ptr<ShellWindow> window);

}  // namespace fennlow
