#pragma once
// The shell's own commands ("plugin:PLUGIN|COMMAND"), checked against the
// capability table before they run. Shared by both backends.
#include <string_view>

#include "ipc/invocation.h"
#include "ipc/runtime.h"
#include "shell/shell.h"

namespace fennlow {

bool is_plugin_command(std::string_view command);
// Decides and answers a shell command on the main thread.
Reply handle_plugin_call(Shell& shell, const Invocation& inv, bool local_origin);
// Decides a shell command on the main thread and answers it through the
// call's responder: at once, or later from the blocking pool for the
// updater's commands, which wait on the network.
void dispatch_plugin_call(Shell& shell, Runtime& runtime, Invocation inv, bool local_origin);

}  // namespace fennlow
