#pragma once
// The media library's page commands.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_library_commands(Dispatcher& dispatcher);

}  // namespace fennlow
