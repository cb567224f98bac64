/*
 * Fills the dispatcher by passing it to each subsystem's registration in turn. No command is added
 * here directly, so a new subsystem needs its own call in this list, and its header among the
 * includes, before its commands are registered.
 */
#include "app/commands.h"

#include "account/commands.h"
#include "convert/commands.h"
#include "export/commands.h"
#include "fonts/commands.h"
#include "library/commands.h"
#include "library/link_commands.h"
#include "media/commands.h"
#include "menu/commands.h"
#include "projects/project_commands.h"

namespace fennlow {

void register_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher);
  register_dialog_commands(dispatcher);
  register_media_commands(dispatcher);
  register_core_commands(dispatcher);
  register_project_commands(dispatcher);
  register_library_commands(dispatcher);
  register_export_commands(dispatcher);
  register_menu_commands(dispatcher);
  register_link_commands(dispatcher);
  register_font_commands(dispatcher);
  register_account_commands(dispatcher);
  register_convert_commands(dispatcher);
}

}  // namespace fennlow
