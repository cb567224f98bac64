#include "app/commands.h"

namespace fennlow {

void register_commands(Dispatcher& dispatcher) { register_shell_commands(dispatcher); }

}  // namespace fennlow
