#pragma once
// The export's page commands.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_export_commands(Dispatcher& dispatcher);

}  // namespace fennlow
