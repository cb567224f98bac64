#include "app/commands.h"

#include "app/open_files.h"
#include "library/commands.h"

namespace fennlow {

void register_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher);
  register_open_files_commands(dispatcher);
  register_dialog_commands(dispatcher);
  register_media_commands(dispatcher);
  register_core_commands(dispatcher);
  register_project_commands(dispatcher);
  register_library_commands(dispatcher);
}

}  // namespace fennlow
