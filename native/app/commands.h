#pragma once
// Registration of every command body: each subsystem registers its own, and
// the program-wide commands of this folder register here.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_commands(Dispatcher& dispatcher);
// The window's readiness and job cancelling.
void register_shell_commands(Dispatcher& dispatcher);
// The native file dialogs and the text files read or saved through them.
void register_dialog_commands(Dispatcher& dispatcher);
// The settings, named text values, cache housekeeping, showing files and folders.
void register_core_commands(Dispatcher& dispatcher);

}  // namespace fennlow
