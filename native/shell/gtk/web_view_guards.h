#pragma once
// What the web view may do beyond showing our page: navigation stays on our
// origin (https links go to the system's browser), no new windows, no device
// permissions, and files dragged in from the desktop reach the native side.
#include <functional>

#include "ipc/host.h"
#include "shell/gtk/gtk_shell.h"

namespace fennlow {

void guard_navigation(GtkShell& shell, WebKitWebView* view);
// Calls `on_drop` for files dropped from outside the program; drags inside
// the page stay the page's own.
void take_file_drops(GtkShell& shell, WebKitWebView* view, std::function<void(const FileDrop&)> on_drop);

}  // namespace fennlow
