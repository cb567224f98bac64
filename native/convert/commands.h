#pragma once
// The conversion's page commands.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_convert_commands(Dispatcher& d);

}  // namespace fennlow
