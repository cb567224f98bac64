#pragma once
// Pieces of start-up that both programs share.
#include <functional>

namespace fennlow {

// Builds the application configuration on a thread of its own with an 8 MiB
// stack, and waits for it. Stops the program when that fails.
void build_config_on_big_stack();

}  // namespace fennlow
