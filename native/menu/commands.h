#pragma once
// The page's menu bar: menu_set installs it, menu_update changes single items,
// and a click on one of its items reaches the page as the event "menu".
#include <string>

#include "ipc/dispatcher.h"

namespace fennlow {

void register_menu_commands(Dispatcher& dispatcher);

// Called by the shell on the main thread for each click on a menu item: sends
// "menu" with the id when the id is one of the table's; otherwise nothing.
void on_menu_event(CommandContext ctx, const std::string& id);

}  // namespace fennlow
