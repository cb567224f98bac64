#pragma once
// Every social command the page calls: the accounts', the posts' and the
// uploads', each registered by its own folder.
#include "ipc/dispatcher.h"

namespace fennlow::social {

void register_social_commands(Dispatcher& dispatcher);

}  // namespace fennlow::social
