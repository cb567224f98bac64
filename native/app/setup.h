#pragma once
// The setup step: decides the folders, builds and registers the shared states,
// starts the background tasks and opens project files named on the command line.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "ipc/dispatcher.h"
#include "net/file_server.h"
#include "shell/shell.h"

namespace fennlow {

// The program's loopback file server (media URLs and the shell's file URLs)
// and the shell's base URL for local files on it; none when it did not start.
struct LoopbackFiles {
  std::shared_ptr<net::FileServer> server;
  std::optional<std::string> shell_base;
};

// Also connects the shell's second launches and file drops to the projects.
Result<std::shared_ptr<AppState>> app_setup(Shell& shell, CommandContext ctx, const std::vector<std::string>& args);

// What must happen before the process ends: control.json leaves with us.
void app_before_exit(CommandContext ctx);

// Shows the window after 3 s when the page has not shown it by then.
void show_main_window_later(Shell& shell, Runtime& runtime, std::shared_ptr<ShellWindow> window);

}  // namespace fennlow
