#pragma once
// Registration of the command bodies, one function per subsystem.
#include <optional>
#include <string>

#include "app/dispatcher.h"

namespace fennlow {

// The media server's base URL, or none when it did not start.
struct MediaServerBase {
  std::optional<std::string> url;
};

void register_commands(Dispatcher& dispatcher);
void register_shell_commands(Dispatcher& dispatcher);
// The native file dialogs and the text files read or saved through them.
void register_dialog_commands(Dispatcher& dispatcher);
void register_media_commands(Dispatcher& dispatcher);
void register_core_commands(Dispatcher& dispatcher);
void register_project_commands(Dispatcher& dispatcher);

}  // namespace fennlow
